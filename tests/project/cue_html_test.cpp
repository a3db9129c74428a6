#include "project/cue_html.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

namespace qv::project {
namespace {

std::size_t occurrences(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string repeat(std::string_view unit, std::size_t times) {
  std::string out;
  out.reserve(unit.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

struct HostileCase {
  std::string input;
  std::string output;
};

const std::vector<HostileCase>& hostile_corpus() {
  static const std::vector<HostileCase> cases = {
      {"<img src=x onerror=alert(1)>hi", "hi"},
      {"<script>alert(1)</script>after", "after"},
      {"<ScRiPt>alert(1)</sCrIpT><B ONCLICK=x()>b</B>", "<b>b</b>"},
      {"<iframe src=\"javascript:alert(1)\">inner</iframe>x", "x"},
      {"<a href=\"javascript:alert(1)\">link</a>", "<a>link</a>"},
      {"<a HREF=\"JaVaScRiPt:alert(1)\" onclick=\"x()\">l</a>", "<a>l</a>"},
      {"<a href=\"data:text/html;base64,PHNjcmlwdD4=\">d</a>", "<a>d</a>"},
      {"<meta http-equiv=\"refresh\" content=\"0;url=http://example.invalid\">text", "text"},
      {"<div style=\"background:url(javascript:alert(1))\">x</div>", "<div>x</div>"},
      {"<span style=\"color: red; background-image: url(x); font-weight: bold\">x</span>",
       "<span style=\"color: red; font-weight: bold;\">x</span>"},
      {"<span style=\"background-color: URL(x)\">x</span>", "<span>x</span>"},
      {"<span style=\"color: expression(alert(1))\">x</span>", "<span>x</span>"},
      {"<span style=\"color: \\72 ed\">x</span>", "<span>x</span>"},
      {"<span style=\"color: var(--x)\">x</span>", "<span>x</span>"},
      {"<span style=\"color:red;/*x*/\">x</span>", "<span style=\"color: red;\">x</span>"},
      {"<span style=\"COLOR: Red\" style=\"color: blue\">x</span>",
       "<span style=\"color: Red;\">x</span>"},
      {"<svg onload=\"alert(1)\"><circle/></svg>y", "y"},
      {"<math><mi xlink:href=\"javascript:alert(1)\">m</mi></math>n", "n"},
      {"&lt;script&gt;alert(1)&lt;/script&gt;", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"<b>&#x3C;img src=x onerror=alert(1)&#x3E;</b>",
       "<b>&lt;img src=x onerror=alert(1)&gt;</b>"},
      {"<font color=\"red\" face=\"x\" size=7>f</font>", "<font color=\"red\">f</font>"},
      {"<font color=\"javascript:alert(1)\">f</font>", "<font>f</font>"},
      {"<span color=\"red\">c</span>", "<span>c</span>"},
      {"<style>body{display:none}</style>s", "s"},
      {"<form action=x><input value=y>z</form>", "z"},
      {"<object data=\"data:text/html,<script>alert(1)</script>\"></object>o", "o"},
      {"<embed src=x>e", "e"},
      {"<link rel=stylesheet href=x><base href=x>l", "l"},
      {"<div id=\"cue-list-scroll\" class=\"focus-overlay\" title=\"t\">d</div>", "<div>d</div>"},
      {"<!-- comment --><p>p</p>", "<p>p</p>"},
      {"<table><tr><td>cell</td></tr></table>", "cell"},
      {"<noscript><img src=x onerror=alert(1)></noscript>q", "q"},
      {"<template><script>alert(1)</script></template>t", "t"},
      {"x<textarea><b>t</b></textarea>", "x"},
      {"<p onmouseover=\"x()\" style=\"font-style: italic\">i</p>",
       "<p style=\"font-style: italic;\">i</p>"},
      {"<<script>alert(1)//<</script>", "&lt;"},
      {"</script><script>alert(1)</script>", ""},
      {"<b title=\"\"><img src=x onerror=alert(1)>\">q</b>", "<b>\"&gt;q</b>"},
      {"<pre>\n\ncode</pre>", "<pre>\n\ncode</pre>"},
      {"a&nbsp; b", "a&nbsp; b"},
      {"\"quoted\" & 'single'", "\"quoted\" &amp; 'single'"},
  };
  return cases;
}

TEST(CueHtml, HostileCorpusLosesEveryHostilePart) {
  for (const HostileCase& c : hostile_corpus()) {
    EXPECT_EQ(sanitize_cue_html(c.input), c.output) << c.input;
  }
}

TEST(CueHtml, AllowedFormattingStays) {
  for (const char* html : {
           "<span style=\"color: rgb(255, 107, 107);\">red</span>",
           "<b>b</b><strong>s</strong><i>i</i><em>e</em><u>u</u><s>s</s>",
           "<div>one<br>two</div><p>three</p>",
           "<ul><li>a</li></ul><ol><li>b</li></ol><blockquote>q</blockquote>",
           "<h1>1</h1><h2>2</h2><h3>3</h3><h4>4</h4><code>c</code><pre>p</pre>",
           "<span style=\"background-color: #ffe066; text-decoration: underline line-through;\">"
           "x</span>",
           "<font color=\"#ff6b6b\">f</font><a>plain link</a>",
       }) {
    EXPECT_EQ(sanitize_cue_html(html), html);
  }
}

// Captured from WebKitGTK running the editor toolbar's commands
// (tests/data/cue_html/capture_toolbar.js): passes unchanged.
TEST(CueHtml, ToolbarMarkupFromWebKitIsAFixedPoint) {
  std::ifstream in(QV_SOURCE_DIR "/tests/data/cue_html/toolbar_markup.json");
  const auto markup = nlohmann::json::parse(in);
  ASSERT_GE(markup.size(), 10u);
  for (const auto& m : markup) {
    const std::string html = m.get<std::string>();
    EXPECT_EQ(sanitize_cue_html(html), html);
  }
}

TEST(CueHtml, HtmlThatWouldTurnIntoPlainTextIsWrappedSoItShowsAsTyped) {
  struct Case {
    std::string_view in, out;
  };
  constexpr std::array<Case, 5> kCases{{
      {"<3 >", "<div>&lt;3 &gt;</div>"},
      {"&lt;3 &gt;", "<div>&lt;3 &gt;</div>"},
      {"<b>Hi</b>", "<b>Hi</b>"},
      {"<script>x()</script>", ""},
      {"<span style=\"font-weight: bold;\">A</span>",
       "<span style=\"font-weight: bold;\">A</span>"},
  }};
  for (const Case& c : kCases) {
    const std::string once = sanitized_cue_html(c.in);
    EXPECT_EQ(once, c.out) << c.in;
    EXPECT_EQ(sanitized_cue_html(once), once) << c.in;
  }
  EXPECT_EQ(cue_text_for_page("<3 >"), "<div>&lt;3 &gt;</div>");
}

// A page puts the text in as markup: plain text must come out as the text
// it is, however much it looks like markup, with its line breaks.
TEST(CueHtml, PlainTextLeavesForAPageAsEscapedTextWithItsLineBreaks) {
  struct Case {
    std::string_view in, out;
  };
  constexpr std::array<Case, 6> kCases{{
      {"a < b & <3", "a &lt; b &amp; &lt;3"},
      {"Lights down\nthen go", "Lights down<br>then go"},
      {"Two\r\nlines\n\n", "Two\n<br>lines<br><br>"},
      {"Cue note <meta http-equiv=\"refresh\" content=\"1;url=http://x/\">",
       "Cue note &lt;meta http-equiv=\"refresh\" content=\"1;url=http://x/\"&gt;"},
      {"Doors <form action=//x><input name=password>",
       "Doors &lt;form action=//x&gt;&lt;input name=password&gt;"},
      {"bad \xff byte", "bad \xEF\xBF\xBD byte"},
  }};
  for (const Case& c : kCases) {
    ASSERT_FALSE(looks_like_html(c.in)) << c.in;
    EXPECT_EQ(cue_text_for_page(c.in), c.out) << c.in;
  }
}

// The remote's page test shows these; each must be taken for what its
// list says, or that test checks the wrong path.
TEST(CueHtml, TheHostileRemoteTextsAreTakenForWhatTheirListSays) {
  std::ifstream in(QV_SOURCE_DIR "/tests/data/remote/hostile_cue_texts.json");
  const auto texts = nlohmann::json::parse(in);
  ASSERT_EQ(texts.at("plain").size(), 8u);
  ASSERT_EQ(texts.at("html").size(), 41u);
  for (const auto& text : texts.at("plain")) {
    const std::string stored = text.get<std::string>();
    EXPECT_FALSE(looks_like_html(stored)) << stored;
    // No markup but the line breaks.
    std::string page = cue_text_for_page(stored);
    for (auto at = page.find("<br>"); at != std::string::npos; at = page.find("<br>")) {
      page.erase(at, 4);
    }
    EXPECT_EQ(page.find('<'), std::string::npos) << stored;
  }
  for (const auto& text : texts.at("html")) EXPECT_TRUE(looks_like_html(text.get<std::string>()));
}

TEST(CueHtml, InvalidUtf8BecomesReplacementCharacters) {
  EXPECT_EQ(sanitize_cue_html("\xff<b>\xc3</b>\xed\xa0\x80"),
            "\xEF\xBF\xBD<b>\xEF\xBF\xBD</b>\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(sanitize_cue_html(std::string("a\0b", 3)), "ab");
}

TEST(CueHtml, ElementsDeeperThanTheBoundAreUnwrappedAndTheirTextKept) {
  const std::string deep = repeat("<span>", 10'000) + "deep" + repeat("</span>", 10'000);
  const std::string out = sanitize_cue_html(deep);
  EXPECT_EQ(occurrences(out, "<span>"), kMaxCueHtmlDepth);
  EXPECT_EQ(occurrences(out, "</span>"), kMaxCueHtmlDepth);
  EXPECT_NE(out.find("deep"), std::string::npos);
  const std::string unclosed = sanitize_cue_html(repeat("<div><b>", 5'000) + "x");
  EXPECT_EQ(occurrences(unclosed, "<div>") + occurrences(unclosed, "<b>"), kMaxCueHtmlDepth);
}

TEST(CueHtml, MarkupPastTheTagBoundsIsShownAsText) {
  // The parser is quadratic in nested formatting and in attributes per tag;
  // what lies past the bounds is escaped instead.
  const std::string many = repeat("<i>x</i>", kMaxCueHtmlTags / 2 + 1);
  EXPECT_EQ(sanitize_cue_html(many),
            repeat("<i>x</i>", kMaxCueHtmlTags / 2) + "&lt;i&gt;x&lt;/i&gt;");
  const std::string wide = "ok<b" + repeat(" a", kMaxCueHtmlTagBytes) + ">x</b>";
  EXPECT_EQ(sanitize_cue_html(wide),
            "ok&lt;b" + repeat(" a", kMaxCueHtmlTagBytes) + "&gt;x&lt;/b&gt;");
  // A '>' inside a quoted value does not end the tag early.
  const std::string quoted = "<b title=\">" + repeat(" a", kMaxCueHtmlTagBytes) + "\">x</b>";
  EXPECT_EQ(sanitize_cue_html(quoted).substr(0, 4), "&lt;");
  // Formatting misnested a hundred thousand times ends without a crash.
  const std::string misnested = sanitize_cue_html(repeat("<i><b><u><s>x</b>", 100'000));
  EXPECT_LE(occurrences(misnested, "<"), kMaxCueHtmlTags * 4);
}

// Text already in sanitised form skips the parser; the result must be what
// the parser gives, for the whole text and for text that is only partly in
// that form.
TEST(CueHtml, ShortcutGivesWhatTheParserGives) {
  std::vector<std::string> inputs = {
      "",
      "plain",
      "<b>x</b><strong>s</strong><i>i</i><em>e</em><u>u</u><s>s</s><br>",
      "<div>one<br>two</div><p>three</p>",
      "<span style=\"color: rgb(255, 107, 107);\">red</span> &amp; &lt;go&gt;&nbsp;",
      "<font color=\"#ff6b6b\" style=\"font-weight: bold;\">f</font>",
      "\"quoted\" 'single' = ` caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x8E\xAD \xEF\xBB\xBF\t\n",
      // Not as the serialiser writes it.
      "<B>x</B>",
      "<b >x</b>",
      "<b>x</b >",
      "<br/>",
      "<br >",
      "</br>",
      "x</b>",
      "<b>x",
      "<span style=\"color:red\">x</span>",
      "<span style=\"\">x</span>",
      "<span style='color: red;'>x</span>",
      "<span style=color>x</span>",
      "<span style=\"color: red;\" style=\"color: blue;\">x</span>",
      "<font color=\"red\" color=\"blue\">x</font>",
      "<font color=\" red\">x</font>",
      "<font color=\"url(x)\">x</font>",
      "<span color=\"red\">x</span>",
      "<span style=\"color: red;\"/>x",
      "<span\tstyle=\"color: red;\">x</span>",
      "a &quot; b",
      "a &amp b",
      "&AMP;",
      "&nbsp",
      "&#60;",
      "&lt",
      "a > b",
      "a\r\nb",
      "a\rb",
      "\xC2\xA0",
      "\xC2\x85",
      "\x01",
      "\x7F",
      "\x0C",
      std::string("a\0b", 3),
      "\xEF\xBF\xBE",
      "\xEF\xB7\x90",
      "\xF0\x9F\xBF\xBF",
      "\xF4\x8F\xBF\xBE",
      // Proper nesting the parser changes, or markup after a good prefix.
      "<p><div>x</div></p>",
      "<p><span><p>x</p></span></p>",
      "<b><i>x</b></i>",
      "<p>x</p></p>",
      "<div>x</div></div>y",
      "<b><b><b><b>x</b></b></b></b>",
      "<b>x</b><b><b><b><span>y</span></b></b></b>",
      "<a>x</a>",
      "<pre>\nx</pre>",
      "<ul><li>x<li>y</ul>",
      "<h1>a<h2>b</h2></h1>",
      "<b>x</b><frameset>y",
      "text<frameset>y",
      "<b>x</b><li>y",
      "<div>a</div><script>alert(1)</script>b",
      "<span style=\"color: red;\">x</span><img src=x onerror=y>",
      "<b>x</b><",
      "<b>x</b>&",
      "<div>a</div>\r\n<div>b</div>",
      "<div>a</div><span sty",
      "<i>x</i><p><b>y</p>z",
      "<p>a</p><table><tr><td>c",
      "<span>x</span><marquee><div>m</div></marquee>",
      "<b>x</b><!-- c -->y",
      "<u>x</u><![CDATA[y]]>",
      "<s>x</s>\xff<b>y</b>",
      // Nesting the parser allows only across an element that is unwrapped.
      "<p><marquee><div>x</div></marquee></p>",
      "<p><table><tr><td><ul><li>x</ul>",
      "<li><section><li>x</li></section></li>",
      "<ul><li><dl><li>x</li></dl></li></ul>",
      "<a><marquee><a>x</a></marquee></a>",
      "<h1><section><h2>x</h2></section></h1>",
      "<pre><!--c-->\nx</pre>",
      "<pre><script></script>\nx</pre>",
      "<pre><b>\nx</b></pre>",
      // Characters a reference puts into the tree that raw text would not.
      "a&#6;b&#x7f;c&#xFDD0;d&#x10FFFF;e&#x81;",
      "a&#13;b&#13;\nc&#13;",
      "<pre>&#13;x</pre>",
      repeat("<span>", kMaxCueHtmlDepth + 1) + "deep" + repeat("</span>", kMaxCueHtmlDepth + 1),
      repeat("<b>", kMaxCueHtmlDepth) + "<br>" + repeat("</b>", kMaxCueHtmlDepth),
      repeat("<b>x</b>", kMaxCueHtmlTags / 2 + 1),
      "<span style=\"" + repeat("color: red; ", kMaxCueHtmlTagBytes / 10) + "\">x</span>",
  };
  std::ifstream in(QV_SOURCE_DIR "/tests/data/cue_html/toolbar_markup.json");
  for (const auto& m : nlohmann::json::parse(in)) inputs.push_back(m.get<std::string>());
  for (const std::string& input : inputs) {
    const std::string parsed = sanitize_cue_html_by_parsing(input);
    EXPECT_EQ(sanitize_cue_html(input), parsed) << input;
    EXPECT_EQ(sanitize_cue_html_by_parsing(parsed), parsed) << input;
  }
}

// Random texts in the sanitised form, as the parser must keep them, and the
// same with a foreign piece put in anywhere: the shortcut must agree with the
// parser on all of them, and sanitising twice must change nothing.
TEST(CueHtml, ShortcutAgreesWithTheParserOnRandomTexts) {
  std::mt19937 random(65);
  const auto pick = [&](const auto& list) { return list[random() % list.size()]; };
  const std::array<std::string_view, 11> texts = {"Go",
                                                  " ",
                                                  "a &amp; b",
                                                  "&lt;3 &gt;",
                                                  "&nbsp;",
                                                  "\"q\" 'x'",
                                                  "caf\xC3\xA9",
                                                  "\t",
                                                  "\n",
                                                  "\xE6\x97\xA5\xF0\x9F\x8E\xAD",
                                                  "standby on the downbeat"};
  const std::array<std::string_view, 11> elements = {"b",    "strong", "i",   "em", "u", "s",
                                                     "span", "font",   "div", "p",  "br"};
  const std::array<std::string_view, 5> styles = {
      "", " style=\"color: rgb(255, 107, 107);\"", " style=\"font-weight: bold;\"",
      " style=\"font-style: italic; text-decoration: underline;\"",
      " style=\"background-color: #ffe066;\""};
  const std::array<std::string_view, 30> foreign = {"<",
                                                    ">",
                                                    "&",
                                                    "&quot;",
                                                    "\r",
                                                    "\xC2\xA0",
                                                    "\x01",
                                                    "\xEF\xBF\xBF",
                                                    "<p>",
                                                    "<div>",
                                                    "</b>",
                                                    "</p>",
                                                    "<li>",
                                                    "<a>",
                                                    "<pre>\n",
                                                    "<frameset>",
                                                    "<table><td>",
                                                    "<B>",
                                                    "<br/>",
                                                    "<script>",
                                                    "<!--",
                                                    "<marquee>",
                                                    "<span style=\"color:red\">",
                                                    " style=\"x\"",
                                                    "<h1>",
                                                    "</div>",
                                                    "<font color=\"red\" color=\"blue\">",
                                                    "<svg>",
                                                    "\"",
                                                    "<textarea>"};
  // Recursion bounded by `depth`; `in_p` keeps div and p out of a p.
  const auto sanitised = [&](auto& self, int depth, bool in_p) -> std::string {
    std::string out;
    for (int n = static_cast<int>(random() % 4); n > 0; --n) {
      if (depth == 0 || random() % 3 == 0) {
        out += pick(texts);
        continue;
      }
      const std::string_view name = pick(elements);
      const bool block = name == "div" || name == "p";
      if (block && in_p) continue;
      out += "<";
      out += name;
      if (name == "font" && random() % 2 == 0) out += " color=\"#ff6b6b\"";
      out += pick(styles);
      out += ">";
      if (name == "br") continue;
      out += self(self, depth - 1, in_p || name == "p");
      out += "</";
      out += name;
      out += ">";
    }
    return out;
  };
  for (int i = 0; i < 3000; ++i) {
    std::string input = sanitised(sanitised, 4, false);
    ASSERT_EQ(sanitize_cue_html_by_parsing(input), input);
    for (int k = static_cast<int>(random() % 3); k > 0; --k) {
      input.insert(input.empty() ? 0 : random() % input.size(), pick(foreign));
    }
    const std::string parsed = sanitize_cue_html_by_parsing(input);
    ASSERT_EQ(sanitize_cue_html(input), parsed) << input;
    ASSERT_EQ(sanitize_cue_html_by_parsing(parsed), parsed) << input;
  }
}

// What html.parser (Python's, not ours) reads in everything the sanitiser
// wrote: only the allow-listed tags, style anywhere, color on font, and no
// script-like text in a value.
TEST(CueHtml, PythonFindsOnlyAllowListedTagsAndAttributes) {
  std::vector<std::string> outputs;
  for (const HostileCase& c : hostile_corpus()) outputs.push_back(sanitize_cue_html(c.input));
  // Random mixes of hostile pieces.
  const std::array<std::string_view, 24> pieces = {
      "<",         ">",
      "</",        "\"",
      "'",         "=",
      " ",         "script",
      "img",       "onerror=alert(1)",
      "style=",    "color:red",
      "url(x)",    "javascript:",
      "<b>",       "</b>",
      "<svg>",     "<a href=",
      "&lt;",      "&#60;",
      "<!--",      "-->",
      "<![CDATA[", "<span style=\"color: rgb(1,2,3)\">"};
  std::mt19937 random(50);
  for (int i = 0; i < 2000; ++i) {
    std::string input;
    for (int k = 0, n = 1 + static_cast<int>(random() % 40); k < n; ++k) {
      input += pieces[random() % pieces.size()];
    }
    outputs.push_back(sanitize_cue_html(input));
  }
  const auto dir =
      std::filesystem::temp_directory_path() / ("qv_cue_html_" + std::to_string(random()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "outputs.json") << nlohmann::json(outputs).dump();
  std::ofstream(dir / "check.py") << R"py(import html.parser, json, sys
TAGS = {"b", "strong", "i", "em", "u", "s", "span", "div", "p", "br", "font", "code", "pre",
        "ul", "ol", "li", "blockquote", "h1", "h2", "h3", "h4", "a"}
PROPS = {"color", "background-color", "font-weight", "font-style", "text-decoration"}
bad = []
class Check(html.parser.HTMLParser):
    def handle_starttag(self, tag, attrs):
        if tag not in TAGS:
            bad.append("tag " + tag)
        for name, value in attrs:
            value = (value or "").lower()
            if name == "color" and tag == "font":
                pass
            elif name == "style":
                for declaration in filter(None, (d.strip() for d in value.split(";"))):
                    prop = declaration.split(":", 1)[0].strip()
                    if prop not in PROPS:
                        bad.append("style " + declaration)
            else:
                bad.append("attribute " + name)
            for word in ("url(", "expression", "javascript:", "data:", "\\"):
                if word in value:
                    bad.append("value " + value)
    handle_startendtag = handle_starttag
    def handle_endtag(self, tag):
        if tag not in TAGS:
            bad.append("end tag " + tag)
    def handle_comment(self, data):
        bad.append("comment")
    def handle_decl(self, decl):
        bad.append("declaration")
    def handle_pi(self, data):
        bad.append("processing instruction")
    def unknown_decl(self, data):
        bad.append("declaration")
for text in json.load(open(sys.argv[1])):
    parser = Check(convert_charrefs=True)
    parser.feed(text)
    parser.close()
print("\n".join(bad) if bad else "ok")
)py";
  const std::string command = "python3 '" + (dir / "check.py").string() + "' '" +
                              (dir / "outputs.json").string() + "' 2>&1";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string report;
  std::array<char, 4096> buffer{};
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) {
    report.append(buffer.data(), n);
  }
  const int status = ::pclose(pipe);
  std::filesystem::remove_all(dir);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(report, "ok\n");
}

}  // namespace
}  // namespace qv::project
