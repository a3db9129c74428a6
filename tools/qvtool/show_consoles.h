// The console connections of a headless show: one per Wing and SQ device of
// the project, restarted whenever the project's consoles change. Control
// tracks for those devices go out on them, and each transport press reaches
// the show's engine-message loop (show_messages.h) as it would reach the
// main window.
//
// A real desk listens on a fixed port; --wing-port and --sq-port move them
// so that a fake console on loopback can stand in for one.
//
//   ConsolePorts ports;
//   take_console_port(args, i, ports);   // while reading the command line
//   ShowConsoles consoles(*store, ui.get_executor(), workers.get_executor(), ports);
//   …
//   consoles.stop();   // before the worker threads go
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "control/console_listeners.h"
#include "runtime/asio.h"
#include "state/console_link.h"
#include "state/global_store.h"

namespace qvtool {

struct ConsolePorts {
  std::uint16_t wing_port = qv::control::WingOptions{}.port;
  std::uint16_t sq_port = qv::control::SqOptions{}.port;
};

// Takes "--wing-port N" or "--sq-port N" at args[i], moving i onto N. False,
// leaving i alone, when args[i] is neither or N is missing or not a port.
bool take_console_port(std::span<const std::string_view> args, std::size_t& i, ConsolePorts& ports);

class ShowConsoles {
 public:
  // UI thread. Starts the connections for the project as it is now; they run
  // on `workers`. The store must outlive this.
  ShowConsoles(qv::state::GlobalStore& store, qv::runtime::Executor ui,
               qv::runtime::Executor workers, ConsolePorts ports);

  // UI thread. Ends every connection at its next wait.
  void stop() { link_.reset(); }

 private:
  std::optional<qv::state::ConsoleLink> link_;
};

}  // namespace qvtool
