/*
 * Reads the console port options and opens the console link with them. The parsed ports go into
 * the Wing and SQ options, which are passed to the starters the link is built with, along with the
 * store's comms sender for transport presses.
 */
#include "qvtool/show_consoles.h"

#include <charconv>
#include <utility>

namespace qvtool {

bool take_console_port(std::span<const std::string_view> args, std::size_t& i,
                       ConsolePorts& ports) {
  std::uint16_t* target = args[i] == "--wing-port" ? &ports.wing_port
                          : args[i] == "--sq-port" ? &ports.sq_port
                                                   : nullptr;
  if (!target || i + 1 >= args.size()) return false;
  const std::string_view text = args[i + 1];
  std::uint16_t port = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  // The whole word must be a number that fits 16 bits: `70000` is out of range and `80x` stops at
  // the x, and both return before the port or i is touched.
  if (ec != std::errc{} || end != text.data() + text.size()) return false;
  *target = port;
  ++i;
  return true;
}

ShowConsoles::ShowConsoles(qv::state::GlobalStore& store, qv::runtime::Executor ui,
                           qv::runtime::Executor workers, ConsolePorts ports) {
  qv::control::WingOptions wing;
  wing.port = ports.wing_port;
  qv::control::SqOptions sq;
  sq.port = ports.sq_port;
  link_.emplace(store, std::move(ui),
                qv::control::live_console_starters(
                    std::move(workers), qv::state::transport_to_comms(store.comms_tx), wing, sq));
}

}  // namespace qvtool
