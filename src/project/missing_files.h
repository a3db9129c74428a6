// The path arithmetic and file checks of the search for moved audio files.
// A stored path is text from any platform, so it is split at '/' and '\'
// alike; a chosen file is a real path of this machine. From one file the
// user located, the trailing components it shares with its stored path tell
// where the other missing files probably went:
//
//   auto stored = split_path_components("/Volumes/Show/Audio/Act1/intro.wav");
//   auto move = relocation(stored, "/Users/op/Backup/audio/Act1/intro.wav");
//   // move.prefix_length == 2, move.base == "/Users/op/Backup"
//   candidate_path(move, stored, split_path_components(other_stored));
//
// The file checks block; callers run them off the UI thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qv::project {

// Split at every '/' and '\', empty parts dropped.
std::vector<std::string> split_path_components(std::string_view path);

// The normal components of a real path (no root, "." or ".."), invalid
// UTF-8 replaced.
std::vector<std::string> chosen_path_components(const std::filesystem::path& path);

// Equal byte lengths, ASCII letters compared without case, all other bytes
// exactly.
bool same_component(std::string_view a, std::string_view b);

struct Relocation {
  std::size_t prefix_length = 0;  // leading stored components the move replaces
  std::filesystem::path base;     // what replaces them
};

// Counts the trailing components on which the stored and the chosen path
// agree; the rest of the stored path maps onto the rest of the chosen one.
Relocation relocation(const std::vector<std::string>& stored, const std::filesystem::path& chosen);

// Where another stored path would be after the same move; none when it does
// not start like the located one or when a moved component is not a plain
// name, so a stored ".." can never lead out of the base.
std::optional<std::filesystem::path> candidate_path(const Relocation& move,
                                                    const std::vector<std::string>& located,
                                                    const std::vector<std::string>& other);

// Blocking. The texts, used as paths as they stand, that name no regular file.
std::set<std::string> missing_paths(const std::set<std::string>& paths);

// Blocking.
bool is_regular_file(const std::filesystem::path& path);

}  // namespace qv::project
