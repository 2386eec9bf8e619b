# The printer status reader and its reply parser, part of Printface's configuration store.
set(STATUS_DIR ${CMAKE_CURRENT_LIST_DIR})
target_sources(printface_core PRIVATE ${STATUS_DIR}/status_reply.cpp)

vkr_test(printface_status_reply_tests SOURCES ${STATUS_DIR}/tests/status_reply_test.cpp
         $<TARGET_OBJECTS:printface_core> LABELS driver printface INCLUDES ${STATUS_DIR}/.. SANITIZE)

vkr_test(printface_status_reply_mutation_tests SOURCES ${STATUS_DIR}/tests/status_reply_mutation_test.cpp
         ${STATUS_DIR}/tests/fuzz_status_reply.cpp $<TARGET_OBJECTS:printface_core> LABELS driver printface
         INCLUDES ${STATUS_DIR}/.. SANITIZE)

# A libFuzzer target for both reply walks, where the compiler can build one.
vkr_fuzz_target(fuzz_status_reply SOURCES ${STATUS_DIR}/tests/fuzz_status_reply.cpp ${STATUS_DIR}/status_reply.cpp
                INCLUDES ${STATUS_DIR}/..)

# The reader against an installed printer: the status-information stand-in, a status library with the
# status exports' contract answering canned replies, and a probe playing the status program.
target_sources(printface_core PRIVATE ${STATUS_DIR}/c_status_reader.cpp)
foreach(v 1 2)
  add_library(StatusFake${v} SHARED ${STATUS_DIR}/tests/status_module_fake.cpp)
  set_target_properties(StatusFake${v} PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden)
  target_link_libraries(StatusFake${v} PRIVATE platform)
endforeach()
target_compile_definitions(StatusFake2 PRIVATE STATUS_FAKE_V2)
add_executable(status_helper_probe ${STATUS_DIR}/tests/status_helper_probe.cpp)
target_link_libraries(status_helper_probe PRIVATE platform)
vkr_test(printface_status_reader_tests SOURCES ${STATUS_DIR}/tests/status_reader_test.cpp
         $<TARGET_OBJECTS:printface_core> LABELS driver printface
         INCLUDES ${STATUS_DIR}/.. ${STATUS_DIR}/tests ${CMAKE_SOURCE_DIR}/tools/printer-sim/tests)
add_dependencies(printface_status_reader_tests StatusFake1 StatusFake2 status_helper_probe Wlninfo Drvaid)
# The installed status library and the emulator it talks to are defined in folders read later.
function(printface_status_reader_dependencies)
  foreach(t vkctl printer-sim Watchcore BDAPI WatchresE Watchbmp)
    if(TARGET ${t})
      add_dependencies(printface_status_reader_tests ${t})
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL printface_status_reader_dependencies)
