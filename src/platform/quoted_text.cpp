/*
 * Builds the quoted text in one pass over the bytes, choosing each byte's escape from that byte
 * alone.
 */
#include "platform/quoted_text.h"

namespace qv::platform {

std::string quoted_text(std::string_view text, EscapeDigits digits) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (const char ch : text) {
    // Where plain char is signed, a byte such as 0xC3 is negative and would pass the c < 0x20
    // test, so UTF-8 text would come out escaped.
    const auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          static constexpr char kHex[] = "0123456789abcdef";
          out += "\\u{";
          if (c >= 0x10 || digits == EscapeDigits::two) out += kHex[c >> 4];
          out += kHex[c & 0xF];
          out += '}';
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace qv::platform
