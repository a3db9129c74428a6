// The application's menu bar: submenus of items with text ids, separators,
// disabled items, submenus that are emptied and refilled (Open Recent), and
// the Edit items that act on the focused page.
//
//   MenuBar bar([](std::string_view id) { handle_menu(id); });
//   Menu& file = bar.add_menu("File");
//   file.add_item("New Project", "file_new", Shortcut{'n'});
//   Menu& recent = file.add_submenu("Open Recent");
//   recent.clear(); recent.add_item(path, "recent_0"); recent.set_enabled(true);
//   main_window.set_menu_bar(bar.widget());
//
// Shortcuts use the one primary modifier (Ctrl on Linux). They are bound in
// the process's shortcut group, which every Window joins, so they work in
// whichever window has the focus. A disabled item's shortcut does nothing.
// UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct _GtkWidget GtkWidget;

namespace qv::platform::shell {

enum class Shift : std::uint8_t { no, yes };

struct Shortcut {
  char key = 0;  // a lower-case letter or a digit
  Shift shift = Shift::no;
};

enum class ItemState : std::uint8_t { enabled, disabled };

// The page editing commands the Edit items send to the focused page.
enum class EditCommand : std::uint8_t { undo, redo, cut, copy, paste, select_all };

class Menu {
 public:
  Menu(const Menu&) = delete;
  Menu& operator=(const Menu&) = delete;

  void add_item(const std::string& label, std::string id, std::optional<Shortcut> shortcut = {},
                ItemState state = ItemState::enabled);
  void add_edit_item(const std::string& label, EditCommand command, Shortcut shortcut);
  void add_separator();
  Menu& add_submenu(const std::string& label);
  // Removes every entry.
  void clear();
  // Greys out the entry that opens this submenu.
  void set_enabled(bool enabled);

 private:
  friend class MenuBar;
  struct Context;
  Menu(std::shared_ptr<Context> context, GtkWidget* item);

  std::shared_ptr<Context> context_;
  GtkWidget* item_;  // the entry that opens this menu
  GtkWidget* menu_;
  std::vector<std::unique_ptr<Menu>> submenus_;
};

class MenuBar {
 public:
  // `on_item` gets the id of each activated item; `on_edit` the command of
  // each Edit item (the application sends it to the focused page).
  MenuBar(std::function<void(std::string_view id)> on_item,
          std::function<void(EditCommand)> on_edit);
  ~MenuBar();

  Menu& add_menu(const std::string& title);
  GtkWidget* widget() const { return bar_; }

 private:
  std::shared_ptr<Menu::Context> context_;
  GtkWidget* bar_;
  std::vector<std::unique_ptr<Menu>> menus_;
};

// The WebKit editing command name of `command` ("Copy", "SelectAll", ...).
const char* editing_command_name(EditCommand command);

}  // namespace qv::platform::shell
