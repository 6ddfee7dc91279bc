# Shared compile settings and small helpers for the project's targets.

add_library(tlk_options INTERFACE)
# Designated initializers leave fields at their defaults on purpose.
target_compile_options(tlk_options INTERFACE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
if(TLK_WERROR)
  target_compile_options(tlk_options INTERFACE -Werror)
endif()
if(TLK_SANITIZE)
  target_compile_options(tlk_options INTERFACE -fsanitize=address,undefined -fno-sanitize-recover=all
                                               -fno-omit-frame-pointer)
  target_link_options(tlk_options INTERFACE -fsanitize=address,undefined)
endif()
if(TLK_TSAN)
  target_compile_options(tlk_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(tlk_options INTERFACE -fsanitize=thread)
endif()
if(TLK_BUILD_FUZZERS)
  # The sanitizers come from TLK_SANITIZE; without it the fuzzers only measure coverage (fastest).
  target_compile_options(tlk_options INTERFACE -fsanitize=fuzzer-no-link
                         -fsanitize-coverage-ignorelist=${PROJECT_SOURCE_DIR}/fuzz/coverage-ignorelist.txt)
  # Gives the programs that are not fuzzers the coverage hooks' default bodies.
  target_link_options(tlk_options INTERFACE -fsanitize=fuzzer-no-link)
endif()

# tlk_library(<name> SOURCES ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
# One static library per subsystem folder; headers sit beside the sources and are included as
# "<Folder>/<Header>.h" relative to src/.
function(tlk_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC tlk_options ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# tlk_test(<name> [SERIAL] SOURCES ... DEPS ...): a GoogleTest executable registered with ctest;
# with SERIAL its tests run alone, for those whose processes must keep real time.
function(tlk_test name)
  cmake_parse_arguments(ARG "SERIAL" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE tlk_options ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  if(ARG_SERIAL)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES RUN_SERIAL TRUE)
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
