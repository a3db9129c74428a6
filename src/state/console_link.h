// The console connections of the open show: one connection per Wing and SQ
// device of the store's project, started when the link is made and restarted
// whenever the project is written with a different set of consoles (the
// comparison is control::ConsoleConnections'; renaming a device restarts
// nothing). A console's transport button travels as a console transport
// message on the store's engine-to-UI channel, so the UI's message loop
// carries it out like any other engine message.
//
//   ConsoleLink consoles(*store, ui.get_executor(),
//                        control::live_console_starters(workers, senders,
//                        transport_to_comms(store->comms_tx)));
//
// Control tracks reach these connections by device id, through the same
// `senders` (control/device_senders.h),
// so a Wing or SQ command sent before its connection is up is dropped.
#pragma once

#include <memory>

#include "control/console_connections.h"
#include "control/transport.h"
#include "runtime/asio.h"
#include "runtime/mpsc.h"
#include "state/comms_message.h"
#include "state/global_store.h"

namespace qv::state {

// Any thread. Each press becomes comms::Transport with the action's byte; a
// closed channel drops it, since the console cannot be told.
control::TransportSender transport_to_comms(runtime::Sender<comms::CommsMessage> tx);

class ConsoleLink {
 public:
  // UI thread. Starts the connections for the project as it is now; every
  // later write of the project re-checks its devices on `ui`.
  ConsoleLink(GlobalStore& store, runtime::Executor ui, control::ConsoleStarters starters);
  // UI thread. Ends every running connection.
  ~ConsoleLink();
  ConsoleLink(const ConsoleLink&) = delete;
  ConsoleLink& operator=(const ConsoleLink&) = delete;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace qv::state
