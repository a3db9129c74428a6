// The Meters window's content: every output device's bars, without faders,
// filling the window. The window floats above other windows while the main
// window has the focus and returns to the normal level when it loses it.
// Escape closes it (the window root offers every key to the window's dialog
// first). While it is mounted the window host's `meters_open` is set, so
// the top bar's output-volume popup leaves the bars to it.
//
//   contents.set(WindowKind::meters, [](const WindowProps& p) {
//     return meters_window(MetersWindowProps{p.store});
//   });
//
// Layout: "meters-window full overflow-hidden" holding device_meters. UI
// thread only.
#pragma once

#include <memory>

#include "state/global_store.h"
#include "ui/core/component.h"

namespace qv::ui::windows {

struct MetersWindowProps {
  std::shared_ptr<state::GlobalStore> store;
  bool operator==(const MetersWindowProps&) const = default;
};

extern const core::FunctionComponent<MetersWindowProps> meters_window;

}  // namespace qv::ui::windows
