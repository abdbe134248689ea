# kv_add_module(NAME <name> [EXPORTS <export table source>] [SOURCES <files...>]
#               [RESOURCES <folder>] [RESOURCE_FILES <generated files...>]
#               [LIBS <libs...>])
#
# Declares a run-time module: a MODULE library `<name>.so` (no lib prefix),
# linked with kvplatform and written to ${KV_MODULE_DIR} with every other
# module. EXPORTS is the one source that defines KvModuleExports (see
# platform/modules/kvmodules.h); without it the module gets an empty table.
# RESOURCES names a folder holding `resources.txt` (the index that kvrc
# reads) and the files it lists; RESOURCE_FILES are files made by the build
# (outputs of custom commands in the calling folder) that the index may name
# too. The compiled table becomes the module's KvModuleResources.
#
# A module's dynamic symbols are its two tables only (kvmodule.map).
set(KV_MODULE_DIR ${CMAKE_BINARY_DIR}/modules)
set(KV_MODULE_MAP ${CMAKE_CURRENT_LIST_DIR}/kvmodule.map)
file(MAKE_DIRECTORY ${KV_MODULE_DIR})

function(kv_add_module)
  cmake_parse_arguments(M "" "NAME;EXPORTS;RESOURCES" "SOURCES;LIBS;RESOURCE_FILES" ${ARGN})
  if(NOT M_NAME)
    list(POP_FRONT M_UNPARSED_ARGUMENTS M_NAME)
  endif()
  if(NOT M_NAME)
    message(FATAL_ERROR "kv_add_module: NAME is missing")
  endif()

  set(sources ${M_SOURCES})
  if(M_EXPORTS)
    list(APPEND sources ${M_EXPORTS})
  else()
    set(empty ${CMAKE_CURRENT_BINARY_DIR}/${M_NAME}_exports.cpp)
    file(GENERATE OUTPUT ${empty} CONTENT
      "// No entry points.\n#include \"platform/modules/kvmodules.h\"\nKV_EXPORT_TABLE_EMPTY();\n")
    list(APPEND sources ${empty})
  endif()

  if(M_RESOURCES)
    get_filename_component(folder ${M_RESOURCES} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    file(GLOB_RECURSE inputs LIST_DIRECTORIES false CONFIGURE_DEPENDS ${folder}/*)
    set(search)
    foreach(f IN LISTS M_RESOURCE_FILES)
      get_filename_component(f ${f} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_BINARY_DIR})
      get_filename_component(dir ${f} DIRECTORY)
      list(APPEND search ${dir})
      list(APPEND inputs ${f})
    endforeach()
    list(REMOVE_DUPLICATES search)
    set(out ${CMAKE_CURRENT_BINARY_DIR}/${M_NAME}_resources.cpp)
    add_custom_command(OUTPUT ${out}
      COMMAND kvrc ${folder}/resources.txt ${out} ${search}
      DEPENDS kvrc ${inputs}
      COMMENT "Compiling the resources of ${M_NAME}"
      VERBATIM)
    list(APPEND sources ${out})
  endif()

  add_library(${M_NAME} MODULE ${sources})
  target_link_libraries(${M_NAME} PRIVATE kvplatform ${M_LIBS})
  target_link_options(${M_NAME} PRIVATE -Wl,--version-script=${KV_MODULE_MAP})
  set_property(TARGET ${M_NAME} APPEND PROPERTY LINK_DEPENDS ${KV_MODULE_MAP})
  set_target_properties(${M_NAME} PROPERTIES
    PREFIX ""
    SUFFIX ".so"
    LIBRARY_OUTPUT_DIRECTORY ${KV_MODULE_DIR})
endfunction()
