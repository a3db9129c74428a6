// Texts shown inside double quotes, for log lines, error texts and the text
// files we write. Quotes, backslashes and control characters are escaped, so
// a name read from outside can neither end the quote early nor forge a line.
//
//   quoted_text("a \"b\"\n", EscapeDigits::shortest)  // "a \"b\"\n"
//   quoted_text("\x01", EscapeDigits::shortest)       // "\u{1}"
//   quoted_text("\x01", EscapeDigits::two)            // "\u{01}"
#pragma once

#include <string>
#include <string_view>

namespace qv::platform {

// How a control character other than \n, \r and \t is written: its code in
// hex inside \u{…}, with as few digits as it needs or always with two. Each
// caller keeps the form its readers already expect.
enum class EscapeDigits { shortest, two };

// The text in double quotes; bytes from 0x80 up pass through unchanged.
std::string quoted_text(std::string_view text, EscapeDigits digits);

}  // namespace qv::platform
