include(GoogleTest)
find_package(GTest REQUIRED)

# Lock-free code also runs under ThreadSanitizer: the tsan preset sets
# QV_SANITIZE=thread and builds only the tests marked TSAN.
if(QV_SANITIZE STREQUAL "thread")
  set(QV_TSAN_BUILD ON)
else()
  set(QV_TSAN_BUILD OFF)
endif()

# Test suites per ctest entry, i.e. per test process (1: one per suite).
set(QV_TEST_GROUP 6 CACHE STRING "GoogleTest suites run by one ctest entry")
# A group of suites ends before one whose measured seconds (qv_test's COSTS)
# would take it past this: the longest entries are single long suites.
set(QV_TEST_GROUP_SECONDS 30 CACHE STRING "measured seconds above which a group of suites ends")
# Real-time end-to-end runs (lock "qvtool-show") at once. One keeps them in
# turn, which a small machine needs; on a large one they were a chain of five
# minutes beside idle cores. Above one, ctest needs the resource file that
# scripts/test.sh writes (type "realtime" with this many slots).
set(QV_REALTIME_LANES 1 CACHE STRING "real-time end-to-end test entries run at once")
# Each ctest entry runs in a session of its own (see QvTestSuites.cmake).
find_program(QV_SETSID setsid)
if(NOT QV_SETSID)
  set(QV_SETSID "")
endif()

# qv_test(<name> SOURCES ... [LIBS ...] [TSAN | TSAN_ONLY]
#         [LOCK resource [LOCK_SUITES suite ...] [LOADS_CORES Suite.Test ...]]
#         [COSTS suite seconds ...] [SPLIT suite ...] [LABEL name])
# One GoogleTest executable. Prefer adding sources to the folder's existing
# test executable over a new one: each executable costs a link and a
# listing at build time. TSAN also builds it in the ThreadSanitizer build,
# TSAN_ONLY only there (for a target that re-runs sources of another one).
# ctest gets one entry per QV_TEST_GROUP suites, named <target>/<suite> or
# <target>/<first>..<last> (see QvTestSuites.cmake). Entries sharing a LOCK
# never run at the same time: real-time end-to-end runs (the show harness,
# recordings from a private PulseAudio server) that a loaded machine would
# make miss their deadlines. The lock "qvtool-show" admits
# QV_REALTIME_LANES of them at once.
# With LOCK_SUITES only those suites of the target take the lock. LABEL
# replaces the default label "unit". Each label's targets are listed in
# QV_TEST_TARGETS_<label> (tests/CMakeLists.txt makes qv_tests_webkit of them).
# LOADS_CORES names tests (gtest filter patterns) that load every core
# themselves: they run at the end of the locked chain, alone. COSTS gives
# the seconds a suite took in a measured run, so that a clean tree starts
# the long entries first; name the suites that take several seconds. Each
# test of a SPLIT suite is an entry of its own.
function(qv_test name)
  cmake_parse_arguments(ARG "TSAN;TSAN_ONLY" "LOCK;LABEL"
                        "SOURCES;LIBS;LOCK_SUITES;LOADS_CORES;COSTS;SPLIT" ${ARGN})
  if(QV_TSAN_BUILD AND NOT (ARG_TSAN OR ARG_TSAN_ONLY))
    return()
  endif()
  if(NOT QV_TSAN_BUILD AND ARG_TSAN_ONLY)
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
  if(ARG_TSAN OR ARG_TSAN_ONLY)
    set(labels tsan)
  elseif(ARG_LABEL)
    set(labels ${ARG_LABEL})
  endif()
  list(JOIN ARG_LOCK_SUITES "," lock_suites)
  list(JOIN ARG_LOADS_CORES "," loads_cores)
  list(JOIN ARG_SPLIT "," split)
  set(costs "")
  while(ARG_COSTS)
    list(POP_FRONT ARG_COSTS suite seconds)
    list(APPEND costs "${suite}=${seconds}")
  endwhile()
  list(JOIN costs "," costs)
  set(lanes 1)
  if(ARG_LOCK STREQUAL "qvtool-show")
    set(lanes ${QV_REALTIME_LANES})
  endif()
  set(ctest_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake)
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D EXE=$<TARGET_FILE:${name}> -D TARGET=${name}
            -D CTEST_FILE=${ctest_file} -D XML_DIR=${PROJECT_BINARY_DIR}/test-results/${name}
            -D LABELS=${labels} -D LOCK=${ARG_LOCK} -D LOCK_SUITES=${lock_suites} -D LANES=${lanes} -D TIMEOUT=900
            -D LOADS_CORES=${loads_cores} -D COSTS=${costs} -D SPLIT=${split}
            -D GROUP=${QV_TEST_GROUP} -D GROUP_SECONDS=${QV_TEST_GROUP_SECONDS} -D SETSID=${QV_SETSID}
            -P ${PROJECT_SOURCE_DIR}/cmake/QvTestSuites.cmake
    BYPRODUCTS ${ctest_file}
    VERBATIM)
  # An executable that was not built shows up as a failing entry.
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake)
  file(WRITE ${include_file}
    "if(EXISTS \"${ctest_file}\")\n"
    "  include(\"${ctest_file}\")\n"
    "else()\n"
    "  add_test(${name}/NOT_BUILT ${name}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
  set_property(GLOBAL APPEND PROPERTY QV_TEST_TARGETS ${name})
  set_property(GLOBAL APPEND PROPERTY QV_TEST_TARGETS_${labels} ${name})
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
  set_property(GLOBAL APPEND PROPERTY QV_TEST_TARGETS ${name})
  # It runs for its SECONDS: its cost in the order ctest starts entries.
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 300 COST ${ARG_SECONDS})
endfunction()
