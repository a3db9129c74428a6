#include "ui/windows/clock/clock_window.h"

#include <string>
#include <utility>

#include "ui/widgets/timecode_display.h"
#include "ui/windows/clock/clock.h"
#include "ui/windows/window_host.h"
#include "ui/windows/window_root.h"

namespace qv::ui::windows {
namespace {

using core::el;
using core::VNode;

VNode render_clock_window(const ClockWindowProps& props) {
  auto store = props.store;
  auto messages = core::use_context<WindowMessages>();
  auto context = core::use_context<WindowContext>();
  std::weak_ptr<DesktopWindow> self = context ? context->self : std::weak_ptr<DesktopWindow>{};

  core::use_first([&] {
    if (messages) {
      // Keys the dialog did not take; only Escape acts here.
      messages->handler = [self](const nlohmann::json& m) {
        if (m.value("type", "") != "keydown") return;
        auto code = m.find("code");
        if (code == m.end() || !code->is_string() || *code != "Escape") return;
        if (auto window = self.lock()) window->close();
      };
    }
    return true;
  });
  core::use_effect([store, self] {
    bool above = store->main_window_focused.get();
    if (auto window = self.lock()) window->set_keep_above(above);
    return core::Cleanup{};
  });

  const auto& sources = store->project.get().timecode_sources;
  auto root = el("div")
                  .attr("class", "clock-window full overflow-hidden")
                  .attr("style", "--tc-count: " + std::to_string(sources.size()));
  root.append(el("div").key("clock-fit").attr("class", "clock-fit").child(clock({})));
  if (!sources.empty()) {
    auto rows = el("div").key("clock-timecodes").attr("class", "clock-timecodes");
    for (const auto& source : sources) {
      rows.append(el("div")
                      .key(source.id)
                      .attr("class", "clock-timecode")
                      .child(el("div").attr("class", "label").child(core::text(source.name)))
                      .child(widgets::timecode_display(widgets::TimecodeDisplayProps{source.id})));
    }
    root.append(std::move(rows));
  }
  return root;
}

}  // namespace

const core::FunctionComponent<ClockWindowProps> clock_window{"clock_window", render_clock_window};

}  // namespace qv::ui::windows
