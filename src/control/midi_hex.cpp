/*
 * Parses separated hex pieces into bytes, all or nothing: one bad piece discards the bytes already
 * read, so half a MIDI message is never returned.
 */
#include "control/midi_hex.h"

namespace qv::control {
namespace {

// The range from tab to carriage return also covers line feed, vertical tab and form feed.
bool is_separator(char c) {
  return c == ',' || c == ' ' || (c >= '\t' && c <= '\r');
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::uint8_t> parse_byte(std::string_view piece) {
  while (piece.starts_with("0x")) piece.remove_prefix(2);
  while (piece.starts_with("0X")) piece.remove_prefix(2);
  if (piece.starts_with('+')) piece.remove_prefix(1);
  // A bare "0x" or "+" ends up empty here and fails.
  if (piece.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : piece) {
    int digit = hex_digit(c);
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(digit);
    // Checked after each digit, so `value` cannot overflow: "100" runs 1, 16, 256 and fails.
    if (value > 0xFF) return std::nullopt;  // leading zeros never reach here
  }
  return static_cast<std::uint8_t>(value);
}

}  // namespace

std::optional<std::vector<std::uint8_t>> parse_midi_hex(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_separator(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !is_separator(text[i])) ++i;
    // Separators at the end of the text leave an empty piece, which is no error.
    if (i == start) continue;
    auto byte = parse_byte(text.substr(start, i - start));
    if (!byte) return std::nullopt;
    bytes.push_back(*byte);
  }
  return bytes;
}

}  // namespace qv::control
