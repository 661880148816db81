# Shared build settings for the project's own targets.

set(ZENTARIX_WARNINGS -Wall -Wextra -Werror -Wno-missing-field-initializers)
# GCC 12 (Debian 12's g++ and its mingw-w64 cross compiler) reports
# overlapping copies inside std::string concatenation once -O3 inlines it
# (GCC bug 105329, fixed in GCC 13): a false alarm in every such line, so
# -Wrestrict is off for that compiler only.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND ZENTARIX_WARNINGS -Wno-restrict)
endif()

if(ZENTARIX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # GCC 12 with -fsanitize=address at -O2 reports std::function's members as
  # maybe uninitialized wherever std::regex builds its automaton (GCC bug
  # 105616): a false alarm inside the standard library, so that warning is
  # off for the sanitizer build with that compiler only.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
     AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    list(APPEND ZENTARIX_WARNINGS -Wno-maybe-uninitialized)
  endif()
  # The tests' environment: LeakSanitizer leaves out what the system's
  # libraries hold until exit, named in the suppressions file, judged by the
  # allocating function alone (two frames kept: see that file). Programs the
  # tests start inherit it.
  set(ZENTARIX_TEST_ENVIRONMENT
      "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/testing/lsan-suppressions.txt:malloc_context_size=2")
endif()

# zentarix_target_defaults(<target>): warnings as errors on our own code.
function(zentarix_target_defaults target)
  target_compile_options(${target} PRIVATE ${ZENTARIX_WARNINGS})
endfunction()

# zentarix_add_tests(<folder-target> <libs...>): one test program per
# tests/*_test.cpp file of the calling folder, registered with CTest.
function(zentarix_add_tests prefix)
  if(NOT ZENTARIX_BUILD_TESTS)
    return()
  endif()
  file(GLOB test_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp")
  if(WIN32)
    # Windows: tests/windows/ adds tests against the real Win32 calls, and a
    # folder lists in ZENTARIX_LINUX_ONLY_TESTS the files that test its
    # Linux stand-ins only.
    foreach(skip IN LISTS ZENTARIX_LINUX_ONLY_TESTS)
      list(REMOVE_ITEM test_sources "${CMAKE_CURRENT_SOURCE_DIR}/tests/${skip}")
    endforeach()
    file(GLOB windows_tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/windows/*_test.cpp")
    list(APPEND test_sources ${windows_tests})
  endif()
  foreach(src IN LISTS test_sources)
    get_filename_component(name "${src}" NAME_WE)
    set(exe "${prefix}_${name}")
    add_executable(${exe} "${src}")
    zentarix_target_defaults(${exe})
    target_link_libraries(${exe} PRIVATE ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main)
    set(properties)
    if(ZENTARIX_TEST_ENVIRONMENT)
      set(properties PROPERTIES ENVIRONMENT "${ZENTARIX_TEST_ENVIRONMENT}")
    endif()
    gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30 NO_PRETTY_VALUES
                         ${properties})
  endforeach()
endfunction()
