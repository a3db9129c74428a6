/*
 * Builds one console link from the two ports, leaving the other device options at their defaults;
 * the connections run from construction until the link is reset or destroyed.
 */
#include "show/consoles.h"

#include <utility>

namespace qv::show {

Consoles::Consoles(state::GlobalStore& store, runtime::Executor ui, runtime::Executor workers,
                   control::DeviceSenders& senders, ConsolePorts ports) {
  control::WingOptions wing;
  wing.port = ports.wing_port;
  control::SqOptions sq;
  sq.port = ports.sq_port;
  link_.emplace(
      store, std::move(ui),
      control::live_console_starters(std::move(workers), senders,
                                     state::transport_to_comms(store.comms_tx), wing, sq));
}

}  // namespace qv::show
