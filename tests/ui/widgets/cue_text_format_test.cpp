/*
 * Checks how a cue's text becomes HTML for display and for the editor. looks_like_html picks the
 * path: text it accepts passes through unchanged, while other text is escaped and gets line breaks
 * for its newlines. The editor's seed also wraps such plain text in a div. The markup functions
 * then sanitise the result.
 */
#include "ui/widgets/cue_text_format.h"

#include <gtest/gtest.h>

#include <string>

namespace qv::ui::widgets {
namespace {

TEST(CueTextFormat, EscapeHtmlTouchesOnlyQuoteAmpersandAndAngles) {
  EXPECT_EQ(escape_html("a \"b\" & <c> 'd' é"), "a &quot;b&quot; &amp; &lt;c&gt; 'd' é");
  // An entity already in the text is escaped again, so the page shows it as typed.
  EXPECT_EQ(escape_html("&amp;"), "&amp;amp;");
  EXPECT_EQ(escape_html(""), "");
}

TEST(CueTextFormat, LooksLikeHtmlAppliesItsThreeRulesInOrder) {
  struct Case {
    std::string text;
    bool html;
  };
  // Tag names count only as a whole: p is known, but pre is not, though it begins with p.
  const Case cases[] = {
      {"Hello", false},
      {"<b>Hello</b>", true},
      {"  <anything>", true},
      {"\u3000\u00a0\t<x>", true},  // Unicode white space before the '<'
      {"\u200b<x>", false},         // a zero-width space is not white space
      {"Line one<BR>Line two", true},
      {"x <P class=a", true},
      {"a < b and c > d", false},
      {"<3", false},
      {"<3 >", true},
      {"A</B", true},
      {"x<Strong", true},
      {"x<em>", true},
      {"x<pre>", false},
      {"\xff<x>", false},  // invalid UTF-8 is not white space either
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(looks_like_html(c.text), c.html) << c.text;
}

TEST(CueTextFormat, DisplayAndSeedEscapePlainTextAndKeepHtml) {
  struct Case {
    std::string text;
    std::string display;
    std::string seed;
  };
  // Only the newline is replaced, so the carriage return of a CRLF pair stays in front of the
  // break.
  const Case cases[] = {
      {"A & B\nC", "A &amp; B<br>C", "<div>A &amp; B<br>C</div>"},
      {"", "", "<div></div>"},
      {"<p>Hi</p>", "<p>Hi</p>", "<p>Hi</p>"},
      {"A</B", "A</B", "A</B"},
      {"one\r\ntwo\r\n", "one\r<br>two\r<br>", "<div>one\r<br>two\r<br></div>"},
      {"say \"hi\" <3", "say &quot;hi&quot; &lt;3", "<div>say &quot;hi&quot; &lt;3</div>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cue_text_display_html(c.text), c.display) << c.text;
    EXPECT_EQ(cue_text_editor_seed(c.text), c.seed) << c.text;
  }
}

TEST(CueTextFormat, MarkupIsTheSanitisedDisplayHtml) {
  EXPECT_EQ(cue_text_markup("A & B\nC").markup(), "A &amp; B<br>C");
  // The unfinished end tag counts as HTML and is not escaped; the sanitiser drops it.
  EXPECT_EQ(cue_text_markup("A</B").markup(), "A");
  EXPECT_EQ(cue_text_markup("<b onclick=\"go()\">Hi</b><img src=x onerror=go()>").markup(),
            "<b>Hi</b>");
  EXPECT_EQ(core::sanitize_html("<script>go()</script>ok").markup(), "ok");
  EXPECT_EQ(cue_text_editor_markup("A & B\nC").markup(), "<div>A &amp; B<br>C</div>");
  EXPECT_EQ(cue_text_editor_markup("<p onclick=\"go()\">Hi</p><iframe></iframe>").markup(),
            "<p>Hi</p>");
}

}  // namespace
}  // namespace qv::ui::widgets
