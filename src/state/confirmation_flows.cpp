/*
 * Puts a question in front of actions that could lose work or that need a name, and carries the
 * action out from the dialog's callback. The save flows turn the answer into go on or stop through
 * saved_or_declined(); the removals and the settings reset go through ask_then(), which acts on
 * Yes alone; group names come from a text box and are trimmed before use. The callbacks run after
 * these functions have returned, so they hold their ids, links and store pointers by value.
 */
#include "state/confirmation_flows.h"

#include <algorithm>
#include <utility>

#include "project/settings_ops.h"
#include "state/project_store_ops.h"

namespace qv::state {

namespace {

constexpr const char* kSaveCurrent = "Do you wish to save your current project?";

// The three buttons match the three answers that saved_or_declined() tells apart.
AlertQuestion save_question(std::string title, std::string text) {
  return {.title = std::move(title),
          .content = std::move(text),
          .yes = "Save",
          .yes_variant = AlertButtonVariant::Submit,
          .no = "No",
          .cancel = CancelButton::shown};
}

// No text and text of only whitespace both give an empty string, which the callers treat as no
// name given.
std::string trimmed(const std::optional<std::string>& text) {
  if (!text) return {};
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = text->find_first_not_of(kSpace);
  if (first == std::string::npos) return {};
  const auto last = text->find_last_not_of(kSpace);
  // For "  Intro " first is 2 and last is 6, so 5 characters are kept: "Intro". The early return
  // above guarantees that last is a real position.
  return text->substr(first, last - first + 1);
}

// Save first when asked; true when the flow may go on.
runtime::Task<bool> saved_or_declined(ProjectLinks links, AlertResult result) {
  // Escape arrives here as Cancel too, so it leaves the current project as it is.
  if (result == AlertResult::Cancel) co_return false;
  // A false from save_project() stops the flow just as Cancel does, so the next step never runs
  // after a save that did not succeed.
  if (result == AlertResult::Yes) co_return co_await save_project(links);
  co_return true;
}

}  // namespace

AlertQuestion new_project_question() {
  return save_question("New project", kSaveCurrent);
}
AlertQuestion open_project_question() {
  return save_question("Open project", kSaveCurrent);
}
AlertQuestion quit_question() {
  return save_question("Exit", "Would you like to save changes before exiting?");
}

namespace {

// The save question before `then`: Save saves first and goes on only once
// saved, No goes on, Cancel stops.
void ask_save_then(ProjectLinks links, AlertStore& alerts, AlertQuestion question,
                   std::function<runtime::Task<void>()> then) {
  alerts.show(std::move(question),
              [links, then = std::move(then)](AlertResult result,
                                              std::optional<std::string>) -> runtime::Task<void> {
                if (!co_await saved_or_declined(links, result)) co_return;
                auto next = then();  // named: g++ 12 and temporaries in co_await
                co_await std::move(next);
              });
}

}  // namespace

// New and Open ask every time, saved or not: the operator decides about the
// show being replaced, not a comparison with its file.
void confirm_new_project(ProjectLinks links, AlertStore& alerts) {
  ask_save_then(links, alerts, new_project_question(), [links] { return new_project(links); });
}

void confirm_open_project(ProjectLinks links, AlertStore& alerts,
                          std::optional<std::filesystem::path> path) {
  // The choice between the two ways of opening is made only once the save question is settled, so
  // nothing is opened while the dialog waits.
  ask_save_then(links, alerts, open_project_question(), [links, path] {
    return path ? open_project_path(links, *path) : open_project(links);
  });
}

void confirm_quit(ProjectLinks links, AlertStore& alerts, std::function<void()> exit) {
  // Asked on every quit, saved or not: a close button pressed by mistake
  // during a show must not end it.
  alerts.show(quit_question(),
              [links, exit = std::move(exit)](AlertResult result,
                                              std::optional<std::string>) -> runtime::Task<void> {
                // Quitting after a failed save would lose the show's changes.
                auto saving = saved_or_declined(links, result);
                // exit() is a plain call, not a task, so this flow awaits saved_or_declined()
                // itself instead of passing a next step to ask_save_then().
                if (co_await std::move(saving)) exit();
              });
}

void confirm_save_before(ProjectLinks links, AlertStore& alerts, std::string title,
                         std::function<runtime::Task<void>()> then) {
  // Unlike New, Open and Quit, this asks only when there are changes. Without any, `then` still
  // runs as a task on the executor that answers use, so it runs in the same place whether or not
  // the question was asked.
  if (!project_has_changes(*links.store)) {
    runtime::spawn(alerts.executor(), [then = std::move(then)](std::stop_token) { return then(); });
    return;
  }
  ask_save_then(links, alerts,
                save_question(std::move(title), "Would you like to save changes first?"),
                std::move(then));
}

namespace {

// A danger question that runs `action` on "Yes".
void ask_then(AlertStore& alerts, AlertQuestion question, std::function<void()> action) {
  alerts.show(std::move(question),
              [action = std::move(action)](AlertResult result,
                                           std::optional<std::string>) -> runtime::Task<void> {
                if (result == AlertResult::Yes) action();
                // Makes the lambda a coroutine, since AlertCallback has to return a task even
                // though action() is an ordinary call.
                co_return;
              });
}

// `no` stays unset, so the dialog offers only the danger button and Cancel.
AlertQuestion danger_question(std::string title, std::string text, std::string yes) {
  return {.title = std::move(title),
          .content = std::move(text),
          .yes = std::move(yes),
          .yes_variant = AlertButtonVariant::Danger,
          .cancel = CancelButton::shown};
}

}  // namespace

void confirm_remove_tag(std::shared_ptr<GlobalStore> store, AlertStore& alerts,
                        std::string tag_id) {
  // The callback shares ownership of the store, which therefore lives at least until the question
  // is answered or dropped. The tag is held by id, and looked up only when the user confirms.
  ask_then(alerts,
           danger_question("Remove Tag", "Are you sure you want to remove this tag?", "Yes"),
           [store = std::move(store), tag_id = std::move(tag_id)] { remove_tag(*store, tag_id); });
}

void confirm_delete_group(std::shared_ptr<GlobalStore> store, AlertStore& alerts,
                          std::string group_id) {
  ask_then(alerts,
           danger_question(
               "Delete Group",
               "Are you sure you want to delete this group? Its cues will be ungrouped.", "Delete"),
           [store = std::move(store), group_id = std::move(group_id)] {
             remove_group(*store, group_id);
           });
}

void confirm_reset_settings(std::shared_ptr<GlobalStore> store, AlertStore& alerts) {
  ask_then(
      alerts,
      danger_question("Reset Settings",
                      "Are you sure you want to reset all settings to their defaults?", "Reset"),
      [store = std::move(store)] { store->reset_settings_to_defaults(); });
}

std::string propose_group_name(std::span<const model::Group> groups) {
  // Takes the lowest free number: with "Group 1" and "Group 3" present the result is "Group 2",
  // and with no groups it is "Group 1". The loop ends because a finite list cannot hold every
  // number.
  for (unsigned n = 1;; ++n) {
    std::string name = "Group " + std::to_string(n);
    if (std::ranges::find(groups, name, &model::Group::name) == groups.end()) return name;
  }
}

void confirm_rename_group(std::shared_ptr<GlobalStore> store, AlertStore& alerts,
                          std::string group_id) {
  const auto& groups = store->project.peek().groups;
  auto group = std::ranges::find(groups, group_id, &model::Group::id);
  // Copied here, as the dialog needs a string of its own. An id that matches no group opens an
  // empty box.
  std::string current = group == groups.end() ? std::string() : group->name;
  alerts.show_input("Rename Group", std::move(current), "Rename",
                    [store, group_id](AlertResult result,
                                      std::optional<std::string> text) -> runtime::Task<void> {
                      const std::string name = trimmed(text);
                      // The result has to be checked as well as the name, because emit() passes on
                      // the box's text with a Cancel too. A blank name leaves the group unchanged.
                      if (result != AlertResult::Yes || name.empty()) co_return;
                      rename_group(*store, group_id, name);
                    });
}

// The store is read only here, to propose a name; the callback does not keep it, and adding the
// group is left entirely to `add_group`.
void confirm_add_group(const GlobalStore& store, AlertStore& alerts,
                       std::function<void(std::string name)> add_group) {
  alerts.show_input(
      "New Group", propose_group_name(store.project.peek().groups), "Add",
      [add_group = std::move(add_group)](AlertResult result,
                                         std::optional<std::string> text) -> runtime::Task<void> {
        std::string name = trimmed(text);
        if (result == AlertResult::Yes && !name.empty()) add_group(std::move(name));
        co_return;
      });
}

}  // namespace qv::state
