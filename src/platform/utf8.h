// Strict UTF-8 for texts that come from outside (files, datagrams, console
// commands): no overlong forms, no surrogates, nothing above U+10FFFF. Header
// only and standard library only, so the bridge wire format, which links
// nothing of ours, checks names with the same rules as everything else.
//
//   if (!is_valid_utf8(name)) return std::nullopt;
//   const Utf8Char ch = utf8_char_at(text, i);  // ch.valid, ch.code_point, ch.bytes
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qv::platform {

struct Utf8Char {
  bool valid = false;
  char32_t code_point = 0;  // valid characters only
  // Bytes the character takes. For an invalid sequence, the length of its
  // longest start of a valid one (at least 1): what one replacement character
  // stands for, and where the next character may begin.
  std::size_t bytes = 0;
};

// The character starting at `at`, which must be inside `text`.
constexpr Utf8Char utf8_char_at(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  const std::uint8_t lead = byte(at);
  if (lead < 0x80) return {true, lead, 1};
  std::size_t length = 0;
  char32_t code_point = 0;
  // The second byte's range is narrower after E0, ED, F0 and F4: that is what
  // rules out overlong forms, surrogates and values above U+10FFFF.
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code_point = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code_point = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {false, 0, 1};
  }
  for (std::size_t k = 1; k < length; ++k) {
    const bool in_range = at + k < text.size() && byte(at + k) >= (k == 1 ? low : 0x80) &&
                          byte(at + k) <= (k == 1 ? high : 0xBF);
    if (!in_range) return {false, 0, k};
    code_point = (code_point << 6) | (byte(at + k) & 0x3F);
  }
  return {true, code_point, length};
}

constexpr bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char ch = utf8_char_at(text, i);
    if (!ch.valid) return false;
    i += ch.bytes;
  }
  return true;
}

}  // namespace qv::platform
