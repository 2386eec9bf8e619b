# The timer page and the three adjustment pages through the test host.
foreach(page timersheet feedtune headtune sensortune)
  string(TOUPPER ${page} PAGE)
  string(SUBSTRING ${page} 0 1 first)
  string(TOUPPER ${first} first)
  string(SUBSTRING ${page} 1 -1 rest)
  set(plugin ${first}${rest})
  vkr_test(views_${page}_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/${page}_page_test.cpp LABELS utility
           LIBS views_host_harness
           DEFINES ${PAGE}_PLUGIN="$<TARGET_FILE:${plugin}>"
                   VKR_LANG_KEYS="${CMAKE_SOURCE_DIR}/data/utility/lang/keys.txt")
  add_dependencies(views_${page}_tests ${plugin} utility_lang_files)
endforeach()

# The timer and feed pages against the real manager, installed with vkctl setup, and the emulator.
vkr_test(views_adjustment_printer_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/adjustment_printer_test.cpp LABELS utility
         LIBS views_host_harness vkr_transports
         INCLUDES ${CMAKE_SOURCE_DIR}/utility/device/firmware/tests ${CMAKE_SOURCE_DIR}/tools/printer-sim/tests
                  ${CMAKE_SOURCE_DIR}/tools/printer-sim)
add_dependencies(views_adjustment_printer_tests Timersheet Feedtune Headtune Sensortune adjustment_sheets CalibrixManager Romwriter printer-sim vkctl
                 utility_lang_files)
