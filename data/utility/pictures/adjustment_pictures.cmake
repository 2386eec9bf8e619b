# The pictures of the timer page and the three adjustment pages, drawn like the others.
add_executable(adjustment_pictures_gen ${CMAKE_CURRENT_LIST_DIR}/adjustment_pictures_gen.cpp)
target_include_directories(adjustment_pictures_gen PRIVATE ${CMAKE_SOURCE_DIR}/data/pictures)
target_link_libraries(adjustment_pictures_gen PRIVATE PkgConfig::UTILITY_PICTURES_CAIRO)
set_target_properties(adjustment_pictures_gen PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})

set(ADJUSTMENT_PICTURES_FILES timer_pause_13039.bmp timer_standby_13040.bmp feed_cut_13048.bmp
    feed_vertical_13049.bmp feed_horizontal_13050.bmp feed_cut_path_13001.bmp feed_vertical_path_13007.bmp
    feed_horizontal_path_13012.bmp head_feed_13033.bmp head_bidirectional_13034.bmp sensor_gap_13031.bmp
    sensor_mark_13032.bmp)
list(TRANSFORM ADJUSTMENT_PICTURES_FILES PREPEND ${UTILITY_PICTURES_DIR}/)
add_custom_command(OUTPUT ${ADJUSTMENT_PICTURES_FILES}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${UTILITY_PICTURES_DIR}
  COMMAND adjustment_pictures_gen ${UTILITY_PICTURES_DIR}
  DEPENDS adjustment_pictures_gen
  COMMENT "Pictures of the timer and adjustment pages")
add_custom_target(adjustment_pictures_data DEPENDS ${ADJUSTMENT_PICTURES_FILES})
add_dependencies(adjustment_pictures_data utility_pictures_data)
set_property(GLOBAL PROPERTY VKR_ADJUSTMENT_PICTURES_FILES ${ADJUSTMENT_PICTURES_FILES})

vkr_test(utility_adjustment_pictures_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/adjustment_pictures_test.cpp LABELS utility)
add_dependencies(utility_adjustment_pictures_tests adjustment_pictures_data)
target_compile_definitions(utility_adjustment_pictures_tests PRIVATE VKR_UTILITY_PICTURES_DIR="${UTILITY_PICTURES_DIR}")
