/*
 * Builds a GTK menu bar whose items report back through two callbacks. The bar and its menus,
 * however deeply nested, share one context holding those callbacks; an item's activate handler
 * holds it weakly and calls the right callback with the item's id or edit command. Appended
 * widgets belong to their GTK parent, while each Menu object is owned by the menu or bar that
 * created it. The bar's destructor empties the callbacks before the widgets go.
 */
#include "platform/shell/menu_bar.h"

#include <gtk/gtk.h>

#include <utility>

#include "platform/shell/window.h"

namespace qv::platform::shell {

struct Menu::Context {
  std::function<void(std::string_view)> on_item;
  std::function<void(EditCommand)> on_edit;
};

namespace {

void bind_shortcut(GtkWidget* item, Shortcut shortcut) {
  guint key = gdk_unicode_to_keyval(static_cast<guint32>(shortcut.key));
  auto mods =
      GdkModifierType(GDK_CONTROL_MASK | (shortcut.shift == Shift::yes ? GDK_SHIFT_MASK : 0));
  // The accelerator emits the same activate signal as a click, so both reach the handler set by
  // on_activate; the visible flag shows the shortcut beside the label.
  gtk_widget_add_accelerator(item, "activate", shortcut_group(), key, mods, GTK_ACCEL_VISIBLE);
}

template <class F>
void on_activate(GtkWidget* item, F f) {
  // The callable moves to the heap and belongs to the signal closure, whose destroy notify deletes
  // it when the handler goes with its item.
  g_signal_connect_data(
      item, "activate",
      G_CALLBACK(+[](GtkMenuItem*, gpointer data) { (*static_cast<F*>(data))(); }),
      new F(std::move(f)), +[](gpointer data, GClosure*) { delete static_cast<F*>(data); },
      GConnectFlags(0));
}

}  // namespace

const char* editing_command_name(EditCommand command) {
  switch (command) {
    case EditCommand::undo:
      return "Undo";
    case EditCommand::redo:
      return "Redo";
    case EditCommand::cut:
      return "Cut";
    case EditCommand::copy:
      return "Copy";
    case EditCommand::paste:
      return "Paste";
    case EditCommand::select_all:
      return "SelectAll";
  }
  // Reached only by a value that is none of the enumerators.
  return "";
}

Menu::Menu(std::shared_ptr<Context> context, GtkWidget* item)
    : context_(std::move(context)), item_(item), menu_(gtk_menu_new()) {
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(item_), menu_);
}

void Menu::add_item(const std::string& label, std::string id, std::optional<Shortcut> shortcut,
                    ItemState state) {
  GtkWidget* item = gtk_menu_item_new_with_label(label.c_str());
  std::weak_ptr<Context> weak = context_;
  on_activate(item, [weak, id = std::move(id)] {
    // The callback gets a view into the string this closure owns, so it must copy the id if it
    // needs it after the item is destroyed.
    if (auto c = weak.lock(); c && c->on_item) c->on_item(id);
  });
  if (shortcut) bind_shortcut(item, *shortcut);
  gtk_widget_set_sensitive(item, state == ItemState::enabled ? TRUE : FALSE);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
  gtk_widget_show(item);
}

void Menu::add_edit_item(const std::string& label, EditCommand command, Shortcut shortcut) {
  GtkWidget* item = gtk_menu_item_new_with_label(label.c_str());
  std::weak_ptr<Context> weak = context_;
  on_activate(item, [weak, command] {
    if (auto c = weak.lock(); c && c->on_edit) c->on_edit(command);
  });
  bind_shortcut(item, shortcut);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
  gtk_widget_show(item);
}

void Menu::add_separator() {
  GtkWidget* separator = gtk_separator_menu_item_new();
  gtk_menu_shell_append(GTK_MENU_SHELL(menu_), separator);
  gtk_widget_show(separator);
}

Menu& Menu::add_submenu(const std::string& label) {
  GtkWidget* item = gtk_menu_item_new_with_label(label.c_str());
  gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
  gtk_widget_show(item);
  // Allocated separately so that the returned reference survives growth of the vector; clear on
  // the parent menu ends it.
  submenus_.push_back(std::unique_ptr<Menu>(new Menu(context_, item)));
  return *submenus_.back();
}

void Menu::clear() {
  submenus_.clear();
  // The list is a fresh copy, so destroying children does not disturb the walk, and only the list
  // itself needs freeing.
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu_));
  for (GList* c = children; c != nullptr; c = c->next) gtk_widget_destroy(GTK_WIDGET(c->data));
  g_list_free(children);
}

void Menu::set_enabled(bool enabled) {
  gtk_widget_set_sensitive(item_, enabled ? TRUE : FALSE);
}

MenuBar::MenuBar(std::function<void(std::string_view id)> on_item,
                 std::function<void(EditCommand)> on_edit)
    : context_(
          std::make_shared<Menu::Context>(Menu::Context{std::move(on_item), std::move(on_edit)})),
      bar_(gtk_menu_bar_new()) {
  // Takes over the new widget's floating reference, so bar_ stays valid whatever container it is
  // put in or taken out of; the destructor gives it back.
  g_object_ref_sink(bar_);
}

MenuBar::~MenuBar() {
  context_->on_item = nullptr;
  context_->on_edit = nullptr;
  gtk_widget_destroy(bar_);
  g_object_unref(bar_);
}

Menu& MenuBar::add_menu(const std::string& title) {
  GtkWidget* item = gtk_menu_item_new_with_label(title.c_str());
  gtk_menu_shell_append(GTK_MENU_SHELL(bar_), item);
  gtk_widget_show(item);
  menus_.push_back(std::unique_ptr<Menu>(new Menu(context_, item)));
  return *menus_.back();
}

}  // namespace qv::platform::shell
