# kv_add_resources(<target> <script.rc> [INCLUDE dir...])
# Compiles a resource script with rc at build time into a C++ source that
# is added to the target: the module's resource table (docs/resources.md).
# rc searches #include files in the including file's folder, then in the
# INCLUDE folders and the target's source folder, then in the platform's
# include folder, whose os2 headers it knows anyway. rc writes a depfile,
# so an edit of any included header compiles the script again.
function(kv_add_resources target script)
  cmake_parse_arguments(R "" "" "INCLUDE" ${ARGN})
  get_filename_component(script_path ${script} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  get_filename_component(stem ${script} NAME_WE)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${target}_${stem}_resources.cpp)
  set(include_args)
  foreach(dir ${R_INCLUDE} ${CMAKE_CURRENT_SOURCE_DIR})
    get_filename_component(dir_path ${dir} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND include_args -I ${dir_path})
  endforeach()
  add_custom_command(
    OUTPUT ${output}
    COMMAND $<TARGET_FILE:rc> ${include_args} --platform-include ${CMAKE_SOURCE_DIR}/platform/include
            --depfile ${output}.d -o ${output} ${script_path}
    DEPENDS rc ${script_path}
    DEPFILE ${output}.d
    COMMENT "Compiling the resources of ${target} from ${script}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
  target_link_libraries(${target} PRIVATE kvplatform)
endfunction()
