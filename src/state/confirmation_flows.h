// The questions of the main window about the show document and its groups:
// saving before a new or opened project, saving before quitting, renaming
// and adding a group. Each shows its dialog and returns; the answer runs
// later in the dialog's answer task.
//
//   confirm_quit(links, alerts, [] { std::exit(0); });
//
// UI thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "model/project.h"
#include "state/alert_store.h"
#include "state/project_commands.h"

namespace qv::state {

AlertQuestion new_project_question();
AlertQuestion open_project_question();
AlertQuestion quit_question();

// Each asks every time, whether or not the show changed since it was last
// saved or opened. Save: saves first and stops when nothing was saved, before
// anything is replaced. No: starts the empty project. Cancel: nothing.
void confirm_new_project(ProjectLinks links, AlertStore& alerts);
// As confirm_new_project, then opens `path`, or asks for a file when none.
void confirm_open_project(ProjectLinks links, AlertStore& alerts,
                          std::optional<std::filesystem::path> path);
// Asks on every quit, with or without changes; playback and the rest go on
// while the question is open. Save: exits only once the project was saved;
// a failed save or a closed picker keeps the program running (the failure
// was notified). No: exits. Cancel: keeps running.
void confirm_quit(ProjectLinks links, AlertStore& alerts, std::function<void()> exit);
// The same question before `then` (the update's restart, say), titled
// `title`, asked only when something would be lost (project_has_changes):
// `then` runs once saved or declined, or at once without changes.
void confirm_save_before(ProjectLinks links, AlertStore& alerts, std::string title,
                         std::function<runtime::Task<void>()> then);

// Each asks first and acts on "Yes" only.
void confirm_remove_tag(std::shared_ptr<GlobalStore> store, AlertStore& alerts, std::string tag_id);
void confirm_delete_group(std::shared_ptr<GlobalStore> store, AlertStore& alerts,
                          std::string group_id);
// Every setting but the recent projects back to its default, then saved.
void confirm_reset_settings(std::shared_ptr<GlobalStore> store, AlertStore& alerts);

// "Group n" with the smallest n that no group's name equals exactly.
std::string propose_group_name(std::span<const model::Group> groups);
// Trims the answer; a blank one changes nothing.
void confirm_rename_group(std::shared_ptr<GlobalStore> store, AlertStore& alerts,
                          std::string group_id);
// Proposes a free name; a non-blank trimmed answer goes to `add_group`.
void confirm_add_group(const GlobalStore& store, AlertStore& alerts,
                       std::function<void(std::string name)> add_group);

}  // namespace qv::state
