/*
 * Hands bytes to a device's queue by id. Both methods hold the same mutex, so a send racing with a
 * replacement reaches either the old queue or the new one.
 */
#include "control/device_senders.h"

namespace qv::control {

void DeviceSenders::insert(std::string device_id, runtime::Sender<DeviceBytes> sender) {
  std::lock_guard lock(mutex_);
  senders_.insert_or_assign(std::move(device_id), std::move(sender));
}

void DeviceSenders::send(std::string_view device_id, DeviceBytes bytes) {
  std::lock_guard lock(mutex_);
  auto found = senders_.find(device_id);
  if (found != senders_.end()) (void)found->second.send(std::move(bytes));
}

}  // namespace qv::control
