# Third-party libraries, each as an imported target named qv3::<name>.
# scripts/setup.sh installs them (with --tests, those of the tests).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

function(qv_pkg name)
  pkg_check_modules(QV3_${name} REQUIRED IMPORTED_TARGET ${ARGN})
  add_library(qv3::${name} INTERFACE IMPORTED GLOBAL)
  target_link_libraries(qv3::${name} INTERFACE PkgConfig::QV3_${name})
endfunction()

qv_pkg(ffmpeg libavformat libavcodec libavutil libswresample)
qv_pkg(soxr soxr)
qv_pkg(ebur128 libebur128)
qv_pkg(fftw3f fftw3f)
qv_pkg(flac flac++ flac)
qv_pkg(pugixml pugixml)
qv_pkg(pulse libpulse)
qv_pkg(sodium libsodium)
# The self-update: its HTTP client and the release archive reader.
qv_pkg(curl libcurl)
qv_pkg(archive libarchive)
qv_pkg(uuid uuid)
qv_pkg(zlib zlib)
qv_pkg(spdlog spdlog)
qv_pkg(gumbo gumbo)  # HTML5 parser of the cue-text sanitiser
qv_pkg(glib glib-2.0)  # the UI executor runs on the GLib main loop
# Windows, menus, dialogs and the web view of the desktop shell.
qv_pkg(gtk gtk+-3.0)
qv_pkg(webkit webkit2gtk-4.1)
# GModule asks every program to export all its symbols (for GtkBuilder's
# signal lookup, which we do not use). Exported, our sanitizer-instrumented
# copies of inline libstdc++ code would replace JavaScriptCore's own.
foreach(qv_gtk_target PkgConfig::QV3_gtk PkgConfig::QV3_webkit)
  get_target_property(qv_link_options ${qv_gtk_target} INTERFACE_LINK_OPTIONS)
  if(qv_link_options)
    list(REMOVE_ITEM qv_link_options "-Wl,--export-dynamic")
    set_target_properties(${qv_gtk_target} PROPERTIES INTERFACE_LINK_OPTIONS "${qv_link_options}")
  endif()
endforeach()

find_package(nlohmann_json 3 REQUIRED)
find_package(Boost 1.74 REQUIRED)

add_library(qv3::json INTERFACE IMPORTED GLOBAL)
target_link_libraries(qv3::json INTERFACE nlohmann_json::nlohmann_json)
add_library(qv3::boost INTERFACE IMPORTED GLOBAL)
target_link_libraries(qv3::boost INTERFACE Boost::headers Threads::Threads)
# moodycamel's ConcurrentQueue is header-only (libconcurrentqueue-dev).
add_library(qv3::concurrentqueue INTERFACE IMPORTED GLOBAL)
target_include_directories(qv3::concurrentqueue SYSTEM INTERFACE /usr/include/concurrentqueue)
if(QV_BUILD_TESTS)
  qv_pkg(ltc ltc)  # reference LTC peer for the tests
endif()
