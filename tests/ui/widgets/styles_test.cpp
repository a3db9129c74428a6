// The token tables of the sheets, read from their source. (A real page's
// computed values are checked by the page tests.)
#include <gtest/gtest.h>

#include <algorithm>

#include "ui/assets/assets.h"
#include "ui/widgets/app_styles.h"
#include "ui/widgets/css_rules.h"
#include "ui/widgets/token_tables.h"

namespace qv::ui::widgets {
namespace {

using testing::read_sheet;
using testing::top_level_rules;
using Tokens = std::map<std::string, std::string>;

// The declarations of the one rule with `prelude` in `file`.
Tokens rule_of(const std::string& file, const std::string& prelude) {
  // The prelude must match exactly and occur once; with two such rules the outcome would depend on
  // the cascade. The check isn't fatal: with duplicates the first rule is returned, and with none
  // an empty map, so the caller's comparison fails as well.
  const auto rules = top_level_rules(read_sheet(file));
  const auto count = std::count_if(rules.begin(), rules.end(),
                                   [&](const testing::CssRule& r) { return r.prelude == prelude; });
  EXPECT_EQ(count, 1) << prelude << " in " << file;
  for (const auto& r : rules) {
    if (r.prelude == prelude) return r.declarations;
  }
  return {};
}

// Only the custom properties of a rule.
Tokens tokens(const Tokens& declarations) {
  Tokens out;
  for (const auto& [name, value] : declarations) {
    // Ordinary properties in the same rule are left out, so the tables needn't list them.
    if (name.starts_with("--")) out[name] = value;
  }
  return out;
}

TEST(Stylesheets, SizeTokensOnTheRootAndTheTwoSizeClasses) {
  const Tokens root = tokens(rule_of("main.css", ":root"));
  const Tokens small = tokens(rule_of("main.css", "body.ui-small"));
  const Tokens tiny = tokens(rule_of("main.css", "body.ui-tiny"));
  // The row checks below can't notice a token that kSizes doesn't list; the count does.
  EXPECT_EQ(small.size(), 8u);
  EXPECT_EQ(tiny.size(), 8u);
  for (const testing::SizeRow& row : testing::kSizes) {
    SCOPED_TRACE(row.token);
    // A missing token compares as empty text, so the row is reported by name instead of at()
    // throwing and ending the test.
    EXPECT_EQ(root.contains(row.token) ? root.at(row.token) : "", row.normal);
    EXPECT_EQ(small.contains(row.token) ? small.at(row.token) : "", row.small);
    EXPECT_EQ(tiny.contains(row.token) ? tiny.at(row.token) : "", row.tiny);
  }
}

TEST(Stylesheets, FixedTokensOnTheRoot) {
  const Tokens& expected = testing::kFixedTokens;
  Tokens root = tokens(rule_of("main.css", ":root"));
  // What is left after removing the size tokens must equal the table exactly, so a new token on
  // the root has to be added to one of the two tables.
  for (const testing::SizeRow& row : testing::kSizes) root.erase(row.token);
  EXPECT_EQ(root, expected);
}

TEST(Stylesheets, ThemeTokensUnderTheThemeClasses) {
  Tokens dark;
  Tokens light;
  for (const testing::ThemeRow& row : testing::kThemeTokens) {
    dark[row.token] = row.dark;
    light[row.token] = row.light;
  }
  // Rows with the same token would overwrite each other in the map, and the count shows it. Both
  // themes are filled from the same rows, so they must define the same set of tokens.
  ASSERT_EQ(dark.size(), 32u);
  EXPECT_EQ(tokens(rule_of("dark.css", "body.dark")), dark);
  EXPECT_EQ(tokens(rule_of("light.css", "body.light")), light);
}

TEST(Stylesheets, NoOtherRuleDefinesATokenTheThemesOrSizesOwn) {
  // A token set anywhere else would beat or shadow the body classes.
  const char* files[] = {"main.css",          "light.css",    "dark.css",      "button.css",
                         "focus_overlay.css", "grid.css",     "alert.css",     "notifications.css",
                         "meter.css",         "waveform.css", "eq_editor.css", "edit_cue_text.css"};
  const std::set<std::string> owners = {":root", "body.ui-small", "body.ui-tiny", "body.dark",
                                        "body.light"};
  for (const char* file : files) {
    for (const auto& rule : top_level_rules(read_sheet(file))) {
      // The rules that may own tokens are skipped, as are at-rules, whose contents this test
      // doesn't look into.
      if (owners.contains(rule.prelude) || rule.prelude.starts_with("@")) continue;
      for (const auto& [name, value] : rule.declarations) {
        // Two kinds of custom property are allowed elsewhere: --max-cols and names starting with
        // --tc-. Other names starting with -- fail, with the file, rule and token in the message.
        EXPECT_FALSE(name.starts_with("--") && name != "--max-cols" && !name.starts_with("--tc-"))
            << file << ": " << rule.prelude << " sets " << name;
      }
    }
  }
}

TEST(Stylesheets, TwentyOneSheetsLinkedInTableOrderAllServed) {
  const std::string_view names[] = {
      "main",          "light",         "dark",     "button",   "tooltip", "cuetext",
      "grid",          "stepper",       "dropdown", "slider",   "meter",   "cuelist",
      "focus_overlay", "edit_cue_text", "alert",    "waveform", "tabs",    "popup_button",
      "context_menu",  "notifications", "eq_editor"};
  // Fatal on failure, because the loop uses the same index for both arrays.
  ASSERT_EQ(kStylesheets.size(), std::size(names));
  for (std::size_t i = 0; i < kStylesheets.size(); ++i) {
    // The dot closes the name, so a sheet with a longer name can't pass for this one, while the
    // rest of the path stays open.
    const std::string prefix = "/assets/styles/" + std::string(names[i]) + ".";
    EXPECT_TRUE(kStylesheets[i].starts_with(prefix)) << i << ": " << kStylesheets[i];
    const auto asset = assets::find(kStylesheets[i]);
    // Must stop here if nothing is found, since the next line dereferences the result.
    ASSERT_TRUE(asset.has_value()) << kStylesheets[i];
    EXPECT_EQ(asset->content_type, "text/css; charset=utf-8");
  }
}

}  // namespace
}  // namespace qv::ui::widgets
