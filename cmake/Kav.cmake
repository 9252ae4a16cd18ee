# Helpers shared by every folder's CMakeLists.

# A test program: GoogleTest under Wine in the Windows build, natively under sanitizers otherwise.
# kav_test(NAME name SOURCES ... LIBS ... [LABELS ...])
function(kav_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  if(KAV_WIN)
    target_link_libraries(${T_NAME} PRIVATE ws2_32)
  endif()
  add_test(NAME ${T_NAME} COMMAND ${T_NAME} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# A libFuzzer target over one parser. Its corpus folder is replayed and the fuzzer runs for a bounded time.
# kav_fuzzer(NAME name SOURCES ... CORPUS dir [SECONDS n])
function(kav_fuzzer)
  cmake_parse_arguments(F "" "NAME;CORPUS;SECONDS" "SOURCES;LIBS" ${ARGN})
  if(NOT KAV_FUZZ)
    return()
  endif()
  if(NOT F_SECONDS)
    set(F_SECONDS 20)
  endif()
  add_executable(${F_NAME} ${F_SOURCES})
  target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  set(work ${CMAKE_BINARY_DIR}/fuzz/${F_NAME})
  add_test(NAME ${F_NAME}
           COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
                   sh -c "mkdir -p '${work}' && exec '$<TARGET_FILE:${F_NAME}>' -max_total_time=${F_SECONDS} -max_len=4096 -print_final_stats=0 -artifact_prefix='${work}/' '${work}' '${F_CORPUS}'")
  set_tests_properties(${F_NAME} PROPERTIES TIMEOUT 300 LABELS fuzz)
endfunction()

# The portable core of the calling folder, picked by name: every .cpp that is not Win32-only
# (`_win`), a test or a fuzz target. The native build compiles it, which proves it portable.
function(kav_core_sources out)
  file(GLOB all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER all EXCLUDE REGEX "(_win|_test|_fuzz)\\.cpp$|/fuzz_[^/]*\\.cpp$")
  set(${out} ${all} PARENT_SCOPE)
endfunction()
