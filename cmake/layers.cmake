# The component's layers. Each is a folder and, where it has sources, an
# OBJECT library that links only the layers it names, so CMake refuses a
# cycle between them. Headers are all reachable through the one include
# root, so vozi_layer_check (which every layer library waits for) fails the
# build when a file of one layer includes a header of a layer it does not
# depend on, directly or through the layers it names.

set(VOZI_LAYER_LINES "")
set(VOZI_LAYER_FILES "")
# The OBJECT libraries, bottom first: the component is made of their objects.
set(VOZI_LAYER_OBJECT_LIBRARIES "")

# vozi_layer_record(<name> DIR <folder> PREFIX <include prefix> [RECURSE] [DEPENDS <layer>...])
# Declares a layer to the check alone: a folder whose files are included as
# "<prefix>/...".
macro(vozi_layer_record name)
  cmake_parse_arguments(VOZI_L "RECURSE" "DIR;PREFIX" "DEPENDS" ${ARGN})
  if(VOZI_L_RECURSE)
    file(GLOB_RECURSE vozi_l_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${VOZI_L_DIR}/*.h ${CMAKE_SOURCE_DIR}/${VOZI_L_DIR}/*.cpp)
  else()
    file(GLOB vozi_l_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${VOZI_L_DIR}/*.h ${CMAKE_SOURCE_DIR}/${VOZI_L_DIR}/*.cpp)
  endif()
  list(JOIN VOZI_L_DEPENDS "," vozi_l_deps)
  string(APPEND VOZI_LAYER_LINES "${name}|${VOZI_L_DIR}|${VOZI_L_PREFIX}|${VOZI_L_RECURSE}|${vozi_l_deps}\n")
  list(APPEND VOZI_LAYER_FILES ${vozi_l_files})
endmacro()

# vozi_layer(<name> [DEPENDS <layer>...] [LIBRARIES <target>...])
# The layer of src/<name>: the check's record and the library vozi_<name>
# (OBJECT when the folder has sources, INTERFACE otherwise), linking the
# libraries of the layers it depends on and any outside LIBRARIES.
macro(vozi_layer name)
  cmake_parse_arguments(VOZI_LL "" "" "DEPENDS;LIBRARIES" ${ARGN})
  vozi_layer_record(${name} DIR src/${name} PREFIX ${name} DEPENDS ${VOZI_LL_DEPENDS})
  file(GLOB vozi_ll_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${name}/*.cpp)
  list(TRANSFORM VOZI_LL_DEPENDS PREPEND vozi_ OUTPUT_VARIABLE vozi_ll_targets)
  # The public interface is headers only, in include/.
  list(REMOVE_ITEM vozi_ll_targets vozi_interface)
  if(vozi_ll_sources)
    add_library(vozi_${name} OBJECT ${vozi_ll_sources})
    target_link_libraries(vozi_${name} PUBLIC ${vozi_ll_targets} ${VOZI_LL_LIBRARIES})
    set_target_properties(vozi_${name} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    add_dependencies(vozi_${name} vozi_layer_check)
    list(APPEND VOZI_LAYER_OBJECT_LIBRARIES vozi_${name})
  else()
    add_library(vozi_${name} INTERFACE)
    target_link_libraries(vozi_${name} INTERFACE ${vozi_ll_targets} ${VOZI_LL_LIBRARIES})
  endif()
endmacro()

# The check over every declared layer's files; call after the last layer.
function(vozi_layer_check)
  set(list_file ${CMAKE_BINARY_DIR}/vozi_layers.txt)
  # Rewritten only when the layers change, so the check reruns only for an
  # edited file or layer.
  file(WRITE ${list_file}.new "${VOZI_LAYER_LINES}")
  configure_file(${list_file}.new ${list_file} COPYONLY)
  set(stamp ${CMAKE_BINARY_DIR}/vozi_layers.checked)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_SOURCE_DIR} -DLAYERS=${list_file} -P ${CMAKE_SOURCE_DIR}/cmake/check_layers.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${VOZI_LAYER_FILES} ${list_file} ${CMAKE_SOURCE_DIR}/cmake/check_layers.cmake
    COMMENT "Checking that the layers' includes point one way"
    VERBATIM)
  add_custom_target(vozi_layer_check DEPENDS ${stamp})
endfunction()
