# Set-up commands: `make test` builds and runs every test; `make demo` prints
# the built-in sample through the whole system.
JOBS  ?= $(shell nproc)
BUILD ?= build
GEN   := -G Ninja

.PHONY: all deps configure build test demo asan tsan fuzz bench clean

all: build

deps:
	@bash scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Prints the built-in sample page through the whole system into a root of its
# own, then turns the printer's bytes into one PNG picture per printed sheet.
DEMO_ROOT ?= $(CURDIR)/kvroot-demo
demo: build
	rm -rf $(DEMO_ROOT)
	KV_ROOT=$(DEMO_ROOT) $(BUILD)/host/kvprint/kvprint --sample \
	  --from $(BUILD)/package --from $(BUILD)/modules
	$(BUILD)/host/kvdecode/kvdecode $(DEMO_ROOT)/c/Ports/KVPORT1.prn $(DEMO_ROOT)/sheet
	@echo "printer bytes: $(DEMO_ROOT)/c/Ports/KVPORT1.prn"
	@ls $(DEMO_ROOT)/sheet-*.png | sed 's/^/picture: /'

# AddressSanitizer + UndefinedBehaviorSanitizer, built with clang.
asan: deps
	cmake -S . -B build-asan $(GEN) -DCMAKE_BUILD_TYPE=Debug -DKV_SANITIZE=ON -DKV_BENCH=OFF \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS)

# ThreadSanitizer run of the tests that start threads or processes.
tsan: deps
	cmake -S . -B build-tsan $(GEN) -DCMAKE_BUILD_TYPE=Debug -DKV_TSAN=ON -DKV_BENCH=OFF \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
	cmake --build build-tsan -j $(JOBS) --target $$(python3 scripts/label-targets build-tsan tsan)
	cd build-tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j $(JOBS) -L tsan

# Every fuzz target under libFuzzer, with coverage instrumentation of all the
# code it reaches and the address and undefined-behaviour sanitizers, each
# for FUZZ_SECONDS (built with clang in build-fuzz/; not part of `make test`
# or CI). New inputs gather in build-fuzz/fuzz-corpus/, failures in
# build-fuzz/fuzz-artifacts/. FUZZ_PARALLEL targets run at once.
FUZZ_SECONDS ?= 60
FUZZ_PARALLEL ?= 1
fuzz: deps
	cmake -S . -B build-fuzz $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_FUZZ=ON -DKV_BENCH=OFF \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
	cmake --build build-fuzz -j $(JOBS) --target kv_fuzz_targets
	bash scripts/run-fuzz build-fuzz $(FUZZ_SECONDS) $(FUZZ_PARALLEL)

bench: configure
	cmake --build $(BUILD) -j $(JOBS)
	@echo "benchmarks are in $(BUILD)/bench/"

clean:
	rm -rf build build-asan build-tsan build-fuzz
