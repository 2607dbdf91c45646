# Shared build rules of the project's own targets.

# Warnings as errors and source positions without the build prefix, on project code only.
function(kp_project_options target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror
    -fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=)
  # g++ gives inline variables and template statics (every interface id) "unique" symbols,
  # which keep a library mapped after dlclose: without them modules really unload.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -fno-gnu-unique)
  endif()
  # g++ 12 at -O3 (the bench preset) reports std::string concatenations as overlapping
  # copies (a known false -Wrestrict); it stays a warning there.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE $<$<CONFIG:Release>:-Wno-error=restrict>)
  endif()
endfunction()

# A platform stand-in: platform/<name>/src/*.cpp into the shared library kp_<name>,
# public headers under platform/<name>/include as <platform/<name>/...>.  Its symbols are
# hidden by default: what it exports carries the library's one export macro (KP_<NAME>_API).
function(kp_platform_library name)
  cmake_parse_arguments(ARG "" "" "DEPENDS;PRIVATE_DEPENDS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  add_library(kp_${name} SHARED ${srcs})
  target_include_directories(kp_${name} PUBLIC
    $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(kp_${name} PUBLIC ${ARG_DEPENDS} PRIVATE ${ARG_PRIVATE_DEPENDS})
  set_target_properties(kp_${name} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  kp_project_options(kp_${name})
  kp_module(kp_${name})
  kp_install(kp_${name})
endfunction()

# What `cmake --install` installs: libraries and modules into lib/, programs into bin/.
function(kp_install target)
  install(TARGETS ${target} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()

set(KP_MODULE_SOURCE ${CMAKE_CURRENT_LIST_DIR}/kp_module.cpp)

# Makes a library or program a module of the project: it registers itself (path, file name,
# resources) when it loads and has its own hidden kp_this_module().  Every project target
# calls it; kp_platform_library and kp_test_suite do so themselves.
function(kp_module target)
  target_sources(${target} PRIVATE ${KP_MODULE_SOURCE})
  if(NOT target STREQUAL "kp_win32")
    target_link_libraries(${target} PRIVATE kp_win32)
  endif()
endfunction()

# Embeds resources into a module, each a file's bytes exactly:
#   kp_add_resources(<target>
#     RESOURCE TYPE <number|text> ID <number|text> [LANG <number>] FILE <path>
#     STRINGTABLE [LANG <number>] FILE <path>     "id = text" lines into RT_STRING blocks
#     MESSAGETABLE [LANG <number>] FILE <path>    "id = text" lines into message table 1
#     ...)
# LANG defaults to 1033.  A text type such as RT_RCDATA stays a text ("#10" or 10 is the
# number).  Regenerated when a listed file changes.
function(kp_add_resources target)
  set(lines "")
  set(files "")
  set(kind "")
  set(keys TYPE ID LANG FILE)
  set(groups RESOURCE STRINGTABLE MESSAGETABLE)
  list(APPEND ARGN END)
  set(key "")
  foreach(word IN LISTS ARGN)
    if(word IN_LIST groups OR word STREQUAL "END")
      if(kind)
        if(NOT DEFINED v_FILE)
          message(FATAL_ERROR "kp_add_resources(${target}): ${kind} without FILE")
        endif()
        cmake_path(ABSOLUTE_PATH v_FILE BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE)
        if(NOT DEFINED v_LANG)
          set(v_LANG 1033)
        endif()
        if(kind STREQUAL "RESOURCE")
          if(NOT DEFINED v_TYPE OR NOT DEFINED v_ID)
            message(FATAL_ERROR "kp_add_resources(${target}): RESOURCE needs TYPE and ID")
          endif()
          string(APPEND lines "RESOURCE\t${v_TYPE}\t${v_ID}\t${v_LANG}\t${v_FILE}\n")
        else()
          string(APPEND lines "${kind}\t${v_LANG}\t${v_FILE}\n")
        endif()
        list(APPEND files ${v_FILE})
      endif()
      set(kind ${word})
      foreach(k IN LISTS keys)
        unset(v_${k})
      endforeach()
      set(key "")
    elseif(word IN_LIST keys)
      set(key ${word})
    elseif(key AND kind)
      set(v_${key} "${word}")
      set(key "")
    else()
      message(FATAL_ERROR "kp_add_resources(${target}): unexpected '${word}'")
    endif()
  endforeach()

  get_target_property(count ${target} KP_RESOURCE_LISTS)
  if(NOT count)
    set(count 0)
  endif()
  math(EXPR next "${count} + 1")
  set_target_properties(${target} PROPERTIES KP_RESOURCE_LISTS ${next})
  set(base ${CMAKE_CURRENT_BINARY_DIR}/kp_resources/${target}_${count})
  file(CONFIGURE OUTPUT ${base}.list CONTENT "${lines}" @ONLY)
  add_custom_command(OUTPUT ${base}.cpp
    COMMAND kp_rcgen ${base}.list ${base}.cpp
    DEPENDS kp_rcgen ${base}.list ${files}
    COMMENT "Embedding resources of ${target}" VERBATIM)
  target_sources(${target} PRIVATE ${base}.cpp)
  if(NOT target STREQUAL "kp_win32")
    target_link_libraries(${target} PRIVATE kp_win32)
  endif()
endfunction()

# One GoogleTest program per library: tests/<dir>/*.cpp.  Every test runs in a process of
# its own with the library's label, and the whole program runs once more in one process
# (<dir>.whole, label "whole"), so that tests also meet what earlier tests of the process
# left behind (loaded and unloaded modules, caches, threads).  Test suites whose name ends
# in "Threads" start threads and are also run together as one entry labelled "threads".
function(kp_test_suite dir)
  cmake_parse_arguments(ARG "NO_WHOLE" "" "LIBS" ${ARGN})
  find_package(GTest REQUIRED)
  include(GoogleTest)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(exe ${dir}_tests)
  add_executable(${exe} ${srcs})
  target_link_libraries(${exe} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main
    Threads::Threads)
  target_include_directories(${exe} PRIVATE ${CMAKE_SOURCE_DIR}/tests/common)
  kp_project_options(${exe})
  kp_module(${exe})
  gtest_discover_tests(${exe} PROPERTIES LABELS ${dir} DISCOVERY_TIMEOUT 60
    TEST_PREFIX "${dir}.")
  # NO_WHOLE: a program of one test, whose whole run would be that test again.
  if(NOT ARG_NO_WHOLE)
    add_test(NAME ${dir}.whole COMMAND ${exe})
    set_tests_properties(${dir}.whole PROPERTIES LABELS "${dir};whole")
  endif()
  add_test(NAME ${dir}.threads COMMAND ${exe} --gtest_filter=*Threads.*:*Threads/*)
  set_tests_properties(${dir}.threads PROPERTIES LABELS threads)
endfunction()
