/*
 * Builds the masked div of one status icon and ties the window's tooltip to it. Mounting stores
 * the element's ref in a signal, hovering spawns a task that shows the text at that ref, and
 * leaving or unmounting hides it again.
 */
#include "ui/rows/error_icon.h"

#include <memory>
#include <optional>

#include "ui/widgets/tooltip.h"

namespace qv::ui::rows {

using core::EventType;
using core::PageEvent;

std::string error_icon_class(ErrorIconLevel level) {
  // The separating spaces stay when a word is absent: a warning gives "icon-error warning " and an
  // info gives "icon-error  info".
  std::string out = "icon-error ";
  if (level == ErrorIconLevel::warning) out += "warning";
  out += ' ';
  if (level == ErrorIconLevel::info) out += "info";
  return out;
}

std::string error_icon_style(std::string_view icon_url) {
  const std::string url(icon_url);
  return "mask: url(" + url + ") center / contain no-repeat; -webkit-mask: url(" + url +
         ") center / contain no-repeat";
}

core::VNode render_error_icon(const ErrorIconProps& props) {
  auto element = core::use_signal<std::optional<core::ElementRef>>(std::nullopt);
  const auto& ref = core::use_first([] { return core::ElementRef(); });
  std::shared_ptr<widgets::TooltipStore> tooltip = core::use_context<widgets::TooltipStore>();
  core::TaskScope& tasks = core::use_tasks();
  core::use_unmount([tooltip] { widgets::hide_tooltip(tooltip.get()); });

  return core::el("div")
      .attr("class", error_icon_class(props.level))
      .style(error_icon_style(props.icon))
      .ref(ref)
      .on(EventType::mounted, [element, ref](const PageEvent&) { element.set(ref); })
      .on(EventType::mouseenter,
          [&props, element, tooltip, &tasks](const PageEvent&) {
            // The task takes its own copies of the ref and the text, so once spawned it no longer
            // depends on props.
            tasks.spawn([tooltip, at = element.peek(), text = props.text](std::stop_token stop) {
              return widgets::show_tooltip(tooltip, at, text, stop);
            });
          })
      .on(EventType::mouseleave,
          [tooltip](const PageEvent&) { widgets::hide_tooltip(tooltip.get()); });
}

}  // namespace qv::ui::rows
