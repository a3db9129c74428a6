# Warnings and sanitizers for our own targets. Warnings are errors and stay
# PRIVATE so that they never leak onto dependents or third-party code.
# g++ 12 at -O2 falsely reports a new/delete mismatch on Asio coroutine
# frames; real mismatches are still caught at run time by ASan.
set(QV_WARNINGS -Wall -Wextra -Wpedantic -Werror -Wno-mismatched-new-delete)
# The tsan preset compiles at -O1 (CMakePresets.json), the lowest level
# ThreadSanitizer recommends: its build took a fifth less CPU than at -O2
# (386 s against 476 s), and it still reports a race between two threads
# with the lines of both accesses.
#
# Asio's thread pool uses std::atomic_thread_fence, which g++ warns about
# under ThreadSanitizer; the warning would otherwise fail every Asio user.
if(QV_SANITIZE STREQUAL "thread")
  list(APPEND QV_WARNINGS -Wno-tsan)
endif()

# Unity builds: each target compiles its sources in batches of
# QV_UNITY_BATCH files, one compiler run per batch. Under ASan+UBSan at -O0
# most of a file's compile time goes to generating the same inline and
# template code (GoogleTest, the standard library, Asio, our headers) that
# every other file of its target generates again; a batch does it once, which
# roughly halves the build's CPU time (measured: seven store tests took 57 s
# of CPU as one batch, about 130 s one by one). Batches of 32 rather than 8
# take a quarter to two fifths less CPU for the targets with more files (the
# store library: 193 s of CPU in five batches, 120 s in two; the widgets:
# 185 s in five, 104 s in two; playback: 98 s in two, 75 s in one). A batch
# needs up to about 2 GB of memory, the window tests' batch about 3 GB.
# What this asks of the sources: names in an anonymous namespace (or
# `static`) must not repeat between the .cpp files of one target, since a
# batch sees them all; on a "redefinition of" error, rename or share the
# helper. A file that cannot be shared takes
#   set_source_files_properties(x.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
option(QV_UNITY_BUILD "Compile each target's sources in batches" ON)
set(QV_UNITY_BATCH 32 CACHE STRING "Source files per unity batch")
if(QV_UNITY_BUILD)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE ${QV_UNITY_BATCH})
  # Coroutine frames of a batched .cpp count as declared in a header, so g++
  # would warn about every frame holding an anonymous-namespace type.
  list(APPEND QV_WARNINGS -Wno-subobject-linkage)
endif()

# LLVM's linker when present: the sanitized test executables run to hundreds
# of megabytes with their line tables, and lld links them in about a third of
# GNU ld's CPU time, which on a two-core machine is minutes of the build.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld QV_HAVE_LLD)
if(QV_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

if(QV_SANITIZE)
  string(REPLACE ";" "," qv_sanitize_list "${QV_SANITIZE}")
  add_compile_options(-fsanitize=${qv_sanitize_list} -fno-omit-frame-pointer
                      -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${qv_sanitize_list})
  # UBSan's null and alignment checks guard every pointer and reference use;
  # at -O0 they were about 30 % of the dev build's compile time and nearly
  # half of its object size (the store library's batch: 57 s of CPU and
  # 39 MB with them, 41 s and 22 MB without; the window tests' batch 227 s
  # and 136 MB, 160 s and 76 MB). A null dereference still stops the test
  # under ASan with its stack, and x86-64 reads unaligned data correctly.
  if("undefined" IN_LIST QV_SANITIZE)
    add_compile_options(-fno-sanitize=null,alignment)
  endif()
  # AddressSanitizer and UBSan executables link at a fixed address: their
  # checks' metadata gives a position-independent test executable millions
  # of relative relocations, which the loader applies on every start (a
  # large UI test took 2.7 s of CPU to start, 1.6 s without them; ctest
  # starts one process per suite). ThreadSanitizer keeps its PIE layout.
  if(NOT "thread" IN_LIST QV_SANITIZE)
    add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
  endif()
endif()

# qv_library(<name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# One static library per folder of src/, named qv_<folder>.
function(qv_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  target_compile_options(${name} PRIVATE ${QV_WARNINGS})
endfunction()
