// The settings window's content: the tab bar over the project's outputs,
// control devices and timecode sources and the per-user general settings.
//
//   contents.set(WindowKind::settings, [scan, access](const WindowProps& p) {
//     return settings_window(SettingsWindowProps{p.store, scan, access});
//   });
//
// The tabs come from settings_tabs(), in order; the first shows when the
// window opens. The window root offers every key to the dialog and Escape to
// an open dropdown first; an Escape left over closes the window. The list tabs add
// their own key listeners (settings_list.h). UI thread only.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "state/global_store.h"
#include "ui/core/component.h"
#include "ui/windows/settings/device_volume_control.h"
#include "ui/windows/settings/interface_scan.h"

namespace qv::ui::windows::settings {

struct SettingsTab {
  std::string_view title;
  std::function<core::VNode(const std::shared_ptr<state::GlobalStore>&)> page;
};

// The tabs in the order they show.
const std::vector<SettingsTab>& settings_tabs();

struct SettingsWindowProps {
  std::shared_ptr<state::GlobalStore> store;
  // How the Timecode tab lists network interfaces; none: it lists none.
  std::shared_ptr<InterfaceScan> interfaces = nullptr;
  // The outputs' device volumes; none: those rows stay absent.
  std::shared_ptr<const DeviceVolumeAccess> device_volume = nullptr;
  bool operator==(const SettingsWindowProps&) const = default;
};

extern const core::FunctionComponent<SettingsWindowProps> settings_window;

}  // namespace qv::ui::windows::settings
