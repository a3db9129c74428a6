include(GoogleTest)
find_package(GTest REQUIRED)

# Lock-free code also runs under ThreadSanitizer: the tsan preset sets
# QV_SANITIZE=thread and builds only the tests marked TSAN.
if(QV_SANITIZE STREQUAL "thread")
  set(QV_TSAN_BUILD ON)
else()
  set(QV_TSAN_BUILD OFF)
endif()

# qv_test(<name> SOURCES ... [LIBS ...] [TSAN] [LOCK resource] [LABEL name])
# Tests sharing a LOCK never run at the same time (real-time end-to-end runs
# that a loaded machine would make miss their deadlines). LABEL replaces the
# default label "unit" (one label: gtest_discover_tests cannot pass a list).
function(qv_test name)
  cmake_parse_arguments(ARG "TSAN" "LOCK;LABEL" "SOURCES;LIBS" ${ARGN})
  if(QV_TSAN_BUILD AND NOT ARG_TSAN)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(${name} PRIVATE ${QV_WARNINGS})
  target_compile_definitions(${name} PRIVATE
    QV_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    QV_BINARY_DIR="${PROJECT_BINARY_DIR}")
  set(labels unit)
  if(ARG_TSAN)
    set(labels tsan)
  elseif(ARG_LABEL)
    set(labels ${ARG_LABEL})
  endif()
  set(properties LABELS "${labels}")
  if(ARG_LOCK)
    list(APPEND properties RESOURCE_LOCK ${ARG_LOCK})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()

# qv_fuzz(<name> SOURCES ... LIBS ... [SECONDS n] [CORPUS dir])
# A target with an LLVMFuzzerTestOneInput entry. Built against our own
# random-input driver, so it runs under the dev preset's ASan+UBSan with g++;
# each run is bounded in time and input size.
function(qv_fuzz name)
  cmake_parse_arguments(ARG "" "SECONDS;CORPUS" "SOURCES;LIBS" ${ARGN})
  if(QV_TSAN_BUILD)
    return()
  endif()
  if(NOT ARG_SECONDS)
    set(ARG_SECONDS 10)
  endif()
  add_executable(${name} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/tests/fuzz/driver.cpp)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(${name} PRIVATE ${QV_WARNINGS})
  set(corpus "")
  if(ARG_CORPUS)
    set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_CORPUS})
  endif()
  add_test(NAME ${name} COMMAND ${name} --seconds=${ARG_SECONDS} ${corpus})
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 300)
endfunction()
