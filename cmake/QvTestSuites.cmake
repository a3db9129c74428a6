# Run by each test executable's build (see qv_test in QvTesting.cmake): lists
# its GoogleTest suites and writes ctest entries for them into CTEST_FILE.
#   -D EXE=… -D TARGET=… -D CTEST_FILE=… -D XML_DIR=… -D LABELS=…
#   [-D LOCK=resource [-D LOCK_SUITES=a,b] [-D LANES=n]] -D TIMEOUT=seconds -D GROUP=n
#   [-D SETSID=path] [-D EXCLUDE=regex]
# One process per GROUP suites that follow each other, not per test: each
# process start costs the sanitizers' set-up and the loading of every
# library (up to 1.5 s of CPU for a UI test executable), and the suites of a
# file share their fixtures' work. A group runs its suites in the order of
# the executable; suites that take LOCK form groups of their own. An entry
# is named <target>/<suite>, or <target>/<first>..<last> for a group.
# Locked entries start before the others (COST): they form a chain that
# would otherwise begin late and end the run alone. With LANES above one, up
# to LANES of them run at once (ctest resource "realtime", one slot each) and
# each locked suite is an entry of its own, so the lanes share the chain.
# Each entry writes GoogleTest's XML report into XML_DIR, from which
# scripts/test.sh names every test that failed or skipped.
# Suites whose names match EXCLUDE get no entry here (an executable whose
# other suites ctest lists in another way).
# With SETSID each entry runs in a session of its own: where the kernel
# groups scheduling by session (autogroup, on by default in Debian), tests
# then share the CPU as tests, and the lowest-priority threads of a test
# (the analyses' and bounce meters' workers, at nice 19) compete only with
# that test's own threads. Beside a busy test in the same session they got
# almost no CPU: one bounce suite took 520 s instead of 4.5 s.
cmake_minimum_required(VERSION 3.25)

# Generous: scripts/test.sh may build at the lowest priority beside busy tests.
execute_process(
  COMMAND "${EXE}" --gtest_list_tests
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE result
  TIMEOUT 600)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${result}):\n${listing}\n${errors}")
endif()
if(NOT GROUP OR GROUP LESS 1)
  set(GROUP 1)
endif()

set(launcher "")
if(SETSID)
  set(launcher "\"${SETSID}\" --wait ")
endif()

string(REPLACE "," ";" locked_suites "${LOCK_SUITES}")
string(REPLACE "\n" ";" lines "${listing}")
set(script "")
set(count 0)

# Writes the entry of the suites in `group` (locked when `group_locked`).
macro(flush_group)
  list(LENGTH group group_size)
  if(group_size GREATER 0)
    list(GET group 0 first)
    set(name "${first}")
    if(group_size GREATER 1)
      list(GET group -1 last)
      set(name "${first}..${last}")
    endif()
    list(TRANSFORM group APPEND ".*" OUTPUT_VARIABLE filters)
    list(JOIN filters ":" filter)
    string(REPLACE "/" "-" file "${name}")
    string(APPEND script
      "add_test([==[${TARGET}/${name}]==] ${launcher}\"${EXE}\" [==[--gtest_filter=${filter}]==] "
      "[==[--gtest_output=xml:${XML_DIR}/${file}.xml]==])\n"
      "set_tests_properties([==[${TARGET}/${name}]==] PROPERTIES LABELS \"${LABELS}\" TIMEOUT ${TIMEOUT}")
    if(group_locked AND LANES GREATER 1)
      string(APPEND script " RESOURCE_GROUPS realtime:1 COST 1000")
    elseif(group_locked)
      string(APPEND script " RESOURCE_LOCK \"${LOCK}\" COST 1000")
    endif()
    string(APPEND script ")\n")
    math(EXPR count "${count} + 1")
  endif()
  set(group "")
endmacro()

set(group "")
set(group_locked FALSE)
foreach(line IN LISTS lines)
  # Suite lines start in the first column: "Suite." or "Prefix/Suite.  # TypeParam = …".
  if(line MATCHES "^[A-Za-z_]" AND NOT line MATCHES "gtest_main")
    string(REGEX REPLACE "\\.( *#.*)?$" "" suite "${line}")
    if(EXCLUDE AND suite MATCHES "${EXCLUDE}")
      continue()
    endif()
    set(locked FALSE)
    if(LOCK AND (NOT LOCK_SUITES OR suite IN_LIST locked_suites))
      set(locked TRUE)
    endif()
    list(LENGTH group group_size)
    set(limit ${GROUP})
    if(locked AND LANES GREATER 1)
      set(limit 1)
    endif()
    if(NOT locked STREQUAL group_locked OR group_size GREATER_EQUAL limit)
      flush_group()
    endif()
    set(group_locked ${locked})
    list(APPEND group "${suite}")
  endif()
endforeach()
flush_group()
if(count EQUAL 0)
  message(FATAL_ERROR "${EXE} lists no test suites")
endif()
file(WRITE "${CTEST_FILE}" "${script}")
