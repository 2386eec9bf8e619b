# Turns an export file into a linker version script and the module's ordinal table.
# Lines: "Name [@ordinal] [NONAME]" or "Name=internal [@ordinal] [NONAME]" (a name may carry a stdcall
# decoration such as _Name@12); ";" starts a comment;
# LIBRARY and EXPORTS lines are accepted and ignored.
file(STRINGS ${DEF} lines)
set(entries "")
set(globals "")
set(count 0)
foreach(line IN LISTS lines)
  string(REGEX REPLACE ";.*$" "" line "${line}")
  string(STRIP "${line}" line)
  if(line STREQUAL "" OR line MATCHES "^(LIBRARY|EXPORTS)([ \t]|$)")
    continue()
  endif()
  if(NOT line MATCHES "^([^ \t=]+)(=([A-Za-z_][A-Za-z0-9_]*))?([ \t]+@([0-9]+))?([ \t]+(NONAME|PRIVATE|DATA))*[ \t]*$")
    message(FATAL_ERROR "${DEF}: cannot read export line '${line}'")
  endif()
  set(ename "${CMAKE_MATCH_1}")
  set(internal "${CMAKE_MATCH_3}")
  set(ordinal "${CMAKE_MATCH_5}")
  if(internal STREQUAL "")
    set(internal "${ename}")
  endif()
  if(ordinal STREQUAL "")
    set(ordinal 0)
  endif()
  set(flags 0)
  if(line MATCHES "[ \t]NONAME")
    set(flags 1)
  endif()
  string(APPEND entries "    {${ordinal}u, ${flags}u, \"${ename}\", \"${internal}\"},\n")
  string(APPEND globals "    ${internal};\n")
  math(EXPR count "${count} + 1")
endforeach()
file(WRITE ${TABLE}.tmp "// Generated from ${DEF}.
#include \"vkr/export_table.h\"
extern \"C\" {
extern __attribute__((visibility(\"default\"))) const VkrExportEntry vkr_export_table[] = {
${entries}    {0u, 0u, nullptr, nullptr}};
extern __attribute__((visibility(\"default\"))) const unsigned vkr_export_count = ${count}u;
}
")
file(WRITE ${VSCRIPT}.tmp "{\n  global:\n${globals}    vkr_export_table;\n    vkr_export_count;\n    vkr_resource_bundle;\n    vkr_resource_bundle_size;\n  local: *;\n};\n")
# Only touch the outputs when they change, so an unchanged export file relinks nothing.
file(COPY_FILE ${TABLE}.tmp ${TABLE} ONLY_IF_DIFFERENT)
file(COPY_FILE ${VSCRIPT}.tmp ${VSCRIPT} ONLY_IF_DIFFERENT)
