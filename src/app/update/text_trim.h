// Blanks (ASCII white space) cut from both ends of a text.
#pragma once

#include <string_view>

namespace qv::app::update {

inline std::string_view trim_blanks(std::string_view text) {
  constexpr std::string_view kBlank = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

}  // namespace qv::app::update
