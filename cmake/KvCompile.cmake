# Compiler settings shared by every target of the tree.
set(CMAKE_C_VISIBILITY_PRESET hidden)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)

add_compile_options(-Wall -Wextra -Wno-unused-parameter -fno-strict-aliasing)
if(KV_WERROR)
  add_compile_options(-Werror)
endif()
# g++ 12 at -O3 reports false overlaps inside the inlined std::string copies
# (operator+, assign); the warning is turned off for C++ with g++ only.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12)
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-restrict>)
endif()

# The sanitizer builds are Debug builds at -O1: unoptimised code runs the
# print road's vector kernels through memory several times as slowly under
# the checkers, and line tables are all their reports need.
if(KV_SANITIZE OR KV_TSAN OR KV_FUZZ)
  add_compile_definitions(KV_CHECKED_BUILD=1)
endif()
if(KV_SANITIZE OR KV_TSAN)
  set(CMAKE_C_FLAGS_DEBUG "-O1 -gline-tables-only")
  set(CMAKE_CXX_FLAGS_DEBUG "-O1 -gline-tables-only")
endif()
if(KV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(KV_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Fuzzing: every target, libraries and modules included, gets libFuzzer's
# coverage instrumentation, so that the fuzzer is guided by the code under
# test and not only by the target file; with the address and
# undefined-behaviour sanitizers as in the sanitizer build.
if(KV_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Modules are loaded at run time; unresolved symbols must show at link time.
# (Sanitizer runtimes live in the executable, so the check is left to the
# plain build.)
if(NOT KV_SANITIZE AND NOT KV_TSAN AND NOT KV_FUZZ)
  set(CMAKE_SHARED_LINKER_FLAGS "${CMAKE_SHARED_LINKER_FLAGS} -Wl,--no-undefined")
  set(CMAKE_MODULE_LINKER_FLAGS "${CMAKE_MODULE_LINKER_FLAGS} -Wl,--no-undefined")
endif()

include_directories(${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/platform/include)
