/*
 * Draws the output devices' bars without faders and keeps the host's `meters_open` flag in step
 * with its own mounting, through an effect that sets the flag and returns a cleanup that clears
 * it.
 */
#include "ui/windows/meters/meters_window.h"

#include <utility>

#include "ui/widgets/device_meters.h"
#include "ui/windows/window_host.h"
#include "ui/windows/window_root.h"

namespace qv::ui::windows {
namespace {

using core::el;
using core::VNode;

VNode render_meters_window(const MetersWindowProps& props) {
  auto store = props.store;
  auto context = core::use_context<WindowContext>();
  std::shared_ptr<WindowHost> host = context ? context->host : nullptr;

  use_floating_window(store);
  core::use_effect([host]() -> core::Cleanup {
    if (!host) return {};
    host->meters_open.set(true);
    // Holds its own share of the host, which therefore still exists when the flag is cleared.
    return [host] { host->meters_open.set(false); };
  });

  return el("div")
      .attr("class", "meters-window full overflow-hidden")
      .child(widgets::device_meters(
          widgets::DeviceMetersProps{.show_meters = true, .show_faders = false}));
}

}  // namespace

const core::FunctionComponent<MetersWindowProps> meters_window{"meters_window",
                                                               render_meters_window};

}  // namespace qv::ui::windows
