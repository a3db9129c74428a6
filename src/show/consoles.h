// The console connections of a show: one per Wing and SQ device of the
// project, restarted whenever the project's consoles change. Control tracks
// for those devices go out on them, and each transport press reaches the
// engine-message loop (show/messages.h) on the store's channel.
//
// A real desk listens on a fixed port; the ports are options so that a fake
// console on loopback can stand in for one.
#pragma once

#include <cstdint>
#include <optional>

#include "control/console_listeners.h"
#include "runtime/asio.h"
#include "state/console_link.h"
#include "state/global_store.h"

namespace qv::show {

struct ConsolePorts {
  std::uint16_t wing_port = control::WingOptions{}.port;
  std::uint16_t sq_port = control::SqOptions{}.port;
};

class Consoles {
 public:
  // UI thread. Starts the connections for the project as it is now; they
  // run on `workers`, their queues in `senders`. Both references must
  // outlive this.
  Consoles(state::GlobalStore& store, runtime::Executor ui, runtime::Executor workers,
           control::DeviceSenders& senders, ConsolePorts ports);

  // UI thread. Ends every connection at its next wait.
  void stop() { link_.reset(); }

 private:
  std::optional<state::ConsoleLink> link_;
};

}  // namespace qv::show
