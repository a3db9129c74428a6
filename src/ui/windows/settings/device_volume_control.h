// The "Device Volume" row of the Outputs tab: the output volume the audio
// device itself keeps (a PulseAudio sink's volume), not the output's gain in
// the mixer. It reads and writes on the blocking pool, never on the UI
// thread.
//
//   // once per window, on the UI thread:
//   auto link = std::make_shared<DeviceVolumeLink>(ui, DeviceVolumeLink::over_hosts(pool, hosts));
//   provide_context(link);
//   // in the detail grid (two cells, label and control):
//   device_volume_control({.output_type = output.type, .device = output.device})
//
// The row reads when it appears and whenever the driver or device changes;
// the value shown before stays until the read lands. It is absent (label and
// row "disabled", slider at 0, no percentage) for a plug-in bridge output, a
// device the hosts do not know, a device without a settable volume, and a
// read that failed. A slider move shows the new value at once and writes it;
// the value is not read back. Writes to one device never overlap: while one
// runs, only the newest value waits, and it goes out when that one ends, so
// quick moves cannot leave the device at an older value than shown.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/audio/audio_host.h"
#include "runtime/asio.h"
#include "runtime/blocking_pool.h"
#include "ui/core/component.h"

namespace qv::ui::windows::settings {

// How the device volume is reached. Both calls block; they run on `pool`.
struct DeviceVolumeAccess {
  runtime::BlockingPool* pool = nullptr;  // none: the row stays absent
  // None when the device has no volume that can be read and set.
  std::function<std::optional<double>(const std::string& device)> read;
  // Failures are the layer's to log.
  std::function<void(const std::string& device, double volume)> write;

  // Over the audio hosts (output/device_volume.h). `hosts` outlives it.
  static std::shared_ptr<const DeviceVolumeAccess> over_hosts(runtime::BlockingPool* pool,
                                                              platform::audio::Hosts& hosts);
};

// The window's link to the device volumes. UI thread only.
class DeviceVolumeLink : public std::enable_shared_from_this<DeviceVolumeLink> {
 public:
  DeviceVolumeLink(runtime::Executor ui, std::shared_ptr<const DeviceVolumeAccess> access);

  // The device's volume, read on the pool; none when it has none, the read
  // failed, `driver` is the plug-in bridge, or there is no pool.
  runtime::Task<std::optional<double>> read(std::string driver, std::string device,
                                            std::stop_token stop);
  // Writes on the pool, one write per device at a time, the newest waiting
  // value last. Runs to its end even when the row goes away.
  void write(std::string device, double volume);

 private:
  runtime::Task<void> write_in_turn(std::string device, double volume);

  runtime::Executor ui_;
  std::shared_ptr<const DeviceVolumeAccess> access_;
  // Devices with a write running, each with the value to write next.
  std::map<std::string, std::optional<double>, std::less<>> writes_;
};

// What the row last showed, for the row that replaces it: a place that
// builds a new row for each output provides one, so the old value stays
// until the new read lands. UI thread only.
struct DeviceVolumeMemory {
  std::optional<double> shown;
};

// "75%": halves away from zero.
std::string volume_percent(double volume);

struct DeviceVolumeControlProps {
  std::string output_type;
  std::string device;
  bool operator==(const DeviceVolumeControlProps&) const = default;
};

core::VNode render_device_volume_control(const DeviceVolumeControlProps& props);
inline const core::FunctionComponent<DeviceVolumeControlProps> device_volume_control{
    "device_volume_control", render_device_volume_control};

}  // namespace qv::ui::windows::settings
