// The output devices' meters and the outputs' faders, as the Meters window
// (bars only) and the top bar's output-volume popup (faders, and bars while
// no Meters window is open) show them.
//
//   panel.append(device_meters(DeviceMetersProps{.show_meters = true, .show_faders = false}));
//
// One "meter-device" row per device the meter loop publishes, in its order:
// the device's name, its bars (meter_channels) while meters show, and one
// output_fader per project output on it, in project order, while faders
// show. Without meters only the devices some output uses are listed. With
// faders, outputs whose device is not published follow in a last
// "meter-device" block labelled "Not connected".
//
// While it shows bars and its window is on the screen (WindowOnScreen in
// context, if any) the instance counts itself once among the show's meter
// viewers (state::ShowRegistries in context; it wakes the loop, which then
// publishes every 50 ms); it uncounts itself when its bars go, its window
// is minimised or covered, or it unmounts. Off the screen it keeps the
// bars it showed and reads no publish; back, it shows the levels of then. It reads the store in
// context and draws again only when the published list or the outputs'
// ids and devices change, so an unchanged publish draws nothing and a moved
// bar redraws only its device's meter_channels. UI thread only.
#pragma once

#include "ui/core/component.h"

namespace qv::ui::widgets {

struct DeviceMetersProps {
  bool show_meters = true;
  bool show_faders = false;
  bool operator==(const DeviceMetersProps&) const = default;
};

extern const core::FunctionComponent<DeviceMetersProps> device_meters;

}  // namespace qv::ui::widgets
