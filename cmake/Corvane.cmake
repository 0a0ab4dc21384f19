# One static library per code folder, named after the folder: platform/dispatch -> corvane_platform_dispatch,
# Corvane_Agent/core -> corvane_core, shared -> corvane_shared. A folder without sources is an interface library.
function(corvane_target_name folder out)
  string(REGEX REPLACE "^Corvane_Agent/" "" name "${folder}")
  string(REPLACE "/" "_" name "${name}")
  set(${out} "corvane_${name}" PARENT_SCOPE)
endfunction()

function(corvane_warnings target)
  # GCC 12 reports -Wrestrict and -Wmaybe-uninitialized inside the standard library at -O3 where
  # neither applies (known false positives).
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror
    $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-restrict -Wno-maybe-uninitialized>)
endfunction()

# corvane_library(DEPS <targets...>) in a code folder's CMakeLists.txt
function(corvane_library)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  corvane_target_name("${folder}" target)
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
    corvane_warnings(${target})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# corvane_tests(LIBS <targets...> [LABELS <labels...>] [THREADED <file stems...>]) in a tests/ folder:
# one executable per *_test.cpp, so that the tests of one area build and fail on their own. THREADED
# names the files whose tests also run under ThreadSanitizer (label "threads").
function(corvane_tests)
  cmake_parse_arguments(ARG "" "" "LIBS;LABELS;THREADED" ${ARGN})
  file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}/tests" "${CMAKE_CURRENT_SOURCE_DIR}")
  corvane_target_name("${folder}" base)
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp")
  foreach(source IN LISTS sources)
    get_filename_component(stem "${source}" NAME_WE)
    set(target "${base}_${stem}")
    add_executable(${target} ${source})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} corvane_testing GTest::gmock)
    corvane_warnings(${target})
    set(labels ${ARG_LABELS})
    if(stem IN_LIST ARG_THREADED)
      list(APPEND labels threads)
      # The ThreadSanitizer build makes only these.
      if(NOT TARGET corvane_threaded_tests)
        add_custom_target(corvane_threaded_tests)
      endif()
      add_dependencies(corvane_threaded_tests ${target})
    endif()
    if(labels)
      # Discovered tests take one label: a list would be split apart on its way to the properties.
      # `ctest -L` matches a regular expression, so "integration_threads" answers to either name.
      string(JOIN "_" label ${labels})
      gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "${label}")
    else()
      gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST)
    endif()
  endforeach()
endfunction()
