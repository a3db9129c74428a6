// MIDI bytes written as hex text in an SQ control track: "90 3C 7F",
// "0x90,0x3C,0x7F" and "0x90 0x3c 0x7f" all mean the same three bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace qv::control {

// Pieces are split at white space and commas; each may start with "0x" or
// "0X" (repeated prefixes are dropped) and must then be one byte in hex,
// optionally after a "+". None when any piece fails; no pieces give no bytes.
std::optional<std::vector<std::uint8_t>> parse_midi_hex(std::string_view text);

}  // namespace qv::control
