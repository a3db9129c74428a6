/*
 * Checks quoted_text against a table of inputs, each with the expected text for both digit forms.
 */
#include "platform/quoted_text.h"

#include <gtest/gtest.h>

namespace qv::platform {
namespace {

TEST(QuotedText, EscapesWhatCouldEndTheQuoteOrTheLineInEitherDigitForm) {
  struct Case {
    std::string text;
    std::string shortest;
    std::string two;
  };
  // The forms differ only for codes of one hex digit: byte 1 gives {1} or {01}, byte 0x1b gives
  // {1b} in both. Bytes above 0x7f pass through unchanged.
  const Case cases[] = {
      {"", R"("")", R"("")"},
      {"a \"b\"\n", R"("a \"b\"\n")", R"("a \"b\"\n")"},
      {"c:\\x\r\t", R"("c:\\x\r\t")", R"("c:\\x\r\t")"},
      {std::string(1, '\0'), R"("\u{0}")", R"("\u{00}")"},
      {"\x01\x1b\x1f\x7f", R"("\u{1}\u{1b}\u{1f}\u{7f}")", R"("\u{01}\u{1b}\u{1f}\u{7f}")"},
      {"caf\xC3\xA9 \xFF", "\"caf\xC3\xA9 \xFF\"", "\"caf\xC3\xA9 \xFF\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quoted_text(c.text, EscapeDigits::shortest), c.shortest) << c.text;
    EXPECT_EQ(quoted_text(c.text, EscapeDigits::two), c.two) << c.text;
  }
}

}  // namespace
}  // namespace qv::platform
