// The project file: an indented XML document holding the whole show.
//
//   auto loaded = load_project(path);          // the project and its path
//   if (!loaded) log::error("...", {{"error", loaded.error().text}});
//   save_project(project, path);               // true once the file is in place
//
// Writing is byte-exact and stable: saving an unchanged project gives the
// same bytes. Reading takes the root element whatever its name, children in
// any order, and skips what it does not know; it never returns a partly read
// project.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "model/project.h"
#include "project/project_error.h"

namespace qv::project {

struct LoadedProject {
  model::Project project;
  std::filesystem::path path;
};

// Reads the file at `path`. The project's name becomes the file's name
// (invalid UTF-8 replaced), and highest_cue_number the largest cue number.
// Values that would silence or blast an output are kept as they are and
// logged (project/unsafe_values.h); a control command that reads as another
// is logged naming its cue and track (project/cue_elements.h).
std::expected<LoadedProject, LoadError> load_project(const std::filesystem::path& path);

// The document text of a project.
std::string project_to_xml(const model::Project& project);
// Maps a document onto a project; the name and highest_cue_number are left
// for load_project to set.
std::expected<model::Project, LoadError> project_from_xml(std::string_view text);

// Writes the document with write_atomic. False on failure, which is logged
// at error level and leaves the previous file in place.
bool save_project(const model::Project& project, const std::filesystem::path& path);

}  // namespace qv::project
