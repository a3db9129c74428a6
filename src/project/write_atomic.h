// Replacing a file in one step: the bytes go to a temporary file beside the
// target, which is flushed to the device and renamed onto the target, and the
// folder is flushed too. A reader sees either the old file or the new one,
// never a partly written one, also after a power cut.
//
//   if (auto done = write_atomic(path, text, FileAccess::owner_only); !done)
//     log::error("...", {{"error", done.error().message()}});
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace qv::project {

// owner_only creates the file with mode 0600 (it may hold a password);
// shared with 0666, both before the process's mask.
enum class FileAccess { shared, owner_only };

// The temporary name beside `target`: its extension (the text after the last
// dot that is not the name's first character) replaced by "tmp", or ".tmp"
// appended when it has none. A target whose extension already is "tmp" gets
// ".tmp" appended, so that it is never written in place.
//   Gala.qvproject -> Gala.tmp, Gala -> Gala.tmp, .hidden -> .hidden.tmp,
//   Gala.tmp -> Gala.tmp.tmp
std::filesystem::path temp_path_for(const std::filesystem::path& target);

// Writes `bytes` to temp_path_for(target), fsyncs and closes it, renames it
// onto `target` and fsyncs the folder. A stale temporary file is removed
// first and the new one is created exclusively without following symlinks,
// so a link planted at its name is never written through. On failure the
// previous target is untouched (a failed folder fsync comes after the
// rename) and the temporary file may remain.
std::expected<void, std::error_code> write_atomic(const std::filesystem::path& target,
                                                  std::string_view bytes, FileAccess access);

}  // namespace qv::project
