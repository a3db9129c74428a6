// The main window's menu bar: its items as data (labels, ids, shortcuts,
// enabled), the Open Recent list, the handler that turns an item's id into
// its command, and the native bar built from the data.
//
//   AppMenu menu(version, [](std::string_view id) { ... }, [](EditCommand) { ... });
//   window.set_menu_bar(menu.widget());
//   menu.update_recent_menu(settings.recent_projects);
//   handle_app_menu_item("recent_0", recent, commands);
//
// Every menu shortcut is Ctrl (+Shift) and works from every window. There is
// no application menu: "Quit Quorvelle" ends the File menu. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/menu_bar.h"
#include "state/alert_store.h"
#include "state/clipboard.h"

namespace qv::ui::windows {

struct MainWindowLinks;
struct WindowContext;

enum class MenuEntryKind : std::uint8_t { item, separator, edit, recent_submenu };

struct MenuEntry {
  MenuEntryKind kind = MenuEntryKind::item;
  std::string label;
  std::string id;  // none for separators, Edit items and the submenu
  std::optional<platform::shell::Shortcut> shortcut;
  bool enabled = true;
  platform::shell::EditCommand edit = platform::shell::EditCommand::undo;
  bool operator==(const MenuEntry&) const = default;
};

struct MenuSpec {
  std::string title;
  std::vector<MenuEntry> entries;
};

// File, Edit, View and Help; `version` is the Help menu's last, disabled item.
std::vector<MenuSpec> app_menu_model(std::string_view version);

// "recent_N" -> N, with an optional leading '+'; none for anything else
// (signs, letters, overflow, a missing number).
std::optional<std::size_t> parse_recent_id(std::string_view id);

inline constexpr std::size_t kRecentMenuEntries = 5;

// The Open Recent labels for `paths`, at most five: the full path, any
// invalid UTF-8 replaced for display.
std::vector<std::string> recent_menu_labels(const std::vector<std::filesystem::path>& paths);

// What the items run; an empty one leaves its item without effect.
struct AppMenuCommands {
  std::function<void()> new_project;
  std::function<void(std::optional<std::filesystem::path>)> open_project;
  std::function<void()> save;
  std::function<void()> save_as;
  std::function<void()> import_cues;
  std::function<void()> batch_edit;
  std::function<void()> find_missing_files;
  std::function<void()> toggle_dark_mode;
  std::function<void()> open_logs_folder;
  std::function<void()> check_for_updates;
  std::function<void()> quit;
};

// Runs the command of `id`; unknown and malformed ids are ignored, as is a
// recent entry past the end of `recent`.
void handle_app_menu_item(std::string_view id, const std::vector<std::filesystem::path>& recent,
                          const AppMenuCommands& commands);

// The commands over the main window's links, each its own task on the UI
// executor; `alerts` asks the main window's questions, `imports` holds the
// project cues are imported from, and `context` (the main window's) opens
// the import and batch edit windows.
AppMenuCommands main_menu_commands(const std::shared_ptr<MainWindowLinks>& links,
                                   const std::shared_ptr<state::AlertStore>& alerts,
                                   const std::shared_ptr<state::ImportStore>& imports,
                                   const std::shared_ptr<WindowContext>& context);

// The native bar, built from app_menu_model.
class AppMenu {
 public:
  AppMenu(std::string_view version, std::function<void(std::string_view id)> on_item,
          std::function<void(platform::shell::EditCommand)> on_edit);

  GtkWidget* widget() const { return bar_.widget(); }
  // Refills Open Recent with recent_0 ... recent_4; no paths leave it
  // disabled and empty.
  void update_recent_menu(const std::vector<std::filesystem::path>& paths);

 private:
  platform::shell::MenuBar bar_;
  platform::shell::Menu* recent_ = nullptr;
};

}  // namespace qv::ui::windows
