/*
 * Splits a stylesheet into its top-level rules by counting braces, with no full CSS parser.
 * Comments are removed first, so braces inside them cannot upset the count. One pass then takes
 * the text before an outermost opening brace as the prelude and the text up to its matching brace
 * as the body, which is cut into declarations.
 */
#include "ui/widgets/css_rules.h"

#include <fstream>
#include <iterator>

namespace qv::ui::widgets::testing {
namespace {

std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\n");
  return text.substr(first, last - first + 1);
}

std::string without_comments(const std::string& css) {
  std::string out;
  std::size_t at = 0;
  while (at < css.size()) {
    const auto open = css.find("/*", at);
    if (open == std::string::npos) {
      out += css.substr(at);
      break;
    }
    out += css.substr(at, open - at);
    const auto close = css.find("*/", open + 2);
    // A comment that is never closed swallows the rest of the sheet.
    at = close == std::string::npos ? css.size() : close + 2;
  }
  return out;
}

std::map<std::string, std::string> declarations(const std::string& body) {
  std::map<std::string, std::string> out;
  std::size_t at = 0;
  while (at < body.size()) {
    auto end = body.find(';', at);
    if (end == std::string::npos) end = body.size();
    const std::string item = body.substr(at, end - at);
    const auto colon = item.find(':');
    // Only the first colon splits, so a value may hold more of them, and a repeated property keeps
    // its last value.
    if (colon != std::string::npos) out[trim(item.substr(0, colon))] = trim(item.substr(colon + 1));
    at = end + 1;
  }
  return out;
}

}  // namespace

std::vector<CssRule> top_level_rules(const std::string& css) {
  const std::string text = without_comments(css);
  std::vector<CssRule> rules;
  std::size_t start = 0;
  int depth = 0;
  std::size_t body_start = 0;
  std::string prelude;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '{') {
      if (depth++ == 0) {
        prelude = trim(text.substr(start, i - start));
        body_start = i + 1;
      }
    } else if (text[i] == '}') {
      if (--depth == 0) {
        CssRule rule{prelude, {}};
        // At-rules keep only their prelude, since their bodies may hold nested blocks.
        if (!prelude.starts_with("@"))
          rule.declarations = declarations(text.substr(body_start, i - body_start));
        rules.push_back(std::move(rule));
        start = i + 1;
      }
    }
  }
  return rules;
}

std::string read_sheet(const std::string& file) {
  std::ifstream in(QV_SOURCE_DIR "/web/styles/" + file);
  // A file that cannot be opened reads as an empty string.
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace qv::ui::widgets::testing
