/*
 * Draws a list with the selected item's detail beside it, for any item type described by a
 * ListTab, and handles the keys that move or remove the selection. One shared state per mounted
 * list holds the selection, the items and the key subscription. Key messages and row events lead
 * to the same helpers, which read the project as it is at that moment. Removal takes two steps, a
 * question and then a coroutine that finds the item again by its id.
 */
#include "ui/windows/settings/settings_list.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "model/control_device.h"
#include "model/output.h"
#include "model/timecode_source.h"
#include "ui/rows/cue_list.h"
#include "ui/rows/settings_items.h"
#include "ui/widgets/button.h"
#include "ui/widgets/icons.h"
#include "ui/widgets/script_literal.h"
#include "ui/widgets/window_events.h"
#include "ui/windows/window_host.h"

namespace qv::ui::windows::settings {
namespace {

using core::el;
using core::VNode;

// Owned by the mounted component. Callbacks that may outlive the tab hold it weakly, so a late key
// or answer finds it gone instead of keeping it alive. `events` is set only if the key handler was
// installed.
template <class T>
struct ListState {
  std::shared_ptr<state::GlobalStore> store;
  const ListTab<T>* tab = nullptr;
  reactive::Signal<std::size_t> selected{0};
  std::shared_ptr<rows::ItemsStore<T>> items;
  std::shared_ptr<state::AlertStore> alerts;
  std::weak_ptr<core::PageHost> page;
  std::optional<widgets::WindowEvents> events;
};

template <class T>
void set_index(ListState<T>& s, std::int32_t requested) {
  auto page = s.page.lock();
  set_list_index(requested, s.tab->items(s.store->project.peek()), s.selected, page.get());
}

// The answer to the question: the item asked about, found by its id now.
template <class T>
runtime::Task<void> remove_by_id(std::shared_ptr<state::GlobalStore> store, const ListTab<T>* tab,
                                 std::string id, std::weak_ptr<ListState<T>> list) {
  // The parameters are taken by value because a coroutine may run after its caller has returned.
  // Store and table are held apart from the list state, so a confirmed removal still happens once
  // the tab is closed.
  const auto& items = tab->items(store->project.peek());
  auto found = std::ranges::find(items, id, &T::id);
  if (found != items.end()) {
    tab->remove(*store, static_cast<std::size_t>(found - items.begin()));
  }
  // Brings the selection back inside the shorter list: with the last of three items selected at 2,
  // removing one leaves two, and the selection becomes 1.
  if (auto s = list.lock()) set_index(*s, static_cast<std::int32_t>(s->selected.peek()));
  co_return;
}

template <class T>
void start_removal(const std::shared_ptr<ListState<T>>& s, std::size_t index) {
  const auto& items = s->tab->items(s->store->project.peek());
  // On an empty list the selection is still 0, so a Delete key arrives here with an index that
  // names no item.
  if (index >= items.size() || !s->alerts) return;
  std::weak_ptr<ListState<T>> weak = s;
  // The id is copied when the question is asked; the list may change before the answer, which
  // would make an index or a reference point elsewhere.
  s->tab->confirm(*s->alerts, [store = s->store, tab = s->tab, id = items[index].id, weak] {
    return remove_by_id<T>(store, tab, id, weak);
  });
}

}  // namespace

std::string scroll_row_script(std::string_view row_id) {
  return "const row = document.getElementById(" + widgets::script_literal(row_id) +
         ");\nif (row) {\nrow.scrollIntoView({ behavior: 'instant', block: 'nearest' });\n}";
}

std::size_t clamped_index(std::int32_t requested, std::size_t len) {
  // Negative requests are caught before the cast, as −1 would become a huge unsigned number and
  // select the last row. With three items, −1 gives 0 and 5 gives 2.
  if (len == 0 || requested < 0) return 0;
  return std::min(static_cast<std::size_t>(requested), len - 1);
}

void handle_list_key(const nlohmann::json& message, const ListKeyActions& actions) {
  if (!message.is_object() || widgets::message_text(message, "type") != "keydown") return;
  const std::string code = widgets::message_text(message, "code");
  if (code == "ArrowDown") {
    actions.move_selection(1);
  } else if (code == "ArrowUp") {
    actions.move_selection(-1);
  } else if (code == "Delete" || (code == "Backspace" && widgets::message_flag(message, "ctrl"))) {
    actions.remove_selected();
  }
}

template <class T>
VNode render_settings_list(const SettingsListProps<T>& props) {
  auto store = props.store;
  const ListTab<T>* tab = props.tab;
  auto page = core::use_page();
  auto context = core::use_context<WindowContext>();
  // Made once and kept between renders, so the selection survives them. It also means the store
  // and table of the first render stay in use by the key and removal handlers.
  auto& s = core::use_first([&] {
    auto st = std::make_shared<ListState<T>>();
    st->store = store;
    st->tab = tab;
    st->items = std::make_shared<rows::ItemsStore<T>>(
        [store, tab]() -> const std::vector<T>& { return tab->items(store->project.get()); });
    st->alerts = core::use_context<state::AlertStore>();
    st->page = page;
    return st;
  });

  // Installs the key handler once, after the state it refers to exists. Without a page or a window
  // host the list works with no keys.
  core::use_first([&] {
    if (page && context && context->host) {
      std::weak_ptr<ListState<T>> weak = s;
      s->events =
          widgets::install_window_events(page, context->host->ui, [weak](const nlohmann::json& m) {
            auto st = weak.lock();
            if (!st) return;
            handle_list_key(
                m, ListKeyActions{
                       .move_selection =
                           [st](std::int32_t delta) {
                             // Signed arithmetic, so moving up from row 0 requests −1, which is
                             // clamped back to 0 instead of wrapping round.
                             set_index(*st, static_cast<std::int32_t>(st->selected.peek()) + delta);
                           },
                       .remove_selected = [st] { start_removal(st, st->selected.peek()); },
                   });
          });
    }
    return true;
  });
  // Holds the state strongly, so the subscription is still there to be removed when the tab goes.
  core::use_unmount([s] {
    if (s->events) widgets::remove_window_events(*s->events);
  });

  const auto& items = s->items->get();
  const std::size_t selected = s->selected.get();

  auto add = widgets::default_button(widgets::DefaultButtonProps{
      .icon = widgets::icons::ADD,
      .hint = std::string(tab->add_hint),
      .onclick = [store, tab](const core::PageEvent&) { tab->add(*store); },
  });
  std::weak_ptr<ListState<T>> weak = s;
  rows::CueListProps<T> list_props;
  list_props.list_type = rows::CueListType::Settings;
  list_props.items = s->items;
  // A pointer into the shared state: the list and this component use the same selection signal,
  // which must live as long as the list does.
  list_props.selected_index = &s->selected;
  list_props.on_select = [weak](std::size_t index, bool) {
    if (auto st = weak.lock()) st->selected.set(index);
  };
  list_props.on_remove = [weak](std::size_t index) {
    if (auto st = weak.lock()) start_removal(st, index);
  };
  list_props.on_drag_finished = [store, tab](std::size_t from, std::size_t to) {
    tab->move(*store, from, to);
  };
  auto list = rows::cue_list<T>(std::move(list_props));
  auto top_row = el("div").attr("class", tab->top ? "horizontal" : "horizontal end");
  if (tab->top) top_row.append(tab->top(store));
  auto left = el("div")
                  .key("list")
                  .attr("class", "vertical stretch-2")
                  .child(std::move(top_row).child(std::move(add)))
                  .child(std::move(list));
  auto right = el("div").key("detail").attr("class", "vertical stretch-2");
  // The selection can briefly point past a list that has just shrunk, and `detail` expects a valid
  // index. The item's id as key gives each item its own detail, not one reused from the previous
  // selection.
  if (selected < items.size()) right.append(tab->detail(store, selected).key(items[selected].id));
  return el("div").attr("class", "grid-2 fill").child(std::move(left)).child(std::move(right));
}

// The template's body is only in this file, so a tab for another item type needs its own line here
// or it will not link.
template VNode render_settings_list<model::Output>(const SettingsListProps<model::Output>&);
template VNode render_settings_list<model::ControlDevice>(
    const SettingsListProps<model::ControlDevice>&);
template VNode render_settings_list<model::TimecodeSource>(
    const SettingsListProps<model::TimecodeSource>&);

}  // namespace qv::ui::windows::settings
