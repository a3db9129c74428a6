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
  auto messages = core::use_context<WindowMessages>();
  auto context = core::use_context<WindowContext>();
  std::weak_ptr<DesktopWindow> self = context ? context->self : std::weak_ptr<DesktopWindow>{};
  std::shared_ptr<WindowHost> host = context ? context->host : nullptr;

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
  core::use_effect([host]() -> core::Cleanup {
    if (!host) return {};
    host->meters_open.set(true);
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
