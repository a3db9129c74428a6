#include "ui/rows/row_menu.h"

#include "ui/widgets/number_text.h"

namespace qv::ui::rows {

using core::EventType;
using core::PageEvent;

std::string row_menu_style(MenuPoint at) {
  return "left: " + widgets::shortest_text(at.first) +
         "px; top: " + widgets::shortest_text(at.second) + "px;";
}

core::VNode render_row_menu(const RowMenuProps& props) {
  const std::optional<MenuPoint> at = props.position.get();
  if (!at) return core::VNode();
  auto close = [position = props.position](const PageEvent&) { position.set(std::nullopt); };
  auto popup = core::el("div")
                   .attr("class", "context-menu-popup")
                   .style(row_menu_style(*at))
                   .on(EventType::click, close)
                   .on(EventType::contextmenu, [](const PageEvent&) {},
                       {.prevent_default = true, .stop_propagation = true});
  for (std::size_t i = 0; i < props.entries.size(); ++i) {
    // Through the properties' place, so the newest handler runs.
    popup.append(
        core::el("div")
            .attr("class", "context-menu-item")
            .on(EventType::click,
                [&props, i](const PageEvent& e) {
                  if (i < props.entries.size()) props.entries[i].onclick(e);
                })
            .child(
                core::el("div").attr("class", "label").child(core::text(props.entries[i].text))));
  }
  std::vector<core::VNode> parts;
  parts.push_back(
      core::el("div")
          .attr("class", "context-menu-overlay")
          .on(EventType::click, close)
          .on(EventType::contextmenu, close, {.prevent_default = true, .stop_propagation = true}));
  parts.push_back(std::move(popup));
  return core::fragment(std::move(parts));
}

}  // namespace qv::ui::rows
