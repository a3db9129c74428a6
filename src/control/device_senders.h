// The outgoing byte queues of the running console connections, by control
// device id. A control track for a Wing or an SQ never touches a socket: it
// queues bytes here and the device's connection task writes them between its
// reads, in queue order. The show session owns the one registry; entries
// are never removed, only replaced.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/mpsc.h"

namespace qv::control {

using DeviceBytes = std::vector<std::uint8_t>;

class DeviceSenders {
 public:
  // Any thread. Replaces an entry of the same id, which closes its queue; the
  // task behind it keeps running until its own token is cancelled.
  void insert(std::string device_id, runtime::Sender<DeviceBytes> sender);

  // Any thread; never waits and never logs. Bytes for an unknown device or a
  // connection that has ended are dropped.
  void send(std::string_view device_id, DeviceBytes bytes);

 private:
  std::mutex mutex_;
  std::map<std::string, runtime::Sender<DeviceBytes>, std::less<>> senders_;
};

}  // namespace qv::control
