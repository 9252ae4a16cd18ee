# Helpers shared by every folder's CMakeLists.
#
# Every test carries one tier label, so a developer runs the part that fits the moment:
#   unit    native tests of the portable core under the sanitizers (ctest -L unit: the fast tier)
#   server  kavd's tests: its core, a PostgreSQL cluster, the real program on loopback
#   fuzz    libFuzzer targets, each replaying its corpus and then running for a bounded time
#   wine    Windows tests in-process under Wine: classes, dialogs, the libraries' exports
#   e2e     the real programs end to end: KAV.exe driven from outside, kavd, test hosts

# A test program: GoogleTest under Wine in the Windows build, natively under sanitizers otherwise.
# Its tier is `unit` natively and `wine` under Windows unless LABELS says otherwise.
# kav_test(NAME name SOURCES ... LIBS ... [LABELS ...])
function(kav_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} kav_proto GTest::gtest GTest::gtest_main)
  if(KAV_WIN)
    target_link_libraries(${T_NAME} PRIVATE ws2_32)
  endif()
  add_test(NAME ${T_NAME} COMMAND ${T_NAME} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT})
  if(NOT T_LABELS)
    if(KAV_WIN)
      set(T_LABELS wine)
    else()
      set(T_LABELS unit)
    endif()
  endif()
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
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
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS} kav_proto)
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

# A program's build number as a source of its own, so that two builds of one program (the
# update tests install a newer one) share every other object. The source also carries the
# build as a tag in the program's bytes (proto/patch/buildtag.h), which kavd reads from a
# release and the patcher from the installed KAV.exe.
# kav_build_number(target HEADER h FUNCTION f TYPE t VALUE v [INCLUDES ...]) sets
# KAV_BUILD_NUMBER_SOURCE to a source defining `t f()` (declared in h) returning v.
function(kav_build_number target)
  cmake_parse_arguments(B "" "HEADER;FUNCTION;TYPE;VALUE" "INCLUDES" ${ARGN})
  set(includes "#include \"${B_HEADER}\"\n#include \"proto/patch/buildtag.h\"\n")
  foreach(h ${B_INCLUDES})
    string(APPEND includes "#include \"${h}\"\n")
  endforeach()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_build_number.cpp)
  file(CONFIGURE OUTPUT ${out} CONTENT
       "// Made by the build: the build number of ${target}.\n${includes}\n${B_TYPE} ${B_FUNCTION}() { return ${B_VALUE}; }\n\nextern const patchwire::BuildTag kKavBuildTag;\n__attribute__((used)) const patchwire::BuildTag kKavBuildTag = patchwire::MakeBuildTag(static_cast<uint32_t>(${B_VALUE}));\n")
  set(KAV_BUILD_NUMBER_SOURCE ${out} PARENT_SCOPE)
endfunction()

# An end-to-end script of the Windows build (Python, under client/e2e's helpers). What it stands
# on is named once here: the Windows programs' folder, the native build's kavd and q2fake beside
# this build, and the Wine prefix every test host copies.
# kav_e2e_test(NAME name SCRIPT path ARGS ... [SERIAL] [TIMEOUT s]); in ARGS, BIN, KAVD, PREFIX,
# Q2FAKE and NATIVE_BIN stand for those.
function(kav_e2e_test)
  cmake_parse_arguments(E "SERIAL" "NAME;SCRIPT;TIMEOUT" "ARGS" ${ARGN})
  find_package(Python3 COMPONENTS Interpreter)
  get_filename_component(root ${CMAKE_BINARY_DIR} DIRECTORY)
  set(BIN ${CMAKE_BINARY_DIR}/bin)
  set(NATIVE_BIN ${root}/native/bin)
  set(KAVD ${NATIVE_BIN}/kavd)
  set(Q2FAKE ${NATIVE_BIN}/q2fake)
  set(PREFIX ${root}/wineprefix)
  set(args)
  foreach(a ${E_ARGS})
    if(a MATCHES "^(BIN|KAVD|PREFIX|Q2FAKE|NATIVE_BIN)$")
      list(APPEND args ${${a}})
    else()
      list(APPEND args ${a})
    endif()
  endforeach()
  add_test(NAME ${E_NAME} COMMAND ${Python3_EXECUTABLE} ${E_SCRIPT} ${args})
  if(NOT E_TIMEOUT)
    set(E_TIMEOUT 900)
  endif()
  set_tests_properties(${E_NAME} PROPERTIES TIMEOUT ${E_TIMEOUT} LABELS e2e)
  if(E_SERIAL)
    set_tests_properties(${E_NAME} PROPERTIES RUN_SERIAL TRUE)
  endif()
endfunction()
