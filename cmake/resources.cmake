# vkr_embed_resources(target script.rc [INCLUDES folder...] [DEPENDS file-or-target...])
# Compiles the script with vkrc at build time and places the bundle in the target's section
# ".vkr_resources" (symbols vkr_resource_bundle, vkr_resource_bundle_size). Files the script names are
# found next to the script, then in the current binary folder (where generators write), then INCLUDES.
# Generated inputs must be named in DEPENDS so that they are made first.

include_guard(GLOBAL)

function(vkr_embed_resources TARGET RC)
  cmake_parse_arguments(R "" "" "INCLUDES;DEPENDS" ${ARGN})
  get_filename_component(rc ${RC} ABSOLUTE)
  set(gen ${CMAKE_CURRENT_BINARY_DIR}/${TARGET}.gen)
  set(bundle ${gen}/resources.bin)
  set(asm ${gen}/resources.S)
  set(includes -I ${CMAKE_CURRENT_SOURCE_DIR} -I ${CMAKE_CURRENT_BINARY_DIR})
  foreach(dir IN LISTS R_INCLUDES)
    get_filename_component(dir ${dir} ABSOLUTE)
    list(APPEND includes -I ${dir})
  endforeach()
  file(MAKE_DIRECTORY ${gen})
  add_custom_command(OUTPUT ${bundle}
    COMMAND vkrc ${includes} -o ${bundle} --depfile ${bundle}.d ${rc}
    DEPENDS ${rc} vkrc ${R_DEPENDS}
    DEPFILE ${bundle}.d
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    COMMENT "Resources of ${TARGET}"
    VERBATIM)
  file(CONFIGURE OUTPUT ${asm} CONTENT "/* Generated: the resource bundle of @TARGET@. */
    .section .vkr_resources,\"a\",@progbits
    .balign 16
    .globl vkr_resource_bundle
    .type vkr_resource_bundle, @object
vkr_resource_bundle:
    .incbin \"@bundle@\"
vkr_resource_bundle_end:
    .size vkr_resource_bundle, vkr_resource_bundle_end - vkr_resource_bundle
    .section .rodata
    .balign 8
    .globl vkr_resource_bundle_size
    .type vkr_resource_bundle_size, @object
vkr_resource_bundle_size:
    .quad vkr_resource_bundle_end - vkr_resource_bundle
    .size vkr_resource_bundle_size, 8
    .section .note.GNU-stack,\"\",@progbits
" @ONLY)
  target_sources(${TARGET} PRIVATE ${asm} ${bundle})
  set_source_files_properties(${asm} PROPERTIES OBJECT_DEPENDS ${bundle})
  # A resource-only library has no C++ source; without this its link step would be empty.
  set_target_properties(${TARGET} PROPERTIES LINKER_LANGUAGE CXX)
  get_target_property(type ${TARGET} TYPE)
  if(type STREQUAL "EXECUTABLE")
    # GetModuleHandleW(NULL) finds the program's bundle through its dynamic symbols.
    target_link_options(${TARGET} PRIVATE "LINKER:--export-dynamic-symbol=vkr_resource_bundle"
                        "LINKER:--export-dynamic-symbol=vkr_resource_bundle_size")
  endif()
endfunction()
