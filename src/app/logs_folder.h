// The program's log folder: "logs" in the per-user data folder, beside the
// settings file.
#pragma once

#include <filesystem>
#include <optional>

namespace qv::app {

// Creates the folder with its parents; none when there is no per-user data
// folder or the folder cannot be made.
std::optional<std::filesystem::path> log_dir();

// Opens the log folder in the desktop's file manager (xdg-open, started
// directly, never through a shell) without waiting for it. A start that
// fails logs "failed to open logs folder: {error}" at ERROR; without a
// folder nothing happens.
void open_logs_folder();

}  // namespace qv::app
