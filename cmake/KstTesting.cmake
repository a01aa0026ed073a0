include(GoogleTest)

# The one precompiled GoogleTest header every test executable reuses, made on first use.
function(kst_test_precompiled_headers)
  if(TARGET kst_test_pch)
    return()
  endif()
  set(source ${CMAKE_BINARY_DIR}/kst_test_pch.cpp)
  if(NOT EXISTS ${source})
    file(WRITE ${source} "// The precompiled GoogleTest headers are made from this file.\n")
  endif()
  add_library(kst_test_pch OBJECT ${source})
  target_link_libraries(kst_test_pch PRIVATE GTest::gtest GTest::gmock)
  target_compile_definitions(kst_test_pch PRIVATE
    KST_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    KST_SHARED_FIXTURES_DIR="${CMAKE_SOURCE_DIR}/../shared/fixtures")
  target_precompile_headers(kst_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
endfunction()

# kst_add_test(NAME SOURCES src... LIBRARIES lib...)
# One GoogleTest executable; its cases are discovered when CTest runs, so a build never runs tests.
function(kst_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} GTest::gtest GTest::gmock GTest::gtest_main)
  # GoogleTest's headers dominate a test file's compile time: they are parsed once for all test executables.
  kst_test_precompiled_headers()
  target_precompile_headers(${name} REUSE_FROM kst_test_pch)
  target_compile_definitions(${name} PRIVATE
    KST_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    KST_SHARED_FIXTURES_DIR="${CMAKE_SOURCE_DIR}/../shared/fixtures")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_PREFIX "${name}."
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

# kst_add_test_folder(PREFIX prefix LIBRARIES lib...)
# The *_test.cpp files of the calling folder form one test executable, <prefix>_tests: one executable per folder
# keeps the link work, and so CI, short. The folder's other .cpp files (fixtures, fakes) form a support library,
# <prefix>_test_support, that the executable links and that other folders' tests may link too.
function(kst_add_test_folder)
  cmake_parse_arguments(ARG "" "PREFIX" "LIBRARIES" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(GLOB all_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(support ${all_sources})
  if(tests)
    list(REMOVE_ITEM support ${tests})
  endif()
  set(libraries ${ARG_LIBRARIES})
  if(support)
    add_library(${ARG_PREFIX}_test_support STATIC ${support})
    target_link_libraries(${ARG_PREFIX}_test_support PUBLIC ${ARG_LIBRARIES} GTest::gtest GTest::gmock)
    target_compile_definitions(${ARG_PREFIX}_test_support PRIVATE
      KST_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
      KST_SHARED_FIXTURES_DIR="${CMAKE_SOURCE_DIR}/../shared/fixtures")
    list(APPEND libraries ${ARG_PREFIX}_test_support)
  endif()
  if(tests)
    kst_add_test(${ARG_PREFIX}_tests SOURCES ${tests} LIBRARIES ${libraries})
  endif()
endfunction()

# kst_add_test_area(NAME LIBRARIES lib...)
# One test executable for a whole folder: every .cpp of the calling folder (tests and their support) goes into
# NAME (none while the folder has no source). Newer areas use this: fewer executables keep the build, and so CI, short.
function(kst_add_test_area name)
  cmake_parse_arguments(ARG "" "" "LIBRARIES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  kst_add_test(${name} SOURCES ${sources} LIBRARIES ${ARG_LIBRARIES})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
endfunction()

# libFuzzer targets are built with KST_FUZZ=ON and clang only. A build for fuzzing, for example:
#   cmake --preset asan -B build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKST_FUZZ=ON \
#     "-DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link -fconstexpr-steps=200000000"
#   cmake --build build-fuzz --target <name>
# (clang needs the higher step count for the core's compile-time square-root table; the asan preset keeps the
# system allocator, which the sanitizers need). The corpus a fuzzer keeps is replayed by a plain test in every build.
option(KST_FUZZ "Build the libFuzzer targets (clang only)" OFF)
if(KST_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(KST_FUZZING ON)
else()
  set(KST_FUZZING OFF)
  if(KST_FUZZ)
    message(STATUS "KST_FUZZ needs clang; the libFuzzer targets are left out")
  endif()
endif()

# kst_add_fuzzer(NAME SOURCES src... LIBRARIES lib... [INCLUDE_DIRECTORIES dir...])
# One libFuzzer target, made only when fuzzing (see above); elsewhere the call does nothing.
function(kst_add_fuzzer name)
  if(NOT KST_FUZZING)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES;INCLUDE_DIRECTORIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${ARG_INCLUDE_DIRECTORIES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()
