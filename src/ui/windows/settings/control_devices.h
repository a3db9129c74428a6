// The Control Devices tab: the project's consoles and show-control
// receivers in the list-and-detail frame (settings_list.h), and the detail
// of the selected one: its name, its type and the connection fields of that
// type. Every edit goes into the project at once, addressed by the device's
// id, and a field or toggle writes only while the device still has the type
// it belongs to.
//
//   control_devices_list(store)
//
// The detail: a centred name field, then a "grid-2-stretch center-2" with
// "Device Type" and its dropdown, and the rows of the type. Passwords are
// masked until shown. UI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "model/control_device.h"
#include "reactive/signal.h"
#include "state/global_store.h"
#include "ui/core/page_host.h"
#include "ui/core/vnode.h"

namespace qv::ui::windows::settings {

// The dropdown's texts, in order; each is also a type's display text.
inline constexpr std::array<std::string_view, 6> kDeviceTypeTexts = {
    "None", "GrandMA2", "GrandMA3", "BehringerWing", "AllenHeathSQ", "OSC"};

// The type a device gets when `chosen` is picked: its own when it already
// has that type; an MA3's ip carries over to MA2 and an MA2's ip to MA3;
// otherwise the type's defaults. Text outside the list gives None.
model::DeviceType device_type_for(const model::DeviceType& current, std::string_view chosen);

// The tab's set_index: the frame's, over the project's control devices.
void set_device_index(std::int32_t requested, reactive::Signal<std::size_t>& selected,
                      const model::Project& project, core::PageHost* page);

core::VNode control_devices_list(const std::shared_ptr<state::GlobalStore>& store);

}  // namespace qv::ui::windows::settings
