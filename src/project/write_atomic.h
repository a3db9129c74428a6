// Replacing a file in one step: the bytes go to a fresh temporary file beside
// the target, which is flushed to the device and renamed onto the target, and
// the folder is flushed too. A reader sees either the old file or the new one,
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

// owner_only gives the file mode 0600 (it may hold a password). shared keeps
// the mode of the file it replaces, or creates it with 0666 before the
// process's mask.
enum class FileAccess { shared, owner_only };

// Writes `bytes` to a new temporary file, fsyncs and closes it, renames it
// onto `target` and fsyncs the folder.
//
// - The temporary file is ".<name>.qvsave-<24 random hex digits>" in the
//   target's folder, created exclusively without following symlinks: no file
//   of the user's is ever overwritten or removed by it, and it is removed on
//   every failure. It is locked (flock) until the rename, which tells a live
//   save's file from the leftover of one that was killed.
// - Once the new file is in place, the leftovers of killed saves of the
//   same target are removed (remove_save_leftovers).
// - A target that is a symlink is saved through: the file it points at is
//   replaced in its own folder and the link stays.
// - On failure the previous target is untouched. A failed folder fsync comes
//   after the rename, when the new file is already in place: it is logged as
//   a warning and the write counts as done.
std::expected<void, std::error_code> write_atomic(const std::filesystem::path& target,
                                                  std::string_view bytes, FileAccess access);

// Removes what saves of `target` that were killed (kill -9, a power cut)
// left beside it: files of this user named exactly as write_atomic names
// its temporary files for this target, regular files and not links, that no
// save holds locked. Anything else, a file of another target's saves
// included, stays. Each removal is logged. Best effort: a folder that cannot
// be read is left as it is.
void remove_save_leftovers(const std::filesystem::path& target);

}  // namespace qv::project
