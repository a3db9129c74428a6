# Run by each test executable's build (see qv_test in QvTesting.cmake): lists
# its GoogleTest suites and writes ctest entries for them into CTEST_FILE.
#   -D EXE=… -D TARGET=… -D CTEST_FILE=… -D XML_DIR=… -D LABELS=…
#   [-D LOCK=resource [-D LOCK_SUITES=a,b] [-D LANES=n] [-D LOADS_CORES=Suite.Test,…]]
#   -D TIMEOUT=seconds -D GROUP=n [-D GROUP_SECONDS=n] [-D COSTS=Suite=seconds,…] [-D SPLIT=a,b]
#   [-D SETSID=path] [-D EXCLUDE=regex] [-D ONLY=regex]
# One process per GROUP suites that follow each other, not per test: each
# process start costs the sanitizers' set-up and the loading of every
# library (up to 1.5 s of CPU for a UI test executable), and the suites of a
# file share their fixtures' work. A group runs its suites in the order of
# the executable; suites that take LOCK form groups of their own, and a
# group ends before a suite whose measured seconds (COSTS) would take it
# past GROUP_SECONDS: a long suite is not made longer by its neighbours. An
# entry is named <target>/<suite>, or <target>/<first>..<last> for a group.
# Each test of a SPLIT suite is an entry of its own, <target>/<suite>.<test>:
# long cases that do not depend on each other, which one process would run
# in turn while cores are idle.
# An entry's COST is the sum of its suites' measured seconds (COSTS; one
# not listed counts 0, a split suite's seconds are shared by its tests), so
# that on a clean tree, which has no timings of its own yet, ctest starts the
# long entries first instead of in the order they are listed. Locked entries
# start before all others (1000 more): they form a chain that would
# otherwise begin late and end the run alone; the longest first keeps the
# lanes even. With LANES above one, up to LANES of them run at once (ctest
# resource "realtime", one slot each) and each locked suite is an entry of
# its own, so the lanes share the chain.
# Tests matching LOADS_CORES put a load on every core themselves
# (stress-ng): they leave their suites' entries for one entry of their own,
# <target>/AllCoresBusy, which holds every lane and costs less than any
# other locked entry, so it runs once the rest of the chain has ended, when
# the run's other tests have mostly ended too, and no other real-time run
# shares the machine with it.
# Each entry writes GoogleTest's XML report into XML_DIR, from which
# scripts/test.sh names every test that failed or skipped.
# Suites whose names match EXCLUDE, or do not match ONLY, get no entry here
# (an executable whose other suites ctest lists in another way).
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
if(NOT LANES OR LANES LESS 1)
  set(LANES 1)
endif()

set(launcher "")
if(SETSID)
  set(launcher "\"${SETSID}\" --wait ")
endif()

string(REPLACE "," ";" locked_suites "${LOCK_SUITES}")
string(REPLACE "," ";" split_suites "${SPLIT}")
string(REPLACE "," ";" loaders "${LOADS_CORES}")
if(loaders AND NOT LOCK)
  message(FATAL_ERROR "${TARGET}: LOADS_CORES needs a LOCK")
endif()

# The suites in the executable's order, and each suite's tests
# (tests_<index>): suite lines start in the first column, "Suite." or
# "Prefix/Suite.  # TypeParam = …", their tests follow indented.
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
set(suite_count 0)
foreach(line IN LISTS lines)
  if(line MATCHES "^[A-Za-z_]" AND NOT line MATCHES "gtest_main")
    string(REGEX REPLACE "\\.( *#.*)?$" "" suite "${line}")
    list(APPEND suites "${suite}")
    math(EXPR suite_count "${suite_count} + 1")
    set(tests_${suite_count} "")
  elseif(line MATCHES "^  [^ ]" AND suite_count GREATER 0)
    string(REGEX REPLACE "^  ([^ ]+).*$" "\\1" test "${line}")
    list(APPEND tests_${suite_count} "${test}")
  endif()
endforeach()

