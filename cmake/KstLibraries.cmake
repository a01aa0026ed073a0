# kst_add_area_library(NAME DEPENDS lib...)
# One static library per area, made of every .cpp below the calling folder, except below a subfolder that has a
# CMakeLists.txt of its own: that subfolder is an area of its own. Registration must never rest on a static
# initialiser alone: a static library drops object files that nothing references.
function(kst_add_area_library name)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB_RECURSE nested_lists CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(nested IN LISTS nested_lists)
    get_filename_component(nested_dir ${nested} DIRECTORY)
    list(FILTER sources EXCLUDE REGEX "^${nested_dir}/")
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    set(scope PUBLIC)
  else()
    add_library(${name} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_link_libraries(${name} ${scope} ${ARG_DEPENDS})
  # An engine area offers engine/source, in which "<area>/" leads to its headers, to itself and to whatever links
  # it; the rest of the repository (tool/, tests/) stays off its include path.
  set(engine_source ${PROJECT_SOURCE_DIR}/engine/source)
  cmake_path(IS_PREFIX engine_source ${CMAKE_CURRENT_SOURCE_DIR} in_engine)
  if(in_engine)
    target_include_directories(${name} ${scope} ${engine_source})
  endif()
  set_property(GLOBAL APPEND PROPERTY KST_LAYERED_TARGETS ${name})
  set_property(GLOBAL PROPERTY KST_LAYER_LINKS_${name} "${ARG_DEPENDS}")
endfunction()

# kst_write_target_layers(FILE)
# Writes each area target, bottom up in the order the areas were added, with the targets it links, for the
# layering check of the test suite: a target may link only targets added before it.
function(kst_write_target_layers file)
  get_property(targets GLOBAL PROPERTY KST_LAYERED_TARGETS)
  set(text "")
  foreach(target IN LISTS targets)
    get_property(links GLOBAL PROPERTY KST_LAYER_LINKS_${target})
    string(REPLACE ";" " " links "${links}")
    string(APPEND text "${target}:${links}\n")
  endforeach()
  file(WRITE ${file} "${text}")
endfunction()
