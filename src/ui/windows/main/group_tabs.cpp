/*
 * Draws the tabs that set the store's active group and turns clicks on them into calls on the
 * state commands. Rendering reads the active group and the project, so a handler only changes the
 * store and the strip is redrawn from there. The group tabs share one context menu: two signals
 * hold its position and the id it is about, and its entries look the id up when clicked. Sideways
 * scrolling is left to a script in the page, run once the row is mounted.
 */
#include "ui/windows/main/group_tabs.h"

#include <optional>
#include <utility>
#include <vector>

#include "state/alert_store.h"
#include "state/confirmation_flows.h"
#include "state/project_store_ops.h"
#include "state/selection.h"
#include "ui/widgets/context_menu.h"

namespace qv::ui::windows {
namespace {

using core::el;
using core::EventType;
using core::PageEvent;
using core::text;
using core::VNode;

// Sideways wheel and drag scrolling of the tab row. The window's move and
// release listeners live only while the button is down, so nothing stays
// behind once the row is gone. The click that ends a drag is caught on its
// way down to the tab and swallowed.
constexpr std::string_view kScrollScript = R"js((() => {
  const row = document.getElementById('group-tabs-scroll');
  if (!row || row.dataset.dragScroll) return;
  row.dataset.dragScroll = '1';
  let startX = 0, startScroll = 0, moved = 0;
  row.addEventListener('wheel', (e) => {
    if (e.deltaY === 0 || e.deltaX !== 0) return;
    row.scrollLeft += e.deltaY;
    e.preventDefault();
  }, {passive: false});
  const move = (e) => {
    const dx = e.pageX - startX;
    moved = Math.max(moved, Math.abs(dx));
    row.scrollLeft = startScroll - dx;
  };
  const release = () => {
    window.removeEventListener('mousemove', move, true);
    window.removeEventListener('mouseup', release, true);
  };
  row.addEventListener('mousedown', (e) => {
    if (e.button !== 0) return;
    startX = e.pageX;
    startScroll = row.scrollLeft;
    moved = 0;
    window.addEventListener('mousemove', move, true);
    window.addEventListener('mouseup', release, true);
  });
  row.addEventListener('click', (e) => {
    const dragged = moved > 5;
    moved = 0;
    if (!dragged) return;
    e.stopPropagation();
    e.preventDefault();
  }, true);
})();)js";

std::string tab_class(bool active) {
  return active ? "tab-btn active" : "tab-btn ";
}

