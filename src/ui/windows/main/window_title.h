// The main window's title: the product, the project file's stem and the
// names of the active tags.
//
//   main_window_title(project, "/shows/Gala 2026.qvproject")
//     // "Quorvelle - Gala 2026 - Band, Speech" with Speech and Band active
#pragma once

#include <filesystem>
#include <string>

#include "model/project.h"

namespace qv::ui::windows {

// "Unsaved" stands for a path without a stem or with one that is not UTF-8;
// the active tags' names are sorted by byte order and joined with ", ".
std::string main_window_title(const model::Project& project, const std::filesystem::path& path);

}  // namespace qv::ui::windows
