# cmake -DSOURCE_DIR=<repository> -DWORK_DIR=<scratch folder> -DBASH=<bash> -DGIT=<git> -P format_script_test.cmake
# Runs scripts/format.sh with a PATH that holds only the tools it needs besides clang-format (a fresh machine),
# then with a stand-in clang-format: each failure must say what is wrong, and a run that finds files hands them on.
file(REMOVE_RECURSE ${WORK_DIR})
set(bin ${WORK_DIR}/bin)
file(MAKE_DIRECTORY ${bin})
foreach(tool dirname grep xargs)
  find_program(path_of_${tool} ${tool} REQUIRED)
  file(CREATE_LINK ${path_of_${tool}} ${bin}/${tool} SYMBOLIC)
endforeach()
file(CREATE_LINK ${BASH} ${bin}/bash SYMBOLIC)
file(CREATE_LINK ${GIT} ${bin}/git SYMBOLIC)

set(failures "")
# run(<name> <expected exit code> <text the output must hold> <environment...> -- <arguments...>)
function(run name expected_code expected_text)
  cmake_parse_arguments(PARSE_ARGV 3 ARG "" "" "ENV;ARGS")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env PATH=${bin} ${ARG_ENV} ${BASH} ${SOURCE_DIR}/scripts/format.sh
                          ${ARG_ARGS}
                  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(FIND "${out}${err}" "${expected_text}" at)
  if(NOT code STREQUAL expected_code OR at EQUAL -1)
    string(APPEND failures "  ${name}: exit code ${code} (wanted ${expected_code}), output:\n${out}${err}"
                           "  wanted it to hold: ${expected_text}\n")
  endif()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

set(install_hint "sudo apt-get install clang-format-14")
run(no_formatter 1 "clang-format is missing" ARGS --check)
run(no_formatter_hint 1 "${install_hint}" ARGS tool)
run(formatter_not_runnable 1 "CLANG_FORMAT names '${WORK_DIR}/none', which cannot be run"
    ENV CLANG_FORMAT=${WORK_DIR}/none ARGS --check)

# A stand-in clang-format-14 that notes its arguments.
file(WRITE ${bin}/clang-format-14 "#!/bin/sh\necho \"$@\" > ${WORK_DIR}/arguments\n")
file(CHMOD ${bin}/clang-format-14 PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
run(no_sources 1 "no C++ sources known to git under: examples" ARGS --check examples)
run(check 0 "" ARGS --check tool/index)
set(arguments "nothing")
if(EXISTS ${WORK_DIR}/arguments)
  file(READ ${WORK_DIR}/arguments arguments)
endif()
string(FIND "${arguments}" "--dry-run -Werror tool/index/file_listing.cpp" at)
if(at EQUAL -1)
  string(APPEND failures "  check: the formatter was given: ${arguments}\n")
endif()

if(failures)
  message(FATAL_ERROR "scripts/format.sh:\n${failures}")
endif()
