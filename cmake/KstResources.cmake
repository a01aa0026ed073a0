# kst_add_resources(TARGET id file [id file ...])
# Links files into an executable as resources found by integer id (platform/resources.h). Each file becomes a
# byte array in a generated source of the target, registered when the program starts. The generated source
# belongs to the executable itself, so no static library can drop its registration.
set(KST_RESOURCES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/KstResourceSource.cmake)

function(kst_add_resources target)
  set(pairs ${ARGN})
  list(LENGTH pairs count)
  math(EXPR odd "${count} % 2")
  if(count EQUAL 0 OR odd)
    message(FATAL_ERROR "kst_add_resources(${target}): expected id and file pairs")
  endif()
  set(index 0)
  while(index LESS count)
    list(GET pairs ${index} id)
    math(EXPR next "${index} + 1")
    list(GET pairs ${next} file)
    get_filename_component(file ${file} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    set(output ${CMAKE_CURRENT_BINARY_DIR}/${target}_resource_${id}.cpp)
    add_custom_command(
      OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -DINPUT=${file} -DOUTPUT=${output} -DID=${id} -P ${KST_RESOURCES_SCRIPT}
      DEPENDS ${file} ${KST_RESOURCES_SCRIPT}
      COMMENT "Resource ${id} of ${target}: ${file}"
      VERBATIM)
    target_sources(${target} PRIVATE ${output})
    math(EXPR index "${index} + 2")
  endwhile()
  target_link_libraries(${target} PRIVATE kst_platform)
endfunction()
