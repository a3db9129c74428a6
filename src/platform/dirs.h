// Per-user data directory, XDG Base Directory style:
// $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share.
#pragma once

#include <filesystem>
#include <optional>

namespace qv::platform {

// The folder under which every application keeps its per-user data, or
// nothing when neither XDG_DATA_HOME nor HOME gives an absolute path.
std::optional<std::filesystem::path> user_data_home();

// The application's own data folder, user_data_home() / "quorvelle". Not
// created here.
std::optional<std::filesystem::path> app_data_dir();

}  // namespace qv::platform
