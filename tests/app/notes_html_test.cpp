/*
 * Tests the conversion of plain release notes to HTML in two ways: exact output for small inputs,
 * and a full document read back by Python's HTML parser. The second way needs python3 and passes
 * the HTML and a small script through temporary files named after the process id.
 */
#include "app/update/notes_html.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "real_component.h"

namespace qv::app::update {
namespace {

TEST(NotesHtml, ConvertsLinesToHeadingsListsAndParagraphs) {
  struct Case {
    std::string notes;
    std::string html;
  };
  // Markers count only with a space after them, so #x and -item stay text. A single line break
  // inside a paragraph becomes a br, a blank line ends the paragraph, and inline marks such as **
  // pass through unchanged.
  const Case cases[] = {
      {"## Fixes\n- one\n- two\nThanks",
       "<h2>Fixes</h2><ul><li>one</li><li>two</li></ul><p>Thanks</p>"},
      {"a\nb\n\nc", "<p>a<br>b</p><p>c</p>"},
      {"a < b & c", "<p>a &lt; b &amp; c</p>"},
      {"#x\n##y", "<p>#x<br>##y</p>"},
      {"# One\n### Three\n* star", "<h1>One</h1><h3>Three</h3><ul><li>star</li></ul>"},
      {"a\r\nb\r\n", "<p>a<br>b</p>"},
      {"a\n", "<p>a</p>"},
      {"  - item  \n   text  ", "<ul><li>item</li></ul><p>text</p>"},
      {"intro\n- item", "<p>intro</p><ul><li>item</li></ul>"},
      {"-item\n*item", "<p>-item<br>*item</p>"},
      {"", ""},
      {"\n", ""},
      {"**bold** [link](x) 1. one", "<p>**bold** [link](x) 1. one</p>"},
  };
  for (const auto& c : cases) EXPECT_EQ(notes_html(c.notes), c.html) << c.notes;
}

// Python's own HTML parser reads every tag back, balanced, and the text
// with its references resolved.
TEST(NotesHtml, ParsesWithPythonsHtmlParser) {
  const std::string notes =
      "# Release <1> & \"2\"\n- a<b>\n- c & d\nplain\ntext\n\n## Next\n* e\n\nend</p>";
  const auto dir = std::filesystem::path(::testing::TempDir());
  const auto stem = "qv-notes-" + std::to_string(getpid());
  const auto html_file = dir / (stem + ".html");
  const auto script_file = dir / (stem + ".py");
  std::ofstream(html_file) << notes_html(notes);
  // A br has no end tag, so it stays off the stack; other tags must be closed by the matching name
  // in order.
  std::ofstream(script_file) << R"(
import sys
from html.parser import HTMLParser
class P(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.stack, self.text, self.bad = [], [], []
    def handle_starttag(self, tag, attrs):
        if tag != 'br': self.stack.append(tag)
    def handle_endtag(self, tag):
        if not self.stack or self.stack.pop() != tag: self.bad.append(tag)
    def handle_data(self, data): self.text.append(data)
p = P(); p.feed(open(sys.argv[1]).read()); p.close()
print('ok' if not p.stack and not p.bad else 'unbalanced %r %r' % (p.stack, p.bad))
print('|'.join(p.text))
)";
  // Standard error joins the output, so a Python traceback shows up in the comparison.
  std::FILE* pipe = ::popen(
      ("python3 " + script_file.string() + " " + html_file.string() + " 2>&1").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  const int status = ::pclose(pipe);
  std::filesystem::remove(html_file);
  std::filesystem::remove(script_file);
  // The wait status holds the exit code times 256, and a shell exits with 127 when the command is
  // not found.
  QV_REQUIRE_REAL(status != 127 * 256, "python3 is not installed");
  EXPECT_EQ(out, "ok\nRelease <1> & \"2\"|a<b>|c & d|plain|text|Next|e|end</p>\n");
}

}  // namespace
}  // namespace qv::app::update