// The alert store comes from the context and may be absent; the entries that need a dialog then do
// nothing, while choosing a tab and "Select All" still work.
VNode render_group_tabs(const GroupTabsProps& props) {
  auto store = props.store;
  auto alerts = core::use_context<state::AlertStore>();
  auto page = core::use_page();
  auto menu_position = core::use_signal(std::optional<widgets::MenuPoint>());
  auto menu_group = core::use_signal(std::string());

  // A reference into the signal, good for the comparisons during this render. The handlers run
  // later, so they capture copied ids instead.
  const std::string& active = store->active_group.get();
  auto bar = el("div").attr("class", "tab-bar group-tabs");
  // An empty id stands for "All": this tab is active when no group is, and its click stores the
  // empty string again.
  bar.append(el("button")
                 .key("all")
                 .attr("class", tab_class(active.empty()))
                 .on(EventType::click,
                     [store](const PageEvent&) { state::activate_group(*store, std::string()); })
                 .child(text("All")));

  // The group tabs get an element of their own, so a group id used as a key cannot clash with the
  // bar's own keys "all", "row", "add" and "menu".
  auto row = el("div")
                 .key("row")
                 .attr("id", "group-tabs-scroll")
                 .attr("class", "group-tabs-scroll")
                 .on(EventType::mounted, [page](const PageEvent&) {
                   // Must wait for the mount, because the script looks the row up by its id and
                   // gives up when it is not there. An example of its drag: pressed at page x 300
                   // with the row scrolled to 40, then moved to 280, dx is -20 and the row scrolls
                   // to 60; 20 is more than 5, so the click that follows is swallowed. After a
                   // move of 5 the click still chooses the tab.
                   if (page) page->eval(std::string(kScrollScript));
                 });
  for (const model::Group& group : store->project.get().groups) {
    // Key and handlers use the group's id rather than its name or place, so renaming or moving a
    // group leaves its tab the same one.
    row.append(
        el("button")
            .key(group.id)
            .attr("class", tab_class(active == group.id))
            .on(EventType::click,
                [store, id = group.id](const PageEvent&) { state::activate_group(*store, id); })
            .on(EventType::contextmenu,
                [menu_position, menu_group, id = group.id](const PageEvent& e) {
                  // The event's detail is a variant; when it holds anything but a pointer event
                  // there are no coordinates, and the menu stays as it was.
                  const auto* p = std::get_if<core::PointerEvent>(&e.detail);
                  if (p == nullptr) return;
                  // The group is set before the position, so the menu does not open while its
                  // entries still point at the group of an earlier right-click.
                  menu_group.set(id);
                  menu_position.set(widgets::MenuPoint{p->client_x, p->client_y});
                },
                {.prevent_default = true})
            .child(
                el("div").attr("class", "group-badge group-color-" + std::to_string(group.color)))
            .child(el("div").attr("class", "label nowrap-elipsis").child(text(group.name))));
  }
  // The row is moved into the bar here, so tabs must be appended to it before this line.
  bar.append(std::move(row));

  bar.append(el("button")
                 .key("add")
                 .attr("class", "tab-btn add-group")
                 .on(EventType::click,
                     [store, alerts](const PageEvent&) {
                       if (!alerts) return;
                       // The name arrives after this handler has returned, so the callback holds
                       // its own share of the store. The group is added first because activating
                       // it needs the id that adding returns.
                       state::confirm_add_group(*store, *alerts, [store](std::string name) {
                         const std::string id = state::add_group(*store, std::move(name));
                         state::activate_group(*store, id);
                       });
                     })
                 .child(text("+")));

  // Each entry reads the group at its click; a dialog keeps that id.
  bar.append(widgets::context_menu(widgets::ContextMenuProps{
                                       .position = menu_position,
                                       .children =
                                           [store, alerts, menu_group] {
                                             using widgets::context_menu_item;
                                             using widgets::ContextMenuItemProps;
                                             std::vector<VNode> items;
                                             // Asks nothing, so unlike the two entries below it
                                             // needs no alert store. The signal is captured rather
                                             // than its value, which lets one menu serve whichever
                                             // group was right-clicked last.
                                             items.push_back(context_menu_item(ContextMenuItemProps{
                                                 .text = "Select All",
                                                 .onclick =
                                                     [store, menu_group](const PageEvent&) {
                                                       state::select_all_in_group(
                                                           *store, menu_group.peek());
                                                     },
                                             }));
                                             items.push_back(context_menu_item(ContextMenuItemProps{
                                                 .text = "Rename",
                                                 .onclick =
                                                     [store, alerts, menu_group](const PageEvent&) {
                                                       if (alerts)
                                                         state::confirm_rename_group(
                                                             store, *alerts, menu_group.peek());
                                                     },
                                             }));
                                             items.push_back(context_menu_item(ContextMenuItemProps{
                                                 .text = "Delete",
                                                 .onclick =
                                                     [store, alerts, menu_group](const PageEvent&) {
                                                       // The id is read once, as the question is put; a
                                                       // right-click on another tab afterwards does not
                                                       // change which group this question is about.
                                                       if (alerts)
                                                         state::confirm_delete_group(
                                                             store, *alerts, menu_group.peek());
                                                     },
                                             }));
                                             return core::fragment(std::move(items));
                                           },
                                   })
                 .key("menu"));
  return bar;
}

}  // namespace

const core::FunctionComponent<GroupTabsProps> group_tabs{"group_tabs", render_group_tabs};

// The view points at a string literal, so it stays valid for the whole run of the program.
std::string_view group_tabs_scroll_script() {
  return kScrollScript;
}

}  // namespace qv::ui::windows
