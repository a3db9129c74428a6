// Texts going into page scripts: JSON string literals, ASCII only, so quotes,
// backslashes, line breaks and U+2028/2029 arrive as they were. Bytes that
// are not UTF-8 become U+FFFD.
//
//   "document.getElementById(" + script_literal(id) + ")"
#pragma once

#include <string>
#include <string_view>

namespace qv::ui::widgets {

std::string script_literal(std::string_view text);

}  // namespace qv::ui::widgets
