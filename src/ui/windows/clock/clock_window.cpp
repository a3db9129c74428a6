/*
 * Lays out the clock above one row for each timecode source, both following the store's project.
 * The clock and the read-outs are components of their own, so this render supplies only the frame,
 * the names and the source ids.
 */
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
  use_floating_window(store);

  const auto& sources = store->project.get().timecode_sources;
  auto root = el("div")
                  .attr("class", "clock-window full overflow-hidden")
                  .attr("style", "--tc-count: " + std::to_string(sources.size()));
  root.append(el("div").key("clock-fit").attr("class", "clock-fit").child(clock({})));
  if (!sources.empty()) {
    auto rows = el("div").key("clock-timecodes").attr("class", "clock-timecodes");
    for (const auto& source : sources) {
      // Keyed by source id, not position, so a row stays with its source when others are added,
      // removed or moved.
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
