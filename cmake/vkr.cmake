# Build helpers shared by every folder: deliverables with export tables, tests, the sanitizer subset.

include_guard(GLOBAL)

set(VKR_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})
# Resource embedding lives in its own file once the resource compiler exists.
include(${VKR_CMAKE_DIR}/resources.cmake OPTIONAL)

# vkr_deliverable(NAME KIND SHARED|PROGRAM SOURCES ... [EXPORTS exports.def] [RESOURCES name.rc]
#                 [RESOURCE_INCLUDES ...] [RESOURCE_DEPENDS ...] [LIBS ...] [DEFINES ...] [INCLUDES ...])
# A SHARED deliverable shows only the names of its export file; the ordinal table built from the same
# file is what GetProcAddress consults for names and ordinals alike.
function(vkr_deliverable NAME)
  cmake_parse_arguments(D "" "KIND;EXPORTS;RESOURCES"
                        "SOURCES;LIBS;DEFINES;INCLUDES;RESOURCE_INCLUDES;RESOURCE_DEPENDS" ${ARGN})
  if(D_KIND STREQUAL "SHARED")
    add_library(${NAME} SHARED ${D_SOURCES})
    set_target_properties(${NAME} PROPERTIES PREFIX "" OUTPUT_NAME ${NAME}
      CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  elseif(D_KIND STREQUAL "PROGRAM")
    add_executable(${NAME} ${D_SOURCES})
    set_target_properties(${NAME} PROPERTIES OUTPUT_NAME ${NAME})
  else()
    message(FATAL_ERROR "vkr_deliverable(${NAME}): KIND must be SHARED or PROGRAM")
  endif()
  target_link_libraries(${NAME} PRIVATE platform ${D_LIBS})
  if(D_DEFINES)
    target_compile_definitions(${NAME} PRIVATE ${D_DEFINES})
  endif()
  if(D_INCLUDES)
    target_include_directories(${NAME} PRIVATE ${D_INCLUDES})
  endif()

  set(gen ${CMAKE_CURRENT_BINARY_DIR}/${NAME}.gen)
  if(D_EXPORTS)
    get_filename_component(def ${D_EXPORTS} ABSOLUTE)
    set(table ${gen}/exports_table.cpp)
    set(vscript ${gen}/exports.map)
    add_custom_command(OUTPUT ${table} ${vscript}
      COMMAND ${CMAKE_COMMAND} -DDEF=${def} -DTABLE=${table} -DVSCRIPT=${vscript} -DMODULE=${NAME}
              -P ${VKR_CMAKE_DIR}/exports.cmake
      DEPENDS ${def} ${VKR_CMAKE_DIR}/exports.cmake
      COMMENT "Export table of ${NAME}")
    target_sources(${NAME} PRIVATE ${table})
    target_link_options(${NAME} PRIVATE "-Wl,--version-script=${vscript}")
    set_property(TARGET ${NAME} APPEND PROPERTY LINK_DEPENDS ${vscript})
  endif()
  if(D_RESOURCES)
    if(NOT COMMAND vkr_embed_resources)
      message(FATAL_ERROR "vkr_deliverable(${NAME}): resources need the resource compiler")
    endif()
    vkr_embed_resources(${NAME} ${D_RESOURCES} INCLUDES ${D_RESOURCE_INCLUDES} DEPENDS ${D_RESOURCE_DEPENDS})
  endif()
  set_property(GLOBAL APPEND PROPERTY VKR_DELIVERABLES ${NAME})
endfunction()

# vkr_test(NAME SOURCES ... [LABELS ...] [LIBS ...] [SANITIZE] [TSAN])
# SANITIZE puts the test into the subset that the asan preset builds and runs, TSAN into the one of the
# tsan preset.
# Every test parses GoogleTest and most the platform's headers, the standard containers and the test
# machine; one precompiled copy of them serves them all. No test mocks: GoogleMock would only make that
# copy larger, and every test loads it whole.
function(vkr_test_pch)
  if(TARGET vkr_test_pch)
    return()
  endif()
  # A program like the tests, so that the header is compiled as position-independent executable code.
  file(WRITE ${CMAKE_BINARY_DIR}/vkr_test_pch.cpp "// precompiled test headers\n")
  add_executable(vkr_test_pch ${CMAKE_BINARY_DIR}/vkr_test_pch.cpp)
  target_link_libraries(vkr_test_pch PRIVATE vkr_testing platform GTest::gtest GTest::gtest_main)
  target_precompile_headers(vkr_test_pch PRIVATE <gtest/gtest.h> <algorithm> <cstring>
                            <filesystem> <fstream> <functional> <string> <thread> <vector> <windows.h>
                            <vkr/robot.h> <vkr/testing/machine.h> <vkr/unicode.h>)
  vkr_test_options(vkr_test_pch)
endfunction()

# vkr_pch(TARGET [HEADER...]): the platform's windows.h and the standard headers most sources of a larger
# library include, parsed once for the whole target instead of once per source.
function(vkr_pch NAME)
  target_precompile_headers(${NAME} PRIVATE <windows.h> <algorithm> <cstdint> <cstring> <memory> <new> <string>
                            <vector> ${ARGN})
endfunction()

# Optimising buys test bodies nothing, their code under test is built optimised in its own targets: -O0
# compiles them a tenth faster than -Og (and at -O1 GCC 12 takes the short-string copies that test bodies
# inline for overruns). Debug information, even line tables, is a tenth of what a test body costs to
# compile and serves no failing test of this build; the sanitizer build keeps lines for its reports.
function(vkr_test_options NAME)
  if(NOT VKR_SANITIZE)
    target_compile_options(${NAME} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-O0 -g0>)
  else()
    # UBSan's checks more than double what a test body costs to compile and would check only the
    # test's own arithmetic: test bodies keep AddressSanitizer, the code under test keeps both.
    target_compile_options(${NAME} PRIVATE -fno-sanitize=undefined)
  endif()
endfunction()

# Sources of the code under test that a test target compiles itself keep UBSan (see vkr_test_options);
# their flags then differ from the test bodies', so they go without the shared header and batches.
function(vkr_test_checked_sources NAME)
  get_target_property(dir ${NAME} SOURCE_DIR)
  get_target_property(sources ${NAME} SOURCES)
  foreach(src IN LISTS sources)
    get_filename_component(path "${src}" ABSOLUTE BASE_DIR "${dir}")
    if(path MATCHES "\\.(cpp|cc|c)$" AND NOT path MATCHES "/tests/|_test\\.cpp$")
      set_source_files_properties("${src}" TARGET_DIRECTORY ${NAME} PROPERTIES
        COMPILE_OPTIONS "-fsanitize=undefined;-fno-sanitize-recover=undefined" SKIP_PRECOMPILE_HEADERS ON SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# The platform's own tests and fuzz targets reach its private headers; nothing else does.
function(vkr_platform_private NAME)
  string(FIND "${CMAKE_CURRENT_SOURCE_DIR}/" "${CMAKE_SOURCE_DIR}/platform/" at)
  if(TARGET platform_private AND at EQUAL 0)
    target_link_libraries(${NAME} PRIVATE platform_private)
  endif()
endfunction()

function(vkr_test NAME)
  cmake_parse_arguments(T "SANITIZE;TSAN" "" "SOURCES;LABELS;LIBS;INCLUDES;DEFINES" ${ARGN})
  add_executable(${NAME} ${T_SOURCES})
  vkr_test_pch()
  target_precompile_headers(${NAME} REUSE_FROM vkr_test_pch)
  vkr_test_options(${NAME})
  target_link_libraries(${NAME} PRIVATE vkr_testing platform GTest::gtest GTest::gtest_main
                        ${T_LIBS})
  vkr_platform_private(${NAME})
  if(T_INCLUDES)
    target_include_directories(${NAME} PRIVATE ${T_INCLUDES})
  endif()
  if(T_DEFINES)
    target_compile_definitions(${NAME} PRIVATE ${T_DEFINES})
  endif()
  target_compile_definitions(${NAME} PRIVATE VKR_OUT_DIR="${VKR_OUT}"
                             VKR_SOURCE_DIR="${CMAKE_SOURCE_DIR}" VKR_TEST_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
  set(labels ${T_LABELS})
  if(T_SANITIZE)
    list(APPEND labels sanitize)
    set_property(GLOBAL APPEND PROPERTY VKR_SANITIZE_TESTS ${NAME})
  endif()
  if(T_TSAN)
    list(APPEND labels tsan)
    set_property(GLOBAL APPEND PROPERTY VKR_TSAN_TESTS ${NAME})
  endif()
  # Test discovery flattens list-valued properties, so the labels travel as one word
  # ("platform-sanitize"); ctest -L takes a regular expression and still finds each part.
  list(JOIN labels "-" labels)
  # The machines the tests set up with vkctl are copied from one set up the same way before.
  gtest_discover_tests(${NAME} TEST_PREFIX "${NAME}." DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS "${labels}" ENVIRONMENT "VKR_SETUP_CACHE=${CMAKE_BINARY_DIR}/setup-cache")
endfunction()

# vkr_fuzz_target(NAME SOURCES ... [CORE object-library] [CORE_LIBS static-library...] [LIBS ...]
#                 [INCLUDES ...] [DEFINES ...] [ARGS ...])
# A fuzz entry point (LLVMFuzzerTestOneInput) over a parser's own sources. With clang it is a libFuzzer
# program, compiling the sources of CORE and CORE_LIBS again with the fuzzer's coverage; in a sanitizer
# build without clang the same entry runs under a seeded mutation driver, on the objects CORE and
# CORE_LIBS are already compiled to under the same checks. In a
# sanitizer build ctest runs each target for its shares of one budget of wall time: VKR_FUZZ_BUDGET seconds
# for all of them together on VKR_FUZZ_JOBS cores, so adding a target shortens the others instead of
# lengthening the run; VKR_FUZZ_WEIGHTS gives the slow targets more shares. VKR_FUZZ_SECONDS, when above
# zero, fixes the time per target instead.
set(VKR_FUZZ_SECONDS 0 CACHE STRING "Seconds ctest runs each fuzz target in a sanitizer build (0: from the budget)")
set(VKR_FUZZ_BUDGET 200 CACHE STRING "Wall seconds all fuzz targets together take in a sanitizer build")
set(VKR_FUZZ_JOBS 2 CACHE STRING "Cores the sanitizer tests run on, for the fuzz budget")
# Shares of the budget above one, for the targets whose inputs take long: each input of these reads a
# firmware file, drives the emulator's device or reads a language file, so an even share gave them a few
# hundred inputs where the others see tens of thousands. A target not named here has weight 1.
set(VKR_FUZZ_WEIGHTS fuzz_rcx_file=6 fuzz_printer_sim_device=3 fuzz_lang_section=3 printface_transfer_fuzz=4)
# The mutation driver, compiled once for every target.
if(VKR_SANITIZE AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND NOT TARGET vkr_fuzz_driver)
  add_library(vkr_fuzz_driver OBJECT ${VKR_CMAKE_DIR}/fuzz_driver.cpp)
endif()
function(vkr_fuzz_target NAME)
  cmake_parse_arguments(F "" "CORE" "SOURCES;CORE_LIBS;LIBS;INCLUDES;DEFINES;ARGS" ${ARGN})
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    if(F_CORE)
      list(APPEND F_SOURCES $<TARGET_PROPERTY:${F_CORE},SOURCES>)
    endif()
    foreach(lib IN LISTS F_CORE_LIBS)
      get_target_property(sources ${lib} SOURCES)
      get_target_property(dir ${lib} SOURCE_DIR)
      list(TRANSFORM sources PREPEND ${dir}/ REGEX "^[^/$]")
      list(APPEND F_SOURCES ${sources})
      get_target_property(libs ${lib} LINK_LIBRARIES)
      if(libs)
        list(APPEND F_LIBS ${libs})
      endif()
      list(APPEND F_INCLUDES $<TARGET_PROPERTY:${lib},INCLUDE_DIRECTORIES>)
    endforeach()
    add_executable(${NAME} ${F_SOURCES})
    target_compile_options(${NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
  elseif(VKR_SANITIZE)
    if(F_CORE)
      list(APPEND F_SOURCES $<TARGET_OBJECTS:${F_CORE}>)
    endif()
    add_executable(${NAME} ${F_SOURCES} $<TARGET_OBJECTS:vkr_fuzz_driver>)
    list(APPEND F_LIBS ${F_CORE_LIBS})
  else()
    return()
  endif()
  target_link_libraries(${NAME} PRIVATE platform ${F_LIBS})
  vkr_platform_private(${NAME})
  if(F_INCLUDES)
    target_include_directories(${NAME} PRIVATE ${F_INCLUDES})
  endif()
  if(F_DEFINES)
    target_compile_definitions(${NAME} PRIVATE ${F_DEFINES})
  endif()
  if(VKR_SANITIZE)
    # The test is added once every target is known (vkr_finish), when the time per target is known.
    set_property(GLOBAL APPEND PROPERTY VKR_FUZZ_TARGETS ${NAME})
    set_property(GLOBAL PROPERTY VKR_FUZZ_ARGS_${NAME} ${F_ARGS})
    set_property(GLOBAL APPEND PROPERTY VKR_SANITIZE_TESTS ${NAME})
  endif()
endfunction()

function(vkr_add_fuzz_tests)
  get_property(targets GLOBAL PROPERTY VKR_FUZZ_TARGETS)
  list(LENGTH targets count)
  if(count EQUAL 0)
    return()
  endif()
  # Each target's weight, and all of them together.
  set(shares 0)
  foreach(name IN LISTS targets)
    set(weight_${name} 1)
    foreach(entry IN LISTS VKR_FUZZ_WEIGHTS)
      if(entry MATCHES "^${name}=([0-9]+)$")
        set(weight_${name} ${CMAKE_MATCH_1})
      endif()
    endforeach()
    math(EXPR shares "${shares} + ${weight_${name}}")
  endforeach()
  foreach(name IN LISTS targets)
    if(VKR_FUZZ_SECONDS GREATER 0)
      set(seconds ${VKR_FUZZ_SECONDS})
    else()
      # Many cores would give each share minutes; a minute a share is as long as any run has been.
      math(EXPR seconds "${VKR_FUZZ_BUDGET} * ${VKR_FUZZ_JOBS} * ${weight_${name}} / ${shares}")
      math(EXPR most "60 * ${weight_${name}}")
      if(seconds GREATER most)
        set(seconds ${most})
      elseif(seconds LESS 5)
        set(seconds 5)
      endif()
    endif()
    if(weight_${name} GREATER 1)
      message(STATUS "Fuzzing: ${name} ${seconds} s (weight ${weight_${name}})")
    else()
      set(plain ${seconds})
    endif()
    math(EXPR limit "${seconds} * 3 + 60")
    get_property(args GLOBAL PROPERTY VKR_FUZZ_ARGS_${name})
    add_test(NAME fuzz.${name} COMMAND ${name} -max_total_time=${seconds} ${args})
    # The longest start first: a weighted target started last would run on after all the others ended.
    set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz-sanitize TIMEOUT ${limit} COST ${seconds})
  endforeach()
  message(STATUS "Fuzzing: ${count} targets in ${shares} shares, ${plain} s for a target of weight 1")
endfunction()

# Targets whose sources share names in their anonymous namespaces are built a source at a time; so are the
# firmware and network update libraries, whose programs take from them only the objects they need: units
# would bring in the firmware sessions, and with them the hook a session sets on the USB search.
set(VKR_NO_UNITY bandwriter_core job_colour job_correction job_correction_sampling job_imaging job_imaging_tests
    job_objs job_output_tests job_preview_tests job_render_tests vkctl vkrgraph_core iracstage_job_tests
    platform_gdi_tests print_bench vkr_firmware vkr_netupdate)

function(vkr_finish)
  foreach(target IN LISTS VKR_NO_UNITY)
    if(TARGET ${target})
      set_target_properties(${target} PROPERTIES UNITY_BUILD OFF)
    endif()
  endforeach()
  vkr_add_fuzz_tests()
  get_property(tests GLOBAL PROPERTY VKR_SANITIZE_TESTS)
  if(VKR_SANITIZE)
    foreach(test IN LISTS tests)
      vkr_test_checked_sources(${test})
    endforeach()
  endif()
  add_custom_target(vkr_sanitize)
  if(tests)
    add_dependencies(vkr_sanitize ${tests})
  endif()
  get_property(tests GLOBAL PROPERTY VKR_TSAN_TESTS)
  add_custom_target(vkr_tsan)
  if(tests)
    add_dependencies(vkr_tsan ${tests})
  endif()
endfunction()

# vkr_benchmark(NAME SOURCES ... [LIBS ...]): a Google Benchmark program, built with everything but
# not run by the tests.
function(vkr_benchmark NAME)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS;INCLUDES" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${NAME} ${B_SOURCES})
  target_link_libraries(${NAME} PRIVATE platform benchmark::benchmark benchmark::benchmark_main ${B_LIBS})
  if(B_INCLUDES)
    target_include_directories(${NAME} PRIVATE ${B_INCLUDES})
  endif()
endfunction()
