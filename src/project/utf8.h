// UTF-8 validity, for texts read from files before anything else looks at them.
#pragma once

#include <string>
#include <string_view>

#include "platform/utf8.h"

namespace qv::project {

// Strict: no overlong forms, no surrogates, nothing above U+10FFFF.
using platform::is_valid_utf8;

// Appends one code point (at most U+10FFFF, not a surrogate) as UTF-8.
void append_utf8(std::string& out, char32_t code_point);

// Invalid sequences each become U+FFFD; valid text comes back unchanged.
std::string to_utf8_lossy(std::string_view bytes);

// Whether XML 1.0 can hold the code point at all, raw or as a reference: not
// the control characters other than tab, line feed and carriage return, nor
// U+FFFE and U+FFFF.
bool is_xml_char(char32_t code_point);

// The byte length of such a character at byte `at` of `text`, else 0: in
// UTF-8 they are the single bytes below 0x20 but tab, line feed and carriage
// return, and EF BF BE and EF BF BF.
std::size_t non_xml_char_length(std::string_view text, std::size_t at);

// `text` (valid UTF-8) without the characters XML 1.0 cannot hold.
std::string without_non_xml_chars(std::string_view text);
// True when `text` (valid UTF-8) holds one of them.
bool has_non_xml_chars(std::string_view text);

}  // namespace qv::project
