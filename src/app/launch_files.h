// The files the program is asked to open: the one on its command line, and
// those a second launch or the desktop hands over while it runs.
//
//   queue_opened_file(path);             // "open" before the main window mounted
//   ui_ready().store(true);              // the main window's mount, once
//   auto first = take_startup_file(argument);
//
// A file handed over before the main window mounted waits in a queue; the
// start-up task takes the last one, else the command-line argument when it
// names an existing regular file. Later ones go straight to the window.
// UI thread, though the queue is locked and the flag atomic.
#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace qv::app {

// False until the main window has mounted; never false again after.
std::atomic<bool>& ui_ready();

// Queues a handed-over file for the start-up task.
void queue_opened_file(std::filesystem::path path);
// The last queued file (taken out of the queue), else `argument` when it
// names an existing regular file; else none.
std::optional<std::filesystem::path> take_startup_file(
    const std::optional<std::filesystem::path>& argument);

// The local path a "file:" URI names: an absolute, percent-decoded path
// whose host is empty or "localhost". None for other schemes and hosts,
// relative or malformed URIs, and paths holding a NUL.
std::optional<std::filesystem::path> path_from_file_uri(std::string_view uri);

}  // namespace qv::app
