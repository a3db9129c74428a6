// The one allow-list sanitiser for HTML that reaches a page: cue texts
// (display, editor seed, the remote's snapshot), dialog bodies and update
// notes. Text in, text out; the stored text itself is never rewritten.
//
//   sanitize_cue_html("<b onclick=\"x()\">Hi</b><script>y()</script>")
//     // "<b>Hi</b>"
//
// The input is parsed as an HTML5 fragment (gumbo, as an element's
// innerHTML would be) and written out again by us, text and attribute values
// escaped, so nothing but what is listed below can come through:
//   elements  b strong i em u s span div p br font code pre ul ol li
//             blockquote h1 h2 h3 h4 a (the rest are unwrapped: their text
//             stays; script, style and embedded documents go with their
//             content)
//   attributes  style (color, background-color, font-weight, font-style,
//             text-decoration with plain values: no url(), no expression,
//             no escapes, no functions but rgb/rgba/hsl/hsla), and color on
//             font. Nothing else: no on*, no href or src, no id or class.
// What is written reads back as the same tree, so sanitising twice changes
// nothing: an element the parser would close or move there (a div in a p,
// an li in an li, an a in an a, once a table or marquee between them is
// gone) is unwrapped too.
// Invalid UTF-8 becomes U+FFFD, and so do the control characters and
// noncharacters the parser does not keep when it reads them raw.
//
// Bounds, so hostile text costs little and recurses nowhere: elements nested
// deeper than kMaxCueHtmlDepth are unwrapped; markup is parsed up to the
// kMaxCueHtmlTags-th tag or up to a tag longer than kMaxCueHtmlTagBytes
// (the parser is quadratic in both), and what follows is shown as text.
//
// Text already in the form written here (what the editor sends back on
// every keystroke) is recognised in one pass and kept without the parse; the
// result is the same byte for byte.
//
// Any thread; pure.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qv::project {

inline constexpr std::size_t kMaxCueHtmlDepth = 256;
inline constexpr std::size_t kMaxCueHtmlTags = 20'000;
inline constexpr std::size_t kMaxCueHtmlTagBytes = 4096;

std::string sanitize_cue_html(std::string_view html);

// The same, with every byte through the parser: what sanitize_cue_html must
// equal, for the tests that compare the two.
std::string sanitize_cue_html_by_parsing(std::string_view html);

// Whether a stored cue text is HTML rather than plain text: true when the
// first of these holds:
//   1. without its leading Unicode white space the text starts with '<' and
//      contains a '>';
//   2. it contains "</";
//   3. with A-Z lowered it contains "<span", "<div", "<br", "<font", "<b>",
//      "<i>", "<u>", "<strong", "<em>", "<p>" or "<p ".
// "<3 >" is HTML; "<3" and "a < b and c > d" are not.
bool looks_like_html(std::string_view text);

// HTML that enters the store or leaves for a page as HTML: sanitised, and
// wrapped in "<div>…</div>" when the sanitised form would no longer look like
// HTML ("<3 >" gives "<div>&lt;3 &gt;</div>"), so it still shows as typed
// rather than as its entities. Applying it again changes nothing.
std::string sanitized_cue_html(std::string_view html);

// Plain text as HTML that shows it as typed: '"' '&' '<' '>' become
// entities and each line feed "<br>" (a carriage return stays where it is).
//   plain_cue_text_html("A & B\nC")   // "A &amp; B<br>C"
std::string plain_cue_text_html(std::string_view text);

// A stored cue text as the desktop shows it, for a page that puts it in as
// markup (the browser remote): HTML sanitised, plain text as
// plain_cue_text_html, then sanitised too, so whatever a text holds, only
// the sanitiser's output reaches the page.
std::string cue_text_for_page(std::string_view stored);

}  // namespace qv::project