# Measured seconds per suite; a suite named there must exist, so that a
# renamed suite does not silently lose its place in the order.
string(REPLACE "," ";" cost_pairs "${COSTS}")
foreach(pair IN LISTS cost_pairs)
  if(NOT pair MATCHES "^(.+)=([0-9]+)$")
    message(FATAL_ERROR "${TARGET}: COSTS entry \"${pair}\" is not Suite=seconds")
  endif()
  if(NOT CMAKE_MATCH_1 IN_LIST suites)
    message(FATAL_ERROR "${TARGET}: COSTS names ${CMAKE_MATCH_1}, which ${EXE} does not have")
  endif()
  set(cost_of_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
endforeach()

# Suites holding a test that loads every core, and the negative filter that
# keeps those tests out of their suites' entries.
set(loader_suites "")
foreach(pattern IN LISTS loaders)
  string(REGEX REPLACE "\\..*$" "" suite "${pattern}")
  if(NOT suite IN_LIST suites)
    message(FATAL_ERROR "${TARGET}: LOADS_CORES names ${suite}, which ${EXE} does not have")
  endif()
  list(APPEND loader_suites "${suite}")
endforeach()
list(JOIN loaders ":" loader_filter)

set(script "")
set(count 0)

# Writes one entry: `name`, its gtest `filter`, locked or not, its COST.
macro(add_entry name filter locked cost)
  string(REPLACE "/" "-" file "${name}")
  string(APPEND script
    "add_test([==[${TARGET}/${name}]==] ${launcher}\"${EXE}\" [==[--gtest_filter=${filter}]==] "
    "[==[--gtest_output=xml:${XML_DIR}/${file}.xml]==])\n"
    "set_tests_properties([==[${TARGET}/${name}]==] PROPERTIES LABELS \"${LABELS}\" TIMEOUT ${TIMEOUT}")
  if(${locked} AND LANES GREATER 1)
    string(APPEND script " RESOURCE_GROUPS realtime:1")
  elseif(${locked})
    string(APPEND script " RESOURCE_LOCK \"${LOCK}\"")
  endif()
  set(entry_cost ${cost})
  if(${locked})
    math(EXPR entry_cost "1000 + ${cost}")
  endif()
  string(APPEND script " COST ${entry_cost})\n")
  math(EXPR count "${count} + 1")
endmacro()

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
    set(group_has_loader FALSE)
    foreach(member IN LISTS group)
      if(member IN_LIST loader_suites)
        set(group_has_loader TRUE)
      endif()
    endforeach()
    if(group_has_loader)
      string(APPEND filter "-${loader_filter}")
    endif()
    add_entry("${name}" "${filter}" group_locked ${group_cost})
  endif()
  set(group "")
  set(group_cost 0)
endmacro()

set(group "")
set(group_cost 0)
set(group_locked FALSE)
set(index 0)
foreach(suite IN LISTS suites)
  math(EXPR index "${index} + 1")
  if(EXCLUDE AND suite MATCHES "${EXCLUDE}")
    continue()
  endif()
  if(ONLY AND NOT suite MATCHES "${ONLY}")
    continue()
  endif()
  set(locked FALSE)
  if(LOCK AND (NOT LOCK_SUITES OR suite IN_LIST locked_suites))
    set(locked TRUE)
  endif()
  set(cost 0)
  if(DEFINED cost_of_${suite})
    set(cost ${cost_of_${suite}})
  endif()
  if(suite IN_LIST split_suites)
    flush_group()
    list(LENGTH tests_${index} test_count)
    math(EXPR test_cost "${cost} / ${test_count}")
    foreach(test IN LISTS tests_${index})
      add_entry("${suite}.${test}" "${suite}.${test}" locked ${test_cost})
    endforeach()
    continue()
  endif()
  list(LENGTH group group_size)
  set(limit ${GROUP})
  if(locked AND LANES GREATER 1)
    set(limit 1)
  endif()
  math(EXPR with_suite "${group_cost} + ${cost}")
  if(NOT locked STREQUAL group_locked OR group_size GREATER_EQUAL limit
     OR (GROUP_SECONDS AND group_size GREATER 0 AND with_suite GREATER GROUP_SECONDS))
    flush_group()
  endif()
  set(group_locked ${locked})
  list(APPEND group "${suite}")
  math(EXPR group_cost "${group_cost} + ${cost}")
endforeach()
flush_group()

# The tests that load every core, in turn, holding every lane (or the lock),
# after the rest of the chain: below every other locked entry's COST.
if(loaders)
  string(APPEND script
    "add_test([==[${TARGET}/AllCoresBusy]==] ${launcher}\"${EXE}\" [==[--gtest_filter=${loader_filter}]==] "
    "[==[--gtest_output=xml:${XML_DIR}/AllCoresBusy.xml]==])\n"
    "set_tests_properties([==[${TARGET}/AllCoresBusy]==] PROPERTIES LABELS \"${LABELS}\" TIMEOUT ${TIMEOUT}")
  if(LANES GREATER 1)
    string(APPEND script " RESOURCE_GROUPS realtime:${LANES}")
  else()
    string(APPEND script " RESOURCE_LOCK \"${LOCK}\"")
  endif()
  string(APPEND script " COST 999)\n")
  math(EXPR count "${count} + 1")
endif()

if(count EQUAL 0)
  message(FATAL_ERROR "${EXE} lists no test suites")
endif()
file(WRITE "${CTEST_FILE}" "${script}")
