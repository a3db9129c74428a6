// A reader of our own stylesheets' top level, enough to check the token
// tables and to count the rules a browser should parse from each sheet.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace qv::ui::widgets::testing {

struct CssRule {
  std::string prelude;                              // "body.dark", "@media (...)"
  std::map<std::string, std::string> declarations;  // for style rules only
};

// The top-level rules of `css`, comments removed; nested blocks (inside
// @media, @supports, @keyframes) are not split.
std::vector<CssRule> top_level_rules(const std::string& css);

std::string read_sheet(const std::string& file);  // "main.css" under web/styles

}  // namespace qv::ui::widgets::testing
