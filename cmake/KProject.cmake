# Shared build rules of the project's own targets.

# Warnings as errors and source positions without the build prefix, on project code only.
function(kp_project_options target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror
    -fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=)
endfunction()

# A platform stand-in: platform/<name>/src/*.cpp into the shared library kp_<name>,
# public headers under platform/<name>/include as <platform/<name>/...>.
function(kp_platform_library name)
  cmake_parse_arguments(ARG "" "" "DEPENDS;PRIVATE_DEPENDS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  add_library(kp_${name} SHARED ${srcs})
  target_include_directories(kp_${name} PUBLIC
    $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(kp_${name} PUBLIC ${ARG_DEPENDS} PRIVATE ${ARG_PRIVATE_DEPENDS})
  kp_project_options(kp_${name})
endfunction()

# One GoogleTest program per library: tests/<dir>/*.cpp.  Every test gets the library's
# label; test suites whose name ends in "Threads" start threads and are also run together
# as one CTest entry labelled "threads" (the ThreadSanitizer preset runs only those).
function(kp_test_suite dir)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  find_package(GTest REQUIRED)
  include(GoogleTest)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(exe ${dir}_tests)
  add_executable(${exe} ${srcs})
  target_link_libraries(${exe} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main
    Threads::Threads)
  target_include_directories(${exe} PRIVATE ${CMAKE_SOURCE_DIR}/tests/common)
  kp_project_options(${exe})
  gtest_discover_tests(${exe} PROPERTIES LABELS ${dir} DISCOVERY_TIMEOUT 60
    TEST_PREFIX "${dir}.")
  add_test(NAME ${dir}.threads COMMAND ${exe} --gtest_filter=*Threads.*:*Threads/*)
  set_tests_properties(${dir}.threads PROPERTIES LABELS threads)
endfunction()
