// Open Sound Control encoding for console commands (OSC 1.0 binary form).
//
// Writes single messages only; reads messages and bundles, as consoles send
// both. Pure functions on byte buffers: the sockets live with the control
// tracks and the console connections.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::control {

using OscBytes = std::vector<std::uint8_t>;

// A message with one string argument: how a grandMA3 command line travels.
OscBytes encode_str(std::string_view address, std::string_view value);

// A control-track command text such as "/ch/1/mix/fader 0.75" or "/cue 5 go":
// split at white space; the first piece is the address (must start with "/"),
// every further piece an argument: a 32-bit integer when it reads as one, else
// a float in plain decimal notation (or inf/infinity/nan), else a string.
// There is no quoting. None when the text holds no address.
std::optional<OscBytes> encode_command(std::string_view text);

struct OscEntry {
  std::string address;
  std::optional<double> value;  // the first i or f argument, if any
  bool operator==(const OscEntry&) const = default;
};

// Appends one entry per message found in `packet` (a message or a bundle,
// nested bundles included). Never fails and never reads outside the packet: a
// malformed packet yields fewer entries or entries without a value.
void collect_messages(std::span<const std::uint8_t> packet, std::vector<OscEntry>& out);

}  // namespace qv::control
