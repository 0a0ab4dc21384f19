# Run by ctest before it runs anything: writes the listing of one test executable's suites, one
# ctest test per suite, and reads it back (cmake/Corvane.cmake, corvane_add_test_suites).
# EXECUTABLE, LISTING, LABEL, SEPARATE_SUITES, LOCKED_SUITES ("suite=resource" entries),
# WORKING_DIRECTORY, SETTINGS (the caller's file), GUARD, TIME_LIMIT, END_TO_END_TIME_LIMIT and
# END_TO_END_SUITES (a regular expression of suite names) come from the caller.
# Each test runs under the guard, which ends it after its time limit, naming the case that ran,
# and ends whatever it left running. ctest's own time-out stays behind it, for a guard that
# itself hangs.

if(NOT EXISTS "${EXECUTABLE}")
  # Builds that make only some executables (the ThreadSanitizer one) leave the rest unbuilt; the
  # placeholder fails only when it is asked for, under the guard as every test.
  get_filename_component(name "${EXECUTABLE}" NAME)
  add_test("${name}_NOT_BUILT" "${GUARD}" 60 "${name}_NOT_BUILT" -- "${EXECUTABLE}")
  return()
endif()

# The listing is written again when the executable, the caller's settings or this file changed.
if(NOT EXISTS "${LISTING}" OR "${EXECUTABLE}" IS_NEWER_THAN "${LISTING}"
   OR "${SETTINGS}" IS_NEWER_THAN "${LISTING}"
   OR "${CMAKE_CURRENT_LIST_FILE}" IS_NEWER_THAN "${LISTING}")
  # Listing the tests of a large sanitized executable on a busy machine takes seconds.
  execute_process(COMMAND "${EXECUTABLE}" --gtest_list_tests
    WORKING_DIRECTORY "${WORKING_DIRECTORY}" TIMEOUT 120
    OUTPUT_VARIABLE output RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Listing the tests of ${EXECUTABLE} failed (${result}):\n${output}")
  endif()
  set(content "")
  set(separate -1)
  string(REPLACE "\n" ";" lines "${output}")
  foreach(line IN LISTS lines)
    set(name "")
    # A suite's line starts in the first column ("Suite." or "Prefix/Suite.  # TypeParam = ...");
    # its cases' lines are indented. A suite of SEPARATE_SUITES runs each case in a process of its
    # own.
    if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.( |$)")
      set(suite "${CMAKE_MATCH_1}")
      # ctest reads this file under the old policies, which lack if(IN_LIST).
      list(FIND SEPARATE_SUITES "${suite}" separate)
      if(separate EQUAL -1 AND NOT suite MATCHES "^DISABLED_")
        set(name "${suite}")
        set(filter "${suite}.*")
      endif()
    elseif(NOT separate EQUAL -1 AND NOT line MATCHES "^  DISABLED_"
           AND line MATCHES "^  ([A-Za-z0-9_/]+)")
      set(name "${suite}.${CMAKE_MATCH_1}")
      set(filter "${name}")
    endif()
    if(NOT name STREQUAL "")
      set(limit ${TIME_LIMIT})
      if(suite MATCHES "${END_TO_END_SUITES}")
        set(limit ${END_TO_END_TIME_LIMIT})
      endif()
      math(EXPR backstop "${limit} + 120")
      string(APPEND content
        "add_test([==[${name}]==] [==[${GUARD}]==] ${limit} [==[${name}]==] --"
        " [==[${EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
        "set_tests_properties([==[${name}]==] PROPERTIES"
        " WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==] TIMEOUT ${backstop}")
      if(LABEL)
        string(APPEND content " LABELS [==[${LABEL}]==]")
      endif()
      foreach(entry IN LISTS LOCKED_SUITES)
        if(entry MATCHES "^${suite}=(.+)$")
          string(APPEND content " RESOURCE_LOCK [==[${CMAKE_MATCH_1}]==]")
        endif()
      endforeach()
      string(APPEND content ")\n")
    endif()
  endforeach()
  file(WRITE "${LISTING}" "${content}")
endif()
include("${LISTING}")
