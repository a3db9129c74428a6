/*
 * Draws a row of tab buttons and builds the chosen tab's page below it. A click stores the tab's
 * index in a signal that the render reads, and that brings up the new page.
 */
#include "ui/widgets/tabs.h"

#include <cstddef>
#include <string>

namespace qv::ui::widgets {

core::VNode render_tab_bar(const TabBarProps& props) {
  const core::OwnedSignal<std::size_t> selected = core::use_signal<std::size_t>(0);
  const std::size_t chosen = selected.get();

  auto bar = core::el("div").attr("class", "tab-bar");
  for (std::size_t i = 0; i < props.titles.size(); ++i) {
    bar.append(core::el("button")
                   .attr("class", i == chosen ? "tab-btn active" : "tab-btn")
                   .on(core::EventType::click,
                       [selected, i](const core::PageEvent&) {
                         // Pressing the tab that is already chosen changes nothing, so its page
                         // stays as it is.
                         if (selected.peek() != i) selected.set(i);
                       })
                   .child(core::text(props.titles[i])));
  }
  auto area = core::el("div").attr("class", "tab-pages fill vertical stretch-2 no-gap");
  // The index outlives changes to the props, so it may lie past a shortened list; an empty builder
  // would throw if called.
  if (chosen < props.pages.size() && props.pages[chosen]) {
    // Keyed by tab, so another tab's page is never patched into this one.
    area.append(props.pages[chosen]().key("tab-page-" + std::to_string(chosen)));
  }
  return core::el("div")
      .attr("class", "tab-container vertical fill stretch-2")
      .child(std::move(bar))
      .child(std::move(area));
}

}  // namespace qv::ui::widgets
