/*
 * Describes the menu bar as plain data and then walks that data once to build the native bar. A
 * chosen item comes back as an id string: handle_app_menu_item matches it against the fixed ids,
 * or reads it as a recent project's position, and calls the matching function in AppMenuCommands.
 * Edit items carry no id and go out through the bar's separate edit callback. main_menu_commands
 * fills those functions from the main window's links. The ids in the model, the comparisons in the
 * handler and the order of the recent list have to agree, because nothing else ties an item to its
 * effect.
 */
#include "ui/windows/main/app_menu.h"

#include <glib.h>

#include <limits>
#include <utility>

#include "project/project_file.h"
#include "project/settings_ops.h"
#include "runtime/task.h"
#include "state/confirmation_flows.h"
#include "state/cue_list_commands.h"
#include "state/missing_file_search.h"
#include "state/project_commands.h"
#include "ui/windows/main/main_window.h"
#include "ui/windows/window_openers.h"

namespace qv::ui::windows {
namespace {

using platform::shell::EditCommand;
using platform::shell::Shift;
using platform::shell::Shortcut;

// Shared by the writer and the reader of recent ids: update_recent_menu appends a position to it
// and parse_recent_id strips it off again.
constexpr std::string_view kRecentPrefix = "recent_";

MenuEntry menu_item(std::string label, std::string id, std::optional<Shortcut> shortcut = {},
                    bool enabled = true) {
  MenuEntry e;
  e.label = std::move(label);
  e.id = std::move(id);
  e.shortcut = shortcut;
  e.enabled = enabled;
  return e;
}

MenuEntry menu_separator() {
  MenuEntry e;
  e.kind = MenuEntryKind::separator;
  return e;
}

// The id stays empty because the command itself identifies the entry; AppMenu passes it to
// add_edit_item, so handle_app_menu_item has no branch for it.
MenuEntry edit_item(std::string label, EditCommand command, Shortcut shortcut) {
  MenuEntry e;
  e.kind = MenuEntryKind::edit;
  e.label = std::move(label);
  e.shortcut = shortcut;
  e.edit = command;
  return e;
}

// Disabled and empty until the recent projects fill it.
MenuEntry recent_submenu(std::string label) {
  MenuEntry e;
  e.kind = MenuEntryKind::recent_submenu;
  e.label = std::move(label);
  e.enabled = false;
  return e;
}

Shortcut ctrl(char key) {
  return Shortcut{key, Shift::no};
}

Shortcut ctrl_shift(char key) {
  return Shortcut{key, Shift::yes};
}

// Asks for a project file, holds it in the import store and opens the
// import window on it.
runtime::Task<void> import_cues_from_project(std::shared_ptr<MainWindowLinks> links,
                                             std::shared_ptr<state::ImportStore> imports,
                                             std::shared_ptr<WindowContext> context) {
  // An unsaved project has no folder to start in.
  const std::filesystem::path& current = links->store->project_path.peek();
  std::optional<std::filesystem::path> folder;
  // With an empty project path, folder stays nullopt and the picker is given no starting place.
  if (!current.empty()) folder = current.parent_path();
  auto chosen = co_await links->dialogs->pick_project(std::move(folder));
  // A dismissed picker ends the task here, leaving the import store and any open window as they
  // were.
  if (!chosen) co_return;
  auto loaded = project::load_project(*chosen);
  if (!loaded) {
    links->store->notify(state::NotificationLevel::error,
                         "Failed to load project for import: " + loaded.error().text);
    co_return;
  }
  // The file just picked is the source, also when an import window is open:
  // that window's form starts afresh on it.
  imports->import_project.set(state::ImportedProject{std::move(loaded->project), *chosen});
  // The store is filled before this call because the window is given only the store, not the
  // project. The shared pointers are parameters taken by value, so the coroutine's frame keeps
  // their objects alive across both waits.
  co_await open_import_cues(*context, imports);
}

}  // namespace

// Each id here must match a comparison in handle_app_menu_item letter for letter; an id changed on
// one side only makes the item do nothing when chosen. The version line has an empty id, which
// matches no branch and lacks the recent prefix, so it would be ignored even if it were enabled.
std::vector<MenuSpec> app_menu_model(std::string_view version) {
  return {
      {"File",
       {
           menu_item("New Project", "file_new", ctrl('n')),
           menu_item("Open...", "file_open", ctrl('o')),
           recent_submenu("Open Recent"),
           menu_separator(),
           menu_item("Save", "file_save", ctrl('s')),
           menu_item("Save As...", "file_save_as", ctrl_shift('s')),
           menu_separator(),
           menu_item("Import Cues from Project...", "file_import"),
           menu_item("Batch Edit Cues...", "file_batch_edit"),
           menu_item("Find Missing Files...", "file_find_missing"),
           menu_separator(),
           menu_item("Quit Quorvelle", "app_quit", ctrl('q')),
       }},
      {"Edit",
       {
           edit_item("Undo", EditCommand::undo, ctrl('z')),
           edit_item("Redo", EditCommand::redo, ctrl_shift('z')),
           menu_separator(),
           edit_item("Cut", EditCommand::cut, ctrl('x')),
           edit_item("Copy", EditCommand::copy, ctrl('c')),
           edit_item("Paste", EditCommand::paste, ctrl('v')),
           edit_item("Select All", EditCommand::select_all, ctrl('a')),
       }},
      {"View", {menu_item("Toggle Dark Mode", "view_dark_mode", ctrl('m'))}},
      {"Help",
       {
           menu_item("Open Logs Folder", "help_open_logs"),
           menu_item("Check for Updates...", "help_check_updates"),
           menu_separator(),
           menu_item("Version " + std::string(version), "", {}, false),
       }},
  };
}

// Accepts only decimal digits after the prefix and one optional plus: "recent_3" and "recent_+3"
// both give 3, and "recent_007" gives 7. "recent_", "recent_+", "recent_-1" and "recent_2x" give
// nothing. The result is not yet checked against any list; the caller does that.
std::optional<std::size_t> parse_recent_id(std::string_view id) {
  if (!id.starts_with(kRecentPrefix)) return std::nullopt;
  auto digits = id.substr(kRecentPrefix.size());
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::size_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::size_t>(c - '0');
    // Tests before multiplying, since unsigned arithmetic would wrap round silently and could turn
    // a huge number into a valid small index. With a 64-bit size_t and value 1844674407370955161,
    // the digit 5 still fits and gives the maximum exactly, while for 6 the limit drops to
    // 1844674407370955160 and the id is refused.
    if (value > (std::numeric_limits<std::size_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Gives one label per path, in the same order and without dropping duplicates or blanks, so that
// label i belongs to path i. The recent ids depend on that match.
std::vector<std::string> recent_menu_labels(const std::vector<std::filesystem::path>& paths) {
  std::vector<std::string> labels;
  for (const auto& path : paths) {
    if (labels.size() == kRecentMenuEntries) break;
    // GLib allocates this string, so it is copied into the vector and then released with g_free.
    gchar* shown = g_filename_display_name(path.c_str());
    labels.emplace_back(shown != nullptr ? shown : "");
    g_free(shown);
  }
  return labels;
}

void handle_app_menu_item(std::string_view id, const std::vector<std::filesystem::path>& recent,
                          const AppMenuCommands& commands) {
  // Lets an unset command pass quietly; calling an empty std::function would throw
  // std::bad_function_call.
  auto run = [](const std::function<void()>& command) {
    if (command) command();
  };
  if (id == "file_new") {
    run(commands.new_project);
  } else if (id == "file_open") {
    // No path means the user has yet to choose a file; the recent branch below calls the same
    // command with a path.
    if (commands.open_project) commands.open_project(std::nullopt);
  } else if (id == "file_save") {
    run(commands.save);
  } else if (id == "file_save_as") {
    run(commands.save_as);
  } else if (id == "file_import") {
    run(commands.import_cues);
  } else if (id == "file_batch_edit") {
    run(commands.batch_edit);
  } else if (id == "file_find_missing") {
    run(commands.find_missing_files);
  } else if (id == "view_dark_mode") {
    run(commands.toggle_dark_mode);
  } else if (id == "help_open_logs") {
    run(commands.open_logs_folder);
  } else if (id == "help_check_updates") {
    run(commands.check_for_updates);
  } else if (id == "app_quit") {
    run(commands.quit);
  } else if (auto index = parse_recent_id(id)) {
    // The list may have become shorter since the menu was filled, and an id may name a position
    // beyond what the menu shows. With seven recent projects, "recent_4" opens the fifth and
    // "recent_5" does nothing.
    if (*index < recent.size() && *index < kRecentMenuEntries && commands.open_project) {
      commands.open_project(recent[*index]);
    }
  }
}

// The functions hold shared pointers by value, so they stay usable after the caller's own pointers
// are gone. Apart from the store and the logs function, which are copied out below, members of
// links are looked up when a command runs, so later changes to them are seen.
AppMenuCommands main_menu_commands(const std::shared_ptr<MainWindowLinks>& links,
                                   const std::shared_ptr<state::AlertStore>& alerts,
                                   const std::shared_ptr<state::ImportStore>& imports,
                                   const std::shared_ptr<WindowContext>& context) {
  AppMenuCommands c;
  c.import_cues = [links, imports, context] {
    // Checked at the click and before the task is started, because the coroutine uses dialogs and
    // dereferences context without checking either.
    if (links->dialogs == nullptr || !context || !context->host) return;
    runtime::spawn(links->ui, [links, imports, context](std::stop_token) {
      return import_cues_from_project(links, imports, context);
    });
  };
  c.batch_edit = [links, alerts, context] {
    // The empty project is handled first, so the user gets an answer even when there is no host to
    // open a window with. The alert's reply handler has nothing to do, as OK is its only button.
    if (links->store->project.peek().cues.empty()) {
      alerts->show(
          {.title = "Batch Edit Cues", .content = "The project has no cues to edit.", .yes = "OK"},
          [](state::AlertResult, std::optional<std::string>) -> runtime::Task<void> { co_return; });
      return;
    }
    if (!context || !context->host) return;
    runtime::spawn(links->ui, [context](std::stop_token) { return open_batch_edit(*context); });
  };
  c.new_project = [links, alerts] { state::confirm_new_project(project_links(*links), *alerts); };
  c.open_project = [links, alerts](std::optional<std::filesystem::path> path) {
    state::confirm_open_project(project_links(*links), *alerts, std::move(path));
  };
  c.save = [links] {
    runtime::spawn(links->ui, [links](std::stop_token) -> runtime::Task<void> {
      // The task gets a name first and is then awaited by move, the same two steps as in
      // find_missing_files below.
      auto saving = state::save_project(project_links(*links));
      co_await std::move(saving);
    });
  };
  c.save_as = [links] {
    runtime::spawn(links->ui, [links](std::stop_token) -> runtime::Task<void> {
      auto saving = state::save_project_as(project_links(*links));
      co_await std::move(saving);
    });
  };
  c.find_missing_files = [links] {
    if (links->file_dialog == nullptr || links->pool == nullptr) return;
    runtime::spawn(links->ui, [links](std::stop_token) -> runtime::Task<void> {
      // A shared pointer of its own, which the relink function copies, so that function keeps the
      // store alive by itself.
      auto store = links->store;
      state::AnalysisLinks analysis{links->ui, *links->pool};
      // Named before it is awaited: g++ 12 destroys the links (and the store
      // their relink holds) twice when they are built inside the co_await.
      auto searching = state::find_missing_files(state::MissingFileLinks{
          .store = store,
          .pool = *links->pool,
          .dialog = *links->file_dialog,
          .relink =
              [store, analysis](state::comms::AudioTrackPathInfo info) {
                state::set_path_for_audio_track(store, analysis, std::move(info));
              },
      });
      co_await std::move(searching);
    });
  };
  c.toggle_dark_mode = [store = links->store] {
    store->settings.update([](project::Settings& s) {
      // The callback handed to the toggle does nothing; writing the settings is left to
      // save_settings, called once the update has returned and the store holds the new value.
      project::toggle_dark_mode(s, [](const project::Settings&) {});
    });
    store->save_settings();
  };
  // Copied now, so a function put into links later is not picked up, unlike check_for_updates,
  // which is read at each click. If it is empty here, the item has no effect.
  c.open_logs_folder = links->open_logs_folder;
  c.check_for_updates = [links, alerts] {
    if (links->check_for_updates) links->check_for_updates(alerts, true);
  };
  c.quit = [links] {
    if (links->window) links->window->window().request_close();
  };
  return c;
}

// Turns each entry of the model into the matching native call, in model order, which is therefore
// the order on screen. The recent submenu is the one part kept for later changes.
AppMenu::AppMenu(std::string_view version, std::function<void(std::string_view id)> on_item,
                 std::function<void(EditCommand)> on_edit)
    : bar_(std::move(on_item), std::move(on_edit)) {
  for (const auto& spec : app_menu_model(version)) {
    auto& menu = bar_.add_menu(spec.title);
    for (const auto& entry : spec.entries) {
      switch (entry.kind) {
        case MenuEntryKind::item:
          menu.add_item(entry.label, entry.id, entry.shortcut,
                        entry.enabled ? platform::shell::ItemState::enabled
                                      : platform::shell::ItemState::disabled);
          break;
        case MenuEntryKind::separator:
          menu.add_separator();
          break;
        case MenuEntryKind::edit:
          menu.add_edit_item(entry.label, entry.edit, entry.shortcut.value_or(Shortcut{}));
          break;
        case MenuEntryKind::recent_submenu:
          // The bar's own submenu is remembered by address, not copied, so refills reach the menu
          // on display.
          recent_ = &menu.add_submenu(entry.label);
          recent_->set_enabled(entry.enabled);
          break;
      }
    }
  }
}

// Clears before adding, so the positions start again at 0 and each id names the same place in
// `paths` as its label. handle_app_menu_item must later be given that same list in that order, or
// a click opens a different project.
void AppMenu::update_recent_menu(const std::vector<std::filesystem::path>& paths) {
  if (recent_ == nullptr) return;
  recent_->clear();
  auto labels = recent_menu_labels(paths);
  for (std::size_t i = 0; i < labels.size(); ++i) {
    recent_->add_item(labels[i], std::string(kRecentPrefix) + std::to_string(i));
  }
  recent_->set_enabled(!labels.empty());
}

}  // namespace qv::ui::windows
