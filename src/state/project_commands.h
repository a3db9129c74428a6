// Replacing, opening and saving the show document: new, open (with the
// native picker or a given path), save and save as (asking for a path with
// the native save dialog when needed).
//
//   co_await new_project(links);
//   if (co_await save_project(links)) ...;   // true once the file is written
//
// A failed open or save keeps the open project and tells the user with an
// error notification giving the reason. UI thread; every command is a task
// that waits for the scheduler, the dialogs and a short pause.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "runtime/task.h"
#include "state/cue_store_ops.h"
#include "state/global_store.h"
#include "state/show_control.h"

namespace qv::state {

inline constexpr const char* kProjectFilterName = "Project";
inline constexpr const char* kProjectExtension = "qvproject";
inline constexpr const char* kProposedProjectName = "project.qvproject";

// The platform's file pickers, filtered to project files. None when the
// user closed the picker without a file.
class ProjectFileDialogs {
 public:
  virtual ~ProjectFileDialogs() = default;
  virtual runtime::Task<std::optional<std::filesystem::path>> pick_project(
      std::optional<std::filesystem::path> start_folder) = 0;
  virtual runtime::Task<std::optional<std::filesystem::path>> pick_save_path(
      std::optional<std::filesystem::path> start_folder, std::string proposed_name) = 0;
};

// What the commands work with; all must outlive the commands.
struct ProjectLinks {
  std::shared_ptr<GlobalStore> store;
  ShowControl& playback;
  ProjectFileDialogs& dialogs;
  AnalysisLinks analysis;
  // Adds the output on the system's default device, when there is one.
  std::function<void(model::Project&)> add_default_output;
};

// Stops every cue and starts an empty "New Project" with the default output.
runtime::Task<void> new_project(ProjectLinks links);
// The open picker, in the folder of the project's file when its path still
// resolves, else with no start folder (the picker's own choice); then
// open_project_path.
runtime::Task<void> open_project(ProjectLinks links);
// Loads the file; on success stops every cue, makes it the open project,
// puts the path first among the recent projects and checks every audio
// file again.
runtime::Task<void> open_project_path(ProjectLinks links, std::filesystem::path path);
// The save picker, in the folder of the project's path as it stands (no
// start folder for a project never saved), proposing "project.qvproject";
// the empty path when it was closed.
runtime::Task<std::filesystem::path> prompt_for_project_path(ProjectLinks links);
// To the project's path, asking for one when it has none.
runtime::Task<bool> save_project(ProjectLinks links);
runtime::Task<bool> save_project_as(ProjectLinks links);

// Whether saving now would write something else than the file as it was
// last saved or opened (or, for a new project, than the empty one): what
// the file does not hold, such as played marks, is no change.
bool project_has_changes(const GlobalStore& store);
// The open project as it stands is the saved one.
void mark_project_saved(GlobalStore& store);

}  // namespace qv::state
