# Writes OUTPUT, the dynamic list of the agent's program: every dynamic symbol of the MODULES, the
# ones they take from outside and the ones they define. Exported, the program's definitions are
# the modules' too, so that a service or a vague-linkage object (an inline function's static, a
# template's static member) defined in both exists once. Names the program does not define are
# ignored by the linker. Run with cmake -P; MODULES is a list, NM the nm to use.
set(names "")
foreach(module IN LISTS MODULES)
  execute_process(COMMAND "${NM}" -D --format=posix "${module}"
    OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} cannot list the symbols of ${module}")
  endif()
  string(REGEX MATCHALL "[^\n]+" lines "${listing}")
  foreach(line IN LISTS lines)
    # "name type [value size]"; a versioned reference ends in "@VERSION".
    string(REGEX REPLACE "^([^ @]+).*" "\\1" name "${line}")
    list(APPEND names "${name}")
  endforeach()
endforeach()
list(REMOVE_DUPLICATES names)
list(SORT names)
# Quoted, a name is matched as it stands rather than as a pattern.
set(body "{\n")
foreach(name IN LISTS names)
  string(APPEND body "  \"${name}\";\n")
endforeach()
file(WRITE "${OUTPUT}.new" "${body}};\n")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
