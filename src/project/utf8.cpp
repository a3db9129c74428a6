/*
 * Encodes code points as UTF-8, replaces invalid sequences, and finds or drops characters that XML
 * 1.0 cannot hold. The XML scans share non_xml_char_length(), so they agree on what counts.
 */
#include "project/utf8.h"

namespace qv::project {

// The leading byte carries the top bits, each later byte six more: U+20AC becomes E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string to_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const platform::Utf8Char ch = platform::utf8_char_at(bytes, i);
    if (ch.valid)
      out.append(bytes.substr(i, ch.bytes));
    else
      out += "\xEF\xBF\xBD";
    // Invalid sequences must also report at least one byte, or the loop would not advance.
    i += ch.bytes;
  }
  return out;
}

bool is_xml_char(char32_t code_point) {
  if (code_point < 0x20) return code_point == '\t' || code_point == '\n' || code_point == '\r';
  return code_point != 0xFFFE && code_point != 0xFFFF;
}

std::size_t non_xml_char_length(std::string_view text, std::size_t at) {
  const auto c = static_cast<unsigned char>(text[at]);
  if (c < 0x20) return is_xml_char(c) ? 0 : 1;
  // The length test keeps both following bytes in range; a cut-off sequence gives 0.
  if (c == 0xEF && at + 2 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0xBF) {
    const auto last = static_cast<unsigned char>(text[at + 2]);
    if (last == 0xBE || last == 0xBF) return 3;
  }
  return 0;
}

std::string without_non_xml_chars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (const std::size_t skip = non_xml_char_length(text, i); skip > 0) {
      i += skip;
    } else {
      // Copying single bytes is enough: in valid UTF-8 no continuation byte is below 0x20 or equal
      // to 0xEF, so no match can begin inside a character.
      out += text[i++];
    }
  }
  return out;
}

bool has_non_xml_chars(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (non_xml_char_length(text, i) > 0) return true;
  }
  return false;
}

}  // namespace qv::project
