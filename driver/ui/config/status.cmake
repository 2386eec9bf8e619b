# The printer status reader and its reply parser, part of Printface's configuration store.
set(STATUS_DIR ${CMAKE_CURRENT_LIST_DIR})
target_sources(printface_core PRIVATE ${STATUS_DIR}/status_reply.cpp)

vkr_test(printface_status_reply_tests SOURCES ${STATUS_DIR}/tests/status_reply_test.cpp
         $<TARGET_OBJECTS:printface_core> LABELS driver printface INCLUDES ${STATUS_DIR}/.. SANITIZE)

# A libFuzzer target for both reply walks, where the compiler can build one.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_executable(fuzz_status_reply ${STATUS_DIR}/tests/fuzz_status_reply.cpp ${STATUS_DIR}/status_reply.cpp)
  target_include_directories(fuzz_status_reply PRIVATE ${STATUS_DIR}/.. ${CMAKE_SOURCE_DIR}/platform/include)
  target_compile_options(fuzz_status_reply PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(fuzz_status_reply PRIVATE -fsanitize=fuzzer,address,undefined)
endif()
