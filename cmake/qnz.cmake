# Helpers shared by every component's CMakeLists.txt.

# qnz_add_test(NAME SOURCES a.cpp b.cpp LIBS x y [LABELS l])
# One GoogleTest executable registered with CTest. Tests run side by side,
# each on devices of its own, so no test may rely on another's state.
function(qnz_add_test name)
  if(NOT QNZ_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QNZ_OUT_DIR=${QNZ_OUT_DIR};QNZ_SOURCE_DIR=${CMAKE_SOURCE_DIR};QNZ_TEST_TMP=${CMAKE_BINARY_DIR}/testtmp")
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# qnz_add_fuzzer(NAME SOURCES a.cpp LIBS x CORPUS dir)
# Built only with QNZ_FUZZ (clang). CTest runs each for a bounded time from a fixed seed,
# starting from the committed corpus in a fresh work folder, so a run repeats the same
# inputs. What fails is saved in the build folder (fuzz-artifacts/NAME) and named in the
# test output; a regression input worth keeping is then added to the corpus by hand.
function(qnz_add_fuzzer name)
  if(NOT QNZ_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "CORPUS;SECONDS" "SOURCES;LIBS" ${ARGN})
  if(NOT F_CORPUS OR NOT IS_DIRECTORY "${F_CORPUS}")
    message(FATAL_ERROR "fuzz target ${name}: corpus folder '${F_CORPUS}' does not exist")
  endif()
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzzers)
  if(NOT F_SECONDS)
    set(F_SECONDS 30)
  endif()
  add_test(NAME ${name}
    COMMAND sh ${CMAKE_SOURCE_DIR}/cmake/run_fuzzer.sh ${name} $<TARGET_FILE:${name}> ${F_CORPUS}
      ${CMAKE_BINARY_DIR}/fuzzwork/${name} ${CMAKE_BINARY_DIR}/fuzz-artifacts/${name} ${F_SECONDS})
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 600)
endfunction()

# qnz_add_bench(NAME SOURCES a.cpp LIBS x): a program that prints figures; not a test.
function(qnz_add_bench name)
  if(NOT QNZ_BENCH)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()
