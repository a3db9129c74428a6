// Unpacks a release archive (tar, any compression) into a new folder, and
// nowhere else:
//
//   auto done = unpack_release(archive, "/opt/quorvelle.new");
//   // error: "update archive rejected: ../evil: path leaves the archive"
//
// Refused: absolute names and ".." parts, symlinks whose target is absolute
// or leaves the tree (resolved through every link the archive makes, so a
// chain of links cannot lead out either), hardlinks out of it or through a
// link, anything but files, folders and links, and content above 4 times
// the archive's size. No owner, setuid,
// setgid or sticky bits are kept. On any failure the folder is removed.
// Blocking.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace qv::app::update {

// `destination` must not exist yet; its parent must.
std::expected<void, std::string> unpack_release(const std::filesystem::path& archive,
                                                const std::filesystem::path& destination);

}  // namespace qv::app::update
