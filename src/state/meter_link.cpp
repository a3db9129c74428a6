/*
 * Adapts the store to the sink interface the meter loop writes to. Reads use peek, so they
 * subscribe nobody to the values.
 */
#include "state/meter_link.h"

#include <algorithm>
#include <utility>

namespace qv::state {

const std::vector<playback::DeviceMeter>& StoreMeters::device_meters() const {
  return store_.device_meters.peek();
}

void StoreMeters::set_device_meters(std::vector<playback::DeviceMeter> meters) {
  store_.device_meters.set(std::move(meters));
}

void StoreMeters::notify(playback::NoticeLevel level, std::string text) {
  // The number is carried over unchanged, so both enums must number their levels alike: 1 arrives
  // as a warning.
  store_.notify(static_cast<NotificationLevel>(level), std::move(text));
}

// Host devices are searched before bridge devices, so a host's name wins if both list the id. None
// tells the caller that the store does not know the device.
std::optional<std::string> StoreMeters::listed_name(std::string_view device) const {
  for (const auto& [host, devices] : store_.devices.peek()) {
    auto found = std::ranges::find(devices, device, &output::AudioDevice::id);
    if (found != devices.end()) return found->name;
  }
  const auto& bridges = store_.bridge_devices.peek();
  auto found = std::ranges::find(bridges, device, &output::AudioDevice::id);
  if (found != bridges.end()) return found->name;
  return std::nullopt;
}

std::string StoreMeters::resolve_name(std::string_view device) {
  return output::resolve_device_by_id(hosts_, device, {}).name;
}

}  // namespace qv::state
