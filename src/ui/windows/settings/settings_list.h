// The list-and-detail frame of the settings window's list tabs (outputs,
// control devices, timecode sources): an add button, the row list with one
// selected row, and the detail of the selected item beside it.
//
//   const ListTab<model::ControlDevice> kDevices{
//       .add_hint = "Add new device",
//       .items = [](const model::Project& p) -> const auto& { return p.control_devices; },
//       .add = state::add_control_device, ..., .detail = device_detail};
//   settings_list<model::ControlDevice>({store, &kDevices})
//
// Layout: "grid-2 fill"; the left column "vertical stretch-2" holds
// "horizontal end" with the add button ("horizontal" after the tab's `top`
// when it has one), then the list (type Settings); the right column the
// detail, only while the selection is inside the list.
//
// The selection is the tab's own and starts at 0; adding never moves it.
// The tab listens to every key of its page, dialog open or not:
//   ArrowDown / ArrowUp      set_index(selected ± 1), in signed 32 bits
//   Delete, Ctrl+Backspace   asks before removing the selected item
// ("ctrl" is the primary modifier; Backspace alone or with Super does
// nothing). A removal notes the item's id when it asks and removes that id,
// wherever it is by then, only on "Delete"; an item gone meanwhile is left
// alone. Then the selection is clamped again through set_index.
//
// UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "model/project.h"
#include "reactive/signal.h"
#include "state/alert_store.h"
#include "state/global_store.h"
#include "state/removal_confirmations.h"
#include "ui/core/component.h"
#include "ui/core/page_host.h"

namespace qv::ui::windows::settings {

// What a list tab is made of; one constant per tab.
template <class T>
struct ListTab {
  std::string_view add_hint;
  const std::vector<T>& (*items)(const model::Project&);
  void (*add)(state::GlobalStore&);
  void (*move)(state::GlobalStore&, std::size_t from, std::size_t to);
  void (*remove)(state::GlobalStore&, std::size_t index);
  void (*confirm)(state::AlertStore&, state::RemovalAction);
  // The detail of the item at `index` (inside the list).
  core::VNode (*detail)(const std::shared_ptr<state::GlobalStore>& store, std::size_t index);
  // What goes before the add button in the row above the list; none: the
  // button alone, at the row's end.
  core::VNode (*top)(const std::shared_ptr<state::GlobalStore>& store) = nullptr;
};

// The page script that scrolls the element with id `row_id` into view, if
// there is one; the id goes in as a JSON literal, never as script.
std::string scroll_row_script(std::string_view row_id);

// The new selection for `requested` in a list of `len`: 0 when empty, else
// clamped to 0 … len − 1.
std::size_t clamped_index(std::int32_t requested, std::size_t len);

// Selects `requested` clamped to the list and scrolls to its row when the
// request named a row of the list; with no page it only selects.
template <class T>
void set_list_index(std::int32_t requested, const std::vector<T>& items,
                    reactive::Signal<std::size_t>& selected, core::PageHost* page) {
  std::string target;
  if (requested >= 0 && static_cast<std::size_t>(requested) < items.size()) {
    target = items[static_cast<std::size_t>(requested)].id;
  }
  selected.set(clamped_index(requested, items.size()));
  if (page) page->eval(scroll_row_script(target));
}

// What a list tab does with one key message.
struct ListKeyActions {
  std::function<void(std::int32_t delta)> move_selection;
  std::function<void()> remove_selected;
};
void handle_list_key(const nlohmann::json& message, const ListKeyActions& actions);

template <class T>
struct SettingsListProps {
  std::shared_ptr<state::GlobalStore> store;
  const ListTab<T>* tab = nullptr;
  bool operator==(const SettingsListProps&) const = default;
};

template <class T>
core::VNode render_settings_list(const SettingsListProps<T>& props);

template <class T>
inline const core::FunctionComponent<SettingsListProps<T>> settings_list{"settings_list",
                                                                         render_settings_list<T>};

}  // namespace qv::ui::windows::settings
