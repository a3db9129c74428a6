# Writes the header build_info.h.in describes, at every build (the file is
# only rewritten when its text changes). The release time is QV_VERSION_TIME
# when the cache gives one, else the time of the checkout's last commit, so
# two builds of one commit are the same program; without git, the
# environment's SOURCE_DATE_EPOCH.
#
#   cmake -DSOURCE_DIR=... -DIN=build_info.h.in -DOUT=build_info.h
#         -DVERSION_TIME= -P build_info.cmake
set(time "${VERSION_TIME}")
if(time STREQUAL "")
  execute_process(COMMAND git -C "${SOURCE_DIR}" log -1 --format=%ct
                  OUTPUT_VARIABLE time OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE status ERROR_QUIET)
  if(NOT status EQUAL 0)
    set(time "")
  endif()
endif()
if(time STREQUAL "" AND DEFINED ENV{SOURCE_DATE_EPOCH})
  set(time "$ENV{SOURCE_DATE_EPOCH}")
endif()
if(NOT time MATCHES "^[0-9]+$")
  message(FATAL_ERROR "no release time: set QV_VERSION_TIME, build from a git checkout "
                      "or set SOURCE_DATE_EPOCH")
endif()
set(QV_RELEASE_TIME "${time}")
# string(TIMESTAMP) formats SOURCE_DATE_EPOCH when it is set.
set(ENV{SOURCE_DATE_EPOCH} "${time}")
string(TIMESTAMP QV_VERSION_TEXT "%Y.%m.%d-%H%M" UTC)
configure_file("${IN}" "${OUT}" @ONLY)
