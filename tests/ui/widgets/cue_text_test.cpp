// The cue text display on the headless page: markup, ids, the fit script's
// installation and teardown, and the scripts' encoding of hostile ids.
#include "ui/widgets/cue_text.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>

#include "ui/widgets/widget_page.h"

namespace qv::ui::widgets {
namespace {

using core::ScriptKind;

class CueText : public testing::WidgetPage {
 protected:
  // Installation and teardown are both sent as fire-and-forget scripts, so the default kind lists
  // just what the mounting tests count.
  std::vector<std::string> scripts(ScriptKind kind = ScriptKind::fire_and_forget) const {
    std::vector<std::string> out;
    for (const auto& s : page->scripts()) {
      if (s.kind == kind) out.push_back(s.text);
    }
    return out;
  }
};

// A version 4 UUID: the third group starts with 4 and the fourth with 8, 9, a or b.
const std::regex kUuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

// Newlines are dropped, so the golden file may be wrapped freely. This holds only while the
// expected markup has no newline of its own, as here, where the plain text's newline becomes a
// break. A missing file reads as empty and fails the comparison.
std::string golden_file(const char* name) {
  std::ifstream in(std::string(QV_SOURCE_DIR "/tests/ui/widgets/golden/") + name);
  std::stringstream text;
  text << in.rdbuf();
  std::string s;
  for (char c : text.str()) {
    if (c != '\n') s += c;
  }
  return s;
}

// The browser remote's cue text draws this same markup.
TEST_F(CueText, MarkupMatchesTheGolden) {
  auto root = mount(testing::nodes(
      cue_text({.text = "Stand by & wait\nthen <GO>", .scroll_behavior = "instant"}),
      cue_text({.text = "<b onclick=\"go()\">Bold</b><img src=x onerror=\"go()\"><br>"
                        "<span style=\"color: rgb(255, 107, 107);\">red</span>",
                .scroll_behavior = "instant",
                .scroll_after_fit = true,
                .cue_scroll_pos = 5})));
  // The ids are new on every run, so each UUID is replaced by a fixed word before comparing.
  const std::string html = std::regex_replace(page->html(), kUuid, "{uuid}");
  EXPECT_EQ(html, golden_file("cue_text.html"));
}

TEST_F(CueText, EachDisplayHasItsOwnUuidForBothIds) {
  auto root = mount(testing::nodes(cue_text({.text = "a"}), cue_text({.text = "b"})));
  const auto boxes = page->query(".cue-text-content");
  ASSERT_EQ(boxes.size(), 2u);
  const std::string a = page->attribute(boxes[0], "id").value_or("");
  const std::string b = page->attribute(boxes[1], "id").value_or("");
  ASSERT_TRUE(a.starts_with("cue-txt-w-") && b.starts_with("cue-txt-w-"));
  // The prefix cue-txt-w- is 10 characters long, so substr(10) leaves the bare UUID. The body's id
  // must carry the same one after its own prefix.
  EXPECT_TRUE(std::regex_match(a.substr(10), kUuid)) << a;
  EXPECT_NE(a, b);
  EXPECT_EQ(attr(".cue-text-body", "id"), "cue-txt-b-" + a.substr(10));
}

TEST_F(CueText, MountInstallsOnceATextChangeOnlyReplacesTheMarkupAndUnmountTearsDown) {
  auto text = std::make_shared<reactive::Signal<std::string>>(std::string("one"));
  // Equality compares the pointers, so a new text does not change the properties; the redraw comes
  // from the get() inside holder, which subscribes it to the signal.
  struct Props {
    std::shared_ptr<reactive::Signal<std::string>> text;
    bool operator==(const Props&) const = default;
  };
  static const core::FunctionComponent<Props> holder{
      "holder", [](const Props& p) {
        return cue_text({.text = p.text->get(), .scroll_behavior = "smooth"});
      }};
  auto root = mount(holder(Props{text}));
  const std::string box = attr(".cue-text-content", "id");
  const std::string body = attr(".cue-text-body", "id");
  ASSERT_EQ(scripts().size(), 1u);
  EXPECT_EQ(scripts()[0], cue_text_fit_script(box, body, "smooth"));
  EXPECT_NE(scripts()[0].find("\"" + box + "\""), std::string::npos);

  text->set("two <b>bold</b>\nline");
  settle();
  EXPECT_EQ(scripts().size(), 1u);  // the page's mutation observer refits
  EXPECT_NE(page->html().find("\">two <b>bold</b>\nline</span>"), std::string::npos);

  // The text before this held tags and kept its newline as it was; this one is plain, so its
  // newline turns into a break.
  text->set("plain\nline");
  settle();
  EXPECT_NE(page->html().find("\">plain<br>line</span>"), std::string::npos);
  root.reset();
  settle();
  // Unmounting adds one script, built from the box id saved before the root went away.
  ASSERT_EQ(scripts().size(), 2u);
  EXPECT_EQ(scripts()[1], cue_text_teardown_script(box));
}

TEST_F(CueText, ScrollAttributesFollowTheProperties) {
  // The largest unsigned 64-bit value, which has to be printed digit for digit; passing through a
  // double would round it to 18446744073709551616.
  auto root = mount(cue_text({.scroll_after_fit = true, .cue_scroll_pos = 18446744073709551615u}));
  EXPECT_EQ(attr(".cue-text-content", "data-scroll-after-fit"), "1");
  EXPECT_EQ(attr(".cue-text-content", "data-cue-scroll-pos"), "18446744073709551615");
}

// Quotes, backslashes, line separators and a closing script tag in ids and
// in the scroll behaviour: the scripts still parse and see the exact texts.
TEST(CueTextScripts, HostileIdsStayValidScript) {
  if (std::system("command -v node >/dev/null 2>&1") != 0) {
    if (std::getenv("CI") != nullptr) FAIL() << "node is not installed";
    GTEST_SKIP() << "node is not installed";
  }
  // Each character here could end a string literal, a line or a script element if it were written
  // out unescaped.
  const std::string box = "w'\"\\\n\u2028\u2029</script>";
  const std::string text = "b\\'x";
  const std::string behavior = "in'st\"ant\\";
  std::random_device rd;
  const auto dir = std::filesystem::temp_directory_path() / ("qv_cue_text_" + std::to_string(rd()));
  std::filesystem::create_directories(dir);
  // A stand-in page: the lookups report the ids; a stored state reports the
  // teardown's lookup.
  std::ofstream(dir / "page.js") << R"js(
globalThis.window = globalThis;
const seen = [];
globalThis.document = { getElementById: (id) => { seen.push(id); return null; } };
)js" << cue_text_fit_script(box, text, behavior)
                                 << "window['_cueTextState_' + seen[0]] = { dispose: () => "
                                    "seen.push('disposed') };\n"
                                 << cue_text_teardown_script(box)
                                 << "console.log(JSON.stringify(seen));\n";
  // The fit script looks up the box, then the text, and gets null for both. The page then stores a
  // state under the first id it saw, so the teardown reaches dispose only if it builds the same
  // key from its own encoding of the id.
  std::FILE* pipe = ::popen(("node '" + (dir / "page.js").string() + "' 2>&1").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  std::array<char, 512> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) out += buffer.data();
  EXPECT_EQ(::pclose(pipe), 0) << out;
  std::filesystem::remove_all(dir);
  // Both ids are looked up before the script stops at the missing box.
  EXPECT_EQ(out, nlohmann::json::array({box, text, "disposed"}).dump() + "\n");
  // The line separator must be written as an escape; the output checked above shows that it still
  // decodes to the original character.
  EXPECT_EQ(cue_text_fit_script(box, text, behavior).find("\u2028"), std::string::npos);
}

}  // namespace
}  // namespace qv::ui::widgets
