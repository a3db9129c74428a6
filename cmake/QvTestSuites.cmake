# Run by each test executable's build (see qv_test in QvTesting.cmake): lists
# its GoogleTest suites and writes one ctest entry per suite into CTEST_FILE.
#   -D EXE=… -D TARGET=… -D CTEST_FILE=… -D XML_DIR=… -D LABELS=…
#   [-D LOCK=resource [-D LOCK_SUITES=a,b]] -D TIMEOUT=seconds
# One process per suite, not per test: each process start costs the
# sanitizers' set-up, and the suites of a file share their fixtures' work.
# Each entry writes GoogleTest's XML report into XML_DIR, from which
# scripts/test.sh names every test that failed or skipped.
cmake_minimum_required(VERSION 3.25)

execute_process(
  COMMAND "${EXE}" --gtest_list_tests
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE result
  TIMEOUT 120)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${result}):\n${listing}\n${errors}")
endif()

string(REPLACE "," ";" locked_suites "${LOCK_SUITES}")
string(REPLACE "\n" ";" lines "${listing}")
set(script "")
set(count 0)
foreach(line IN LISTS lines)
  # Suite lines start in the first column: "Suite." or "Prefix/Suite.  # TypeParam = …".
  if(line MATCHES "^[A-Za-z_]" AND NOT line MATCHES "gtest_main")
    string(REGEX REPLACE "\\.( *#.*)?$" "" suite "${line}")
    string(REPLACE "/" "-" file "${suite}")
    set(name "${TARGET}/${suite}")
    string(APPEND script
      "add_test([==[${name}]==] \"${EXE}\" [==[--gtest_filter=${suite}.*]==] "
      "[==[--gtest_output=xml:${XML_DIR}/${file}.xml]==])\n"
      "set_tests_properties([==[${name}]==] PROPERTIES LABELS \"${LABELS}\" TIMEOUT ${TIMEOUT}")
    if(LOCK AND (NOT LOCK_SUITES OR suite IN_LIST locked_suites))
      string(APPEND script " RESOURCE_LOCK \"${LOCK}\"")
    endif()
    string(APPEND script ")\n")
    math(EXPR count "${count} + 1")
  endif()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "${EXE} lists no test suites")
endif()
file(WRITE "${CTEST_FILE}" "${script}")
