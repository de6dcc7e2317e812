# kv_add_help_library(<target> <source> <output-name> [DESTINATION <folder>])
#
# Compiles a help source (UTF-8, docs/help-format.md) into the help library
# <output-name> with hlpc, in the folder of the programs (${KV_BIN_DIR},
# i.e. ${CMAKE_BINARY_DIR}/bin) unless DESTINATION names another. <target>
# builds it with ALL; its property KV_HELP_LIBRARY holds the library's path.
# A relative <source> is taken from the calling CMakeLists's folder.
#
# Folders added before tools/ include this file themselves:
#   include(${CMAKE_SOURCE_DIR}/tools/hlpc/HelpLibrary.cmake)
include_guard(GLOBAL)

function(kv_add_help_library target source output)
  cmake_parse_arguments(H "" "DESTINATION" "" ${ARGN})
  if(H_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "kv_add_help_library: unknown arguments ${H_UNPARSED_ARGUMENTS}")
  endif()
  cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} OUTPUT_VARIABLE src)
  if(H_DESTINATION)
    set(dir ${H_DESTINATION})
  elseif(DEFINED KV_BIN_DIR)
    set(dir ${KV_BIN_DIR})
  else()
    set(dir ${CMAKE_BINARY_DIR}/bin)
  endif()
  set(out ${dir}/${output})
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND $<TARGET_FILE:hlpc> ${src} ${out}
    DEPENDS hlpc ${src}
    COMMENT "Help library ${output}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${out})
  set_property(TARGET ${target} PROPERTY KV_HELP_LIBRARY ${out})
endfunction()
