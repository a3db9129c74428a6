// The main window's console connection effect: one connection task per Wing
// and SQ device of the project that has an address, all restarted together
// whenever that set of devices or any of their settings change (the device
// name does not count). Restarting everything is simpler than matching old
// tasks to new settings, and a console reconnects in well under a second.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "control/console_listeners.h"
#include "model/control_device.h"
#include "runtime/asio.h"
#include "runtime/cancel.h"

namespace qv::control {

// One device that gets a console connection, as the effect compares them.
struct ConsoleEntry {
  std::string id;
  model::DeviceType device_type;

  friend bool operator==(const ConsoleEntry&, const ConsoleEntry&) = default;
};

// The Wing and SQ devices whose ip is not empty, in project order.
std::vector<ConsoleEntry> console_entries(std::span<const model::ControlDevice> devices);

// How connections are started; tests record the calls instead.
struct ConsoleStarters {
  std::function<void(std::string id, model::BehringerConfig, runtime::CancelToken)> wing;
  std::function<void(std::string id, std::string ip, TransportFollow, runtime::CancelToken)> sq;
};

// The real connection tasks on `executor`, their queues in `senders` (which
// must outlive the starters), reporting buttons to `transport`.
ConsoleStarters live_console_starters(runtime::Executor executor, DeviceSenders& senders,
                                      TransportSender transport, WingOptions wing = {},
                                      SqOptions sq = {});

class ConsoleConnections {
 public:
  explicit ConsoleConnections(ConsoleStarters starters) : starters_(std::move(starters)) {}
  ~ConsoleConnections();  // ends the running connections
  ConsoleConnections(const ConsoleConnections&) = delete;
  ConsoleConnections& operator=(const ConsoleConnections&) = delete;

  // UI thread, whenever the project's devices may have changed. When the
  // entries differ from the last started ones, cancels every running
  // connection and starts one per entry, each with a child of a new token.
  // Returns whether it restarted.
  bool update(std::span<const model::ControlDevice> devices);

 private:
  ConsoleStarters starters_;
  std::vector<ConsoleEntry> started_;
  std::optional<runtime::CancelToken> token_;
};

}  // namespace qv::control
