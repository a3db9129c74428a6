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

}  // namespace qv::project
