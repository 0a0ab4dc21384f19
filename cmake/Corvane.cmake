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

# Batches of sixteen files compile in under half the time of the files one by one: they share the
# parsing of their headers (GoogleTest, Qt, the fixtures) and the code made from their templates,
# and took a fifth less than batches of eight. So names at namespace scope, anonymous ones too,
# must differ across the files of a target. A file that includes X11's headers compiles on its own:
# their macros (None, Bool, Status) break Qt's headers and other files' names.
function(corvane_batch_sources target sources)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
  foreach(source IN LISTS sources)
    file(STRINGS "${source}" x11_includes REGEX "^#include <X11/")
    if(x11_includes)
      set_source_files_properties("${source}" TARGET_DIRECTORY ${target}
        PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# How long one test process may run before its guard ends it and fails it, naming the case that
# ran (tests/support/guard). A guard against hangs, never a measure of speed: several times a
# suite's longest normal time on two cores. The end-to-end suites, which start the installed agent,
# its helper and their peers, take longest; ThreadSanitizer slows its suites some more.
set(CORVANE_SUITE_TIME_LIMIT 600)
set(CORVANE_END_TO_END_TIME_LIMIT 1200)
set(CORVANE_END_TO_END_SUITES "Executable|^BareMachine")
if(CORVANE_TSAN)
  math(EXPR CORVANE_SUITE_TIME_LIMIT "${CORVANE_SUITE_TIME_LIMIT} * 2")
  math(EXPR CORVANE_END_TO_END_TIME_LIMIT "${CORVANE_END_TO_END_TIME_LIMIT} * 2")
endif()

# corvane_guarded_test(<name> <limit seconds> <LABELS label> COMMAND <program> [arguments...]): a
# test that is not a GoogleTest suite (a lint, a fuzz run), run under the same guard as the suites,
# with ctest's own time-out behind it for a guard that itself hangs.
function(corvane_guarded_test name limit)
  cmake_parse_arguments(ARG "" "LABELS" "COMMAND" ${ARGN})
  add_test(NAME ${name}
    COMMAND $<TARGET_FILE:corvane_test_guard> ${limit} ${name} -- ${ARG_COMMAND})
  math(EXPR backstop "${limit} + 120")
  set_tests_properties(${name} PROPERTIES TIMEOUT ${backstop})
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS ${ARG_LABELS})
  endif()
endfunction()

# corvane_library([QT] DEPS <targets...>) in a code folder's CMakeLists.txt; QT runs Qt's meta-object
# compiler over the folder's classes.
function(corvane_library)
  cmake_parse_arguments(ARG "QT" "" "DEPS" ${ARGN})
  file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  corvane_target_name("${folder}" target)
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  # A folder's main.cpp belongs to its program, not to the library that tests link.
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
    corvane_warnings(${target})
    if(ARG_QT)
      set_target_properties(${target} PROPERTIES AUTOMOC ON)
    endif()
    corvane_batch_sources(${target} "${sources}")
    # GCC takes every file of a batch for a header and would warn about each class of a file
    # that holds a type of the file's anonymous namespace.
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# corvane_tests([QT] LIBS <targets...> [LABELS <labels...>] [THREADED <file stems...>]
#               [ALONE <file stems...>] [SEPARATE_SUITES <suites...>]
#               [LOCKED_SUITES <suite=resource...>]) in a tests/ folder.
# QT: the tests run in an offscreen QApplication (tests/support/qt) and may declare Qt classes of
# their own.
# The folder's *_test.cpp files build into one executable, corvane_<folder>_tests: each test
# executable links the large static libraries again, so one per folder saves most of the link time.
# THREADED names the files whose tests also run under ThreadSanitizer (label "threads"); they
# build into a second executable, corvane_<folder>_threaded_tests, the only ones the ThreadSanitizer
# build makes. ALONE names files whose process-wide set-up (signal masks, test environments) must not
# reach the folder's other tests; each builds into an executable of its own, corvane_<folder>_<stem>;
# an entry with a `*` ("AgentWiring*_test") puts every file it matches into one such executable,
# named as the entry without the `*`, for one subject's tests split by what they test.
# ctest runs every test suite in a process of its own either way, and each case of a suite named in
# SEPARATE_SUITES, whose cases leave process-wide state behind (caches of the code under test that
# live as long as the process, the first case's folders in the environment). A suite named in
# LOCKED_SUITES runs while no other test that holds the same resource runs (ctest's RESOURCE_LOCK):
# for what the machine has only once, such as the listeners that one user's lsof lookup sees.
# corvane_test_target() tells which executable holds a file, for the folder's own definitions and
# libraries.
function(corvane_tests)
  cmake_parse_arguments(ARG "QT" "" "LIBS;LABELS;THREADED;ALONE;SEPARATE_SUITES;LOCKED_SUITES"
    ${ARGN})
  file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}/tests" "${CMAKE_CURRENT_SOURCE_DIR}")
  corvane_target_name("${folder}" base)
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp")
  set(targets "")
  foreach(source IN LISTS sources)
    get_filename_component(stem "${source}" NAME_WE)
    set(threaded OFF)
    if(stem IN_LIST ARG_THREADED)
      set(threaded ON)
    endif()
    set(alone "")
    foreach(entry IN LISTS ARG_ALONE)
      string(REPLACE "*" ".*" pattern "${entry}")
      if(stem MATCHES "^${pattern}$")
        string(REPLACE "*" "" alone "${entry}")
      endif()
    endforeach()
    if(alone)
      set(target "${base}_${alone}")
    elseif(threaded)
      set(target "${base}_threaded_tests")
    else()
      set(target "${base}_tests")
    endif()
    if(NOT target IN_LIST targets)
      list(APPEND targets ${target})
      set(target_threaded_${target} ${threaded})
    endif()
    list(APPEND sources_${target} ${source})
    set_property(DIRECTORY PROPERTY corvane_test_target_${stem} ${target})
  endforeach()
  set_property(DIRECTORY PROPERTY corvane_test_targets ${targets})

  foreach(target IN LISTS targets)
    add_executable(${target} ${sources_${target}})
    corvane_batch_sources(${target} "${sources_${target}}")
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} corvane_testing corvane_test_main GTest::gmock)
    if(ARG_QT)
      target_link_libraries(${target} PRIVATE corvane_testing_qt)
      set_target_properties(${target} PROPERTIES AUTOMOC ON)
    endif()
    corvane_warnings(${target})
    set(labels ${ARG_LABELS})
    if(target_threaded_${target})
      list(APPEND labels threads)
      add_dependencies(corvane_threaded_tests ${target})
    endif()
    list(REMOVE_DUPLICATES labels)
    # Discovered tests take one label: a list would be split apart on its way to the properties.
    # `ctest -L` matches a regular expression, so "integration_threads" answers to either name.
    string(JOIN "_" label ${labels})
    corvane_add_test_suites(${target} "${label}" "${ARG_SEPARATE_SUITES}"
      "${ARG_LOCKED_SUITES}")
  endforeach()
