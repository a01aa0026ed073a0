# Regenerates the script parser from its grammar into the build folder and compares it with the committed one.
if(NOT BISON)
  message("SKIPPED: bison is not installed, so the committed parser cannot be compared with its grammar")
  return()
endif()
get_filename_component(output_dir ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${output_dir})
execute_process(COMMAND ${BISON} --no-lines -o ${OUTPUT} grammar.y
                WORKING_DIRECTORY ${GRAMMAR_DIR} RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "bison failed on the grammar:\n${errors}")
endif()
if(errors)
  message(FATAL_ERROR "bison reported on the grammar:\n${errors}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUTPUT} ${GRAMMAR_DIR}/grammar.tab.cpp
                RESULT_VARIABLE different)
if(different)
  message(FATAL_ERROR "grammar.tab.cpp differs from what bison makes of grammar.y: regenerate it with\n"
                      "  cd engine/source/script/compiler && bison --no-lines -o grammar.tab.cpp grammar.y")
endif()
message("The committed parser is what bison makes of the grammar.")
