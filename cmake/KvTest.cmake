# kv_add_test(<name> [GOLDEN <folder>] [SHARDS <n>] [LABELS <labels...>]
#             SOURCES <files...> [LIBS <libs...>] [DEPENDS <targets...>])
# Builds a GoogleTest program linked with the platform library and registers
# it with CTest. Each test program runs in a fresh root (see
# platform/testing/kvtest_main.cpp). GOLDEN names the folder of its golden
# pictures (KV_GOLDEN_DIR, for platform/testing/kvgolden.h). SHARDS splits a
# long program's cases among n tests, <name>_1 .. <name>_n, that run side by
# side (each its own process and root) and are started before the short
# ones, so that no one of them holds the run up; LABELS go to each.
find_package(GTest REQUIRED)

# Seconds a test program may take. The sanitizer builds are unoptimised and
# instrumented: a whole print job's vector kernels there copy every vector
# record through a checked call, so the whole-job and reliability programs
# take several times as long as in the plain build and get more time.
if(KV_SANITIZE OR KV_TSAN)
  set(KV_TEST_TIMEOUT 1500)
else()
  set(KV_TEST_TIMEOUT 600)
endif()

function(kv_add_test name)
  cmake_parse_arguments(T "" "GOLDEN;SHARDS" "SOURCES;LIBS;DEPENDS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(T_GOLDEN)
    target_compile_definitions(${name} PRIVATE KV_GOLDEN_DIR="${T_GOLDEN}")
  endif()
  target_link_libraries(${name} PRIVATE kvtest_main kvplatform GTest::gtest GTest::gmock ${T_LIBS})
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
  if(NOT T_SHARDS)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${KV_TEST_TIMEOUT})
    if(T_LABELS)
      set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
    endif()
    return()
  endif()
  math(EXPR last "${T_SHARDS} - 1")
  foreach(index RANGE ${last})
    math(EXPR number "${index} + 1")
    add_test(NAME ${name}_${number} COMMAND ${name})
    set_tests_properties(${name}_${number} PROPERTIES TIMEOUT ${KV_TEST_TIMEOUT} COST 1000
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${T_SHARDS};GTEST_SHARD_INDEX=${index}")
    if(T_LABELS)
      set_tests_properties(${name}_${number} PROPERTIES LABELS "${T_LABELS}")
    endif()
  endforeach()
endfunction()

# kv_add_bench(<name> SOURCES <files...> [LIBS <libs...>])
# Benchmarks are built but never run by the tests.
function(kv_add_bench name)
  if(NOT KV_BENCH)
    return()
  endif()
  find_package(benchmark REQUIRED)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE kvplatform benchmark::benchmark ${B_LIBS})
endfunction()

# kv_add_fuzz(<name> SOURCES <files...> [LIBS <libs...>] [CORPUS <dir>])
# With KV_FUZZ (clang), a libFuzzer target. Otherwise a plain program that
# feeds the corpus files and a fixed set of generated inputs to the target;
# it runs as a test, so every sanitizer build exercises the parser.
function(kv_add_fuzz name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE kvplatform ${F_LIBS})
  if(KV_FUZZ)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    # Listed for `make fuzz` (kv_write_fuzz_list).
    set_property(GLOBAL APPEND PROPERTY KV_FUZZ_TARGETS "${name}")
    set_property(GLOBAL PROPERTY KV_FUZZ_CORPUS_${name} "${F_CORPUS}")
  else()
    target_link_libraries(${name} PRIVATE kvfuzz_driver)
    if(F_CORPUS)
      add_test(NAME ${name} COMMAND ${name} ${F_CORPUS})
    else()
      add_test(NAME ${name} COMMAND ${name})
    endif()
    set_tests_properties(${name} PROPERTIES TIMEOUT ${KV_TEST_TIMEOUT})
  endif()
endfunction()

# With KV_FUZZ: the target kv_fuzz_targets builds every fuzz target, and
# fuzz-targets.txt in the build folder lists them, one a line: the program,
# a blank, and its seed corpus folder (or nothing). scripts/run-fuzz reads it.
function(kv_write_fuzz_list)
  if(NOT KV_FUZZ)
    return()
  endif()
  get_property(targets GLOBAL PROPERTY KV_FUZZ_TARGETS)
  set(lines "")
  foreach(t IN LISTS targets)
    get_property(corpus GLOBAL PROPERTY KV_FUZZ_CORPUS_${t})
    string(APPEND lines "$<TARGET_FILE:${t}> ${corpus}\n")
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzz-targets.txt CONTENT "${lines}")
  add_custom_target(kv_fuzz_targets DEPENDS ${targets})
endfunction()