endfunction()

# corvane_test_target(<file stem> <variable>) after corvane_tests() in the same folder: the executable
# that holds tests/<folder>/<file stem>.cpp, or empty when there is no such file.
function(corvane_test_target stem out)
  get_directory_property(target corvane_test_target_${stem})
  set(${out} "${target}" PARENT_SCOPE)
endfunction()

# corvane_test_targets(<variable>) after corvane_tests() in the same folder: all its test executables.
function(corvane_test_targets out)
  get_directory_property(targets corvane_test_targets)
  set(${out} "${targets}" PARENT_SCOPE)
endfunction()

# corvane_add_test_suites(<target> <label> <separate suites> <locked suites>): one ctest test per
# test suite of the executable, named after the suite, which runs the suite's cases in one process;
# one per case ("Suite.Case") for the separate suites. Starting a sanitized test process costs a second of
# processor time (registering the instrumented globals, the leak check's scan at exit), more than
# most test cases take, so one process per case spent most of a run on starting.
# The suites are listed when ctest starts, whenever the executable is newer than its listing.
function(corvane_add_test_suites target label separate locked)
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
  file(GENERATE OUTPUT "${include_file}" CONTENT
"set(EXECUTABLE [==[$<TARGET_FILE:${target}>]==])
set(LISTING [==[${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake]==])
set(LABEL [==[${label}]==])
set(SEPARATE_SUITES [==[${separate}]==])
set(LOCKED_SUITES [==[${locked}]==])
set(SETTINGS [==[${include_file}]==])
set(GUARD [==[$<TARGET_FILE:corvane_test_guard>]==])
set(TIME_LIMIT [==[${CORVANE_SUITE_TIME_LIMIT}]==])
set(END_TO_END_TIME_LIMIT [==[${CORVANE_END_TO_END_TIME_LIMIT}]==])
set(END_TO_END_SUITES [==[${CORVANE_END_TO_END_SUITES}]==])
set(WORKING_DIRECTORY [==[${CMAKE_CURRENT_BINARY_DIR}]==])
include([==[${PROJECT_SOURCE_DIR}/cmake/TestSuites.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# corvane_module(<target> <file name> LIBRARIES <static libraries...> LINK <libraries...>): a module
# "<file name>.so" beside the agent's program, which the program loads with dlopen, made of the
# objects of LIBRARIES (compiled position-independent for it, and still linked as they are by
# tests) and linking LINK. Everything else it uses it takes from the program, which exports it.
function(corvane_module target name)
  cmake_parse_arguments(ARG "" "" "LIBRARIES;LINK" ${ARGN})
  set_target_properties(${ARG_LIBRARIES} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  list(TRANSFORM ARG_LIBRARIES REPLACE "(.+)" "$<TARGET_OBJECTS:\\1>" OUTPUT_VARIABLE objects)
  add_library(${target} MODULE ${objects})
  target_link_libraries(${target} PRIVATE ${ARG_LINK})
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${name}
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endfunction()
