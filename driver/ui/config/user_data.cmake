# The user data file and the watermark data file of Printface's configuration store.
set(USER_DATA_DIR ${CMAKE_CURRENT_LIST_DIR})
target_sources(printface_core PRIVATE ${USER_DATA_DIR}/c_ucf.cpp ${USER_DATA_DIR}/c_ucf_lists.cpp
                                     ${USER_DATA_DIR}/c_ucf_accessors.cpp)

set(USER_DATA_TEST_INCLUDES ${USER_DATA_DIR} ${USER_DATA_DIR}/.. ${USER_DATA_DIR}/../settings ${USER_DATA_DIR}/tests)
add_executable(ucf_probe ${USER_DATA_DIR}/tests/ucf_probe.cpp $<TARGET_OBJECTS:printface_core>)
target_include_directories(ucf_probe PRIVATE ${USER_DATA_TEST_INCLUDES})
target_link_libraries(ucf_probe PRIVATE platform)
vkr_test(printface_user_data_tests SOURCES ${USER_DATA_DIR}/tests/ucf_test.cpp ${USER_DATA_DIR}/tests/aliases_test.cpp $<TARGET_OBJECTS:printface_core>
         LABELS driver printface INCLUDES ${USER_DATA_TEST_INCLUDES} SANITIZE)
add_dependencies(printface_user_data_tests ucf_probe)

target_sources(printface_core PRIVATE ${USER_DATA_DIR}/c_wat.cpp)
vkr_test(printface_watermark_tests SOURCES ${USER_DATA_DIR}/tests/wat_test.cpp $<TARGET_OBJECTS:printface_core>
         LABELS driver printface INCLUDES ${USER_DATA_TEST_INCLUDES} SANITIZE)
# The watermark bitmaps come from the real Previewpane (defined later; the dependency resolves then).
add_dependencies(printface_watermark_tests Previewpane)
foreach(t UitextE UitextJ)
  if(TARGET ${t})
    add_dependencies(printface_watermark_tests ${t})
  endif()
endforeach()

# The two files as another process may leave them, loaded, changed and saved.
vkr_fuzz_target(printface_user_files_fuzz
                SOURCES ${USER_DATA_DIR}/tests/fuzz_user_files.cpp CORE printface_core
                LIBS vkr_testing INCLUDES ${USER_DATA_TEST_INCLUDES})
if(TARGET printface_user_files_fuzz AND TARGET UitextE)
  add_dependencies(printface_user_files_fuzz UitextE)
endif()
