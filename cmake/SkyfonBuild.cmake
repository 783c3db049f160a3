# Helpers shared by every folder.
#
# Each program is built for exactly one card generation, fixed at build time. Every library is
# therefore built once per generation (name_2005, name_2006) with SKYFON_PROFILE set, and every
# test suite likewise, so the same tests run against both profiles.

set(SKYFON_PROFILES 2005 2006)

# Seconds a test program may take to list its tests. Through an emulator (Wine in the Windows
# cross build) a program can take several seconds to start while others start beside it.
if(CMAKE_CROSSCOMPILING)
  set(SKYFON_DISCOVERY_TIMEOUT 120)
else()
  set(SKYFON_DISCOVERY_TIMEOUT 5)
endif()

function(skyfon_warnings target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                                             -Wold-style-cast -Wcast-align -Woverloaded-virtual)
    # Where the card's bytes and words are packed and records are read, an implicit narrowing or
    # sign change is a likely fault, not noise.
    file(RELATIVE_PATH _skyfon_dir ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    if(SKYFON_CONVERSION_WARNINGS AND _skyfon_dir MATCHES "^(hw|sim|transmitter|fuzz)(/|$)")
      target_compile_options(${target} PRIVATE -Wconversion -Wsign-conversion -Wcast-qual -Wformat=2)
    endif()
    if(SKYFON_WERROR)
      target_compile_options(${target} PRIVATE -Werror)
    endif()
  endif()
endfunction()

# skyfon_library(name SOURCES a.cpp ... [DEPS other ...] [LIBS external ...])
# DEPS are other skyfon libraries (linked with the same profile); LIBS are ordinary targets.
function(skyfon_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;LIBS" ${ARGN})
  foreach(p IN LISTS SKYFON_PROFILES)
    add_library(${name}_${p} STATIC ${A_SOURCES})
    target_compile_definitions(${name}_${p} PUBLIC SKYFON_PROFILE=${p})
    target_include_directories(${name}_${p} PUBLIC ${PROJECT_SOURCE_DIR})
    foreach(d IN LISTS A_DEPS)
      target_link_libraries(${name}_${p} PUBLIC ${d}_${p})
    endforeach()
    if(A_LIBS)
      target_link_libraries(${name}_${p} PUBLIC ${A_LIBS})
    endif()
    skyfon_warnings(${name}_${p})
  endforeach()
endfunction()

# skyfon_windows_test_program(target PREFIX p [LOCK name] [FILTER gtest-filter] [PROGRAM path]
#                             [ENV VAR=value ...])
# In the Windows cross build, enters a test program in windows-test-programs.txt (build folder),
# from which scripts/windows-tests.sh starts each program once with all its cases: one line per
# program, its fields separated by tabs, "-" for an empty one:
#   <test name prefix> <resource lock> <GoogleTest filter> <environment, ';'-separated> <program>
# PROGRAM defaults to the target's file. The ctest names of its cases are "<prefix>.Suite.Case".
function(skyfon_windows_test_program target)
  if(NOT (WIN32 AND CMAKE_CROSSCOMPILING))
    return()
  endif()
  cmake_parse_arguments(A "" "PREFIX;LOCK;FILTER;PROGRAM" "ENV" ${ARGN})
  if(NOT A_PROGRAM)
    set(A_PROGRAM "$<TARGET_FILE:${target}>")
  endif()
  set(_line "${A_PREFIX}")
  foreach(_field A_LOCK A_FILTER A_ENV A_PROGRAM)
    if("${${_field}}" STREQUAL "")
      string(APPEND _line "\t-")
    else()
      string(APPEND _line "\t${${_field}}")
    endif()
  endforeach()
  set_property(GLOBAL APPEND_STRING PROPERTY SKYFON_WINDOWS_TEST_PROGRAMS "${_line}\n")
endfunction()

# skyfon_test(name SOURCES a.cpp ... DEPS lib ... [LIBS ...] [ENV VAR=value ...])
# Builds name_2005 and name_2006 and registers their tests with ctest as "2005.Suite.Case" etc.
function(skyfon_test name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;LIBS;ENV" ${ARGN})
  foreach(p IN LISTS SKYFON_PROFILES)
    add_executable(${name}_${p} ${A_SOURCES})
    foreach(d IN LISTS A_DEPS)
      target_link_libraries(${name}_${p} PRIVATE ${d}_${p})
    endforeach()
    target_link_libraries(${name}_${p} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${name}_${p} PRIVATE SKYFON_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    skyfon_warnings(${name}_${p})
    gtest_discover_tests(${name}_${p} TEST_PREFIX "${p}." DISCOVERY_MODE PRE_TEST
                         DISCOVERY_TIMEOUT ${SKYFON_DISCOVERY_TIMEOUT}
                         PROPERTIES ENVIRONMENT "${A_ENV}" TIMEOUT 300)
    skyfon_windows_test_program(${name}_${p} PREFIX ${p} ENV ${A_ENV})
  endforeach()
endfunction()

# Sanitizer builds. Applied to every target defined after this file is included, so the libraries,
# the tests and the programs are all instrumented alike. _GLIBCXX_ASSERTIONS adds bounds checks to
# std::array and friends: an index past a fixed-size array inside a driver record stays inside the
# object and is invisible to AddressSanitizer alone.
if(SKYFON_SANITIZE AND SKYFON_FUZZ)
  message(FATAL_ERROR "SKYFON_SANITIZE and SKYFON_FUZZ are separate builds; enable one of them")
endif()
if(SKYFON_SANITIZE)
  set(_skyfon_san address,undefined)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC leaves the double-to-integer overflow check out of "undefined".
    string(APPEND _skyfon_san ,float-cast-overflow)
    # GCC 12 reports false overlaps inside std::string once the sanitizers instrument it
    # (GCC bug 105329), and values "maybe used uninitialized" inside std::regex and std::function
    # that it cannot follow through the instrumentation; the ordinary builds keep both warnings.
    add_compile_options(-Wno-restrict -Wno-maybe-uninitialized)
  endif()
  add_compile_options(-fsanitize=${_skyfon_san} -fno-sanitize-recover=all -fno-omit-frame-pointer
                      -D_GLIBCXX_ASSERTIONS)
  add_link_options(-fsanitize=${_skyfon_san})
endif()
if(SKYFON_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "SKYFON_FUZZ needs clang (libFuzzer); use the \"fuzz\" preset")
  endif()
  # Libraries get coverage instrumentation only; fuzz/ links the targets with -fsanitize=fuzzer.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer -D_GLIBCXX_ASSERTIONS)
  add_link_options(-fsanitize=address,undefined)
endif()
