// Open Sound Control encoding for console commands (OSC 1.0 binary form).
//
// Writes single messages only; reads messages and bundles, as consoles send
// both. Pure functions on byte buffers: the sockets live with the control
// tracks and the console connections.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::control {

using OscBytes = std::vector<std::uint8_t>;

enum class OscTextError {
  no_address,         // no piece, or the first does not start with "/"
  control_character,  // a NUL or another control byte, which would end or
                      // garble the string for the receiver
};
// "not a valid OSC command", "text holds a NUL or control character".
std::string_view user_text(OscTextError error);

// A message with one string argument: how a grandMA3 command line travels.
// Tab is the only control byte a text may hold.
std::expected<OscBytes, OscTextError> encode_str(std::string_view address, std::string_view value);

// A control-track command text such as "/ch/1/mix/fader 0.75" or "/cue 5 go":
// split at white space; the first piece is the address (must start with "/"),
// every further piece an argument: a 32-bit integer when it reads as one, else
// a float in plain decimal notation (or inf/infinity/nan), else a string.
// There is no quoting. Fails when the text holds no address, or when a piece
// holds a NUL or a control byte (tab, line breaks and the other white space
// only separate pieces).
std::expected<OscBytes, OscTextError> encode_command(std::string_view text);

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
