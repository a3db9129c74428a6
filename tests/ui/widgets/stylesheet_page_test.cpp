// The sheets in real engines: WebKitGTK (the desktop windows) and Chromium
// (the pages over the WebSocket). One page, served from the embedded table
// under the hashed names, reports every token under every theme x size pair,
// each sheet's parsed rule count, the body class after size and theme
// switches, and what a click on the focus overlay hits.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

#include "ui/assets/assets.h"
#include "ui/widgets/app_styles.h"
#include "ui/widgets/css_rules.h"
#include "ui/widgets/theme.h"
#include "ui/widgets/token_tables.h"

namespace qv::ui::widgets {
namespace {

using nlohmann::json;

// Writes the embedded assets and a generated page into a temporary folder, has a real engine load
// that page from a file address, and compares the JSON it leaves in its "out" element with the
// token tables and the sheet sources. SetUp prepares the folder, each test runs one engine through
// shell(), cuts the report out of what was printed and hands it to check(). page() and check()
// walk the same tables and the same theme and size pairs, so a new row in a table is both asked
// for and checked.
std::string shell(const std::string& command, int* status) {
  std::FILE* pipe = ::popen(command.c_str(), "r");
  // A failed popen leaves *status as the caller set it, and the empty text then fails in the
  // caller's search or parse.
  if (pipe == nullptr) return {};
  std::string out;
  // A line longer than the buffer arrives in pieces of at most 4095 characters, which the loop
  // joins again.
  std::array<char, 4096> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) out += buffer.data();
  *status = ::pclose(pipe);
  return out;
}

// The shell's own lookup decides: exit status 0 means the tool is on the PATH.
bool have(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// With the two themes this gives six class names, which page() writes into the script and check()
// uses as keys into the report.
const model::UiSize kSizesInOrder[] = {model::UiSize::Normal, model::UiSize::Small,
                                       model::UiSize::Tiny};

class StylesheetPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    // The random suffix keeps runs at the same time out of each other's folder.
    folder_ = std::filesystem::temp_directory_path() / ("qv_sheets_" + std::to_string(rd()));
    for (const assets::Asset& asset : assets::all()) {
      // The first character of the url is dropped because a path starting with a slash would
      // replace folder_ in the join instead of extending it.
      const auto path = folder_ / std::string(asset.url.substr(1));
      std::filesystem::create_directories(path.parent_path());
      // The stream is a temporary, so the file is flushed and closed at the end of this statement.
      std::ofstream(path, std::ios::binary)
          .write(reinterpret_cast<const char*>(asset.bytes.data()),
                 static_cast<std::streamsize>(asset.bytes.size()));
    }
    // The page lies at the root of the folder, where its links of the form "." plus the sheet's
    // url reach the files written above.
    std::ofstream(folder_ / "page.html") << page();
  }
  // This also takes away the browser profile that the Chromium test puts in the folder.
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string url() const { return "file://" + (folder_ / "page.html").string(); }

  static std::string page() {
    // Only the names go into the page; the expected values stay on this side, so the report holds
    // nothing but what the engine computed.
    json tokens = json::array();
    for (const auto& row : testing::kSizes) tokens.push_back(row.token);
    for (const auto& [name, value] : testing::kFixedTokens) tokens.push_back(name);
    for (const auto& row : testing::kThemeTokens) tokens.push_back(row.token);
    json classes = json::array();
    for (bool dark : {true, false}) {
      for (model::UiSize size : kSizesInOrder) classes.push_back(body_class(dark, size));
    }
    std::string html = "<!doctype html><html><head><meta charset=\"utf-8\">";
    // The links follow the order of kStylesheets, because check() pairs document.styleSheets with
    // that array by index.
    for (std::string_view sheet : kStylesheets) {
      html += "<link rel=\"stylesheet\" href=\"." + std::string(sheet) + "\">";
    }
    // The overlay shares its positioned parent with a button of 300 by 200 pixels, so a point in
    // the middle lies under both. The other blocks rebuild the nesting whose layout check()
    // measures: a long notice, an import row in a vertical list, and the problem icons in a
    // horizontal row.
    html +=
        "</head><body><div id=\"main\" class=\"container\">"
        "<div id=\"under\" style=\"position: relative; width: 300px; height: 200px\">"
        "<button id=\"target\" style=\"width: 300px; height: 200px\">GO</button>"
        "<div class=\"focus-overlay center-container vertical\"><div>Window not in focus</div>"
        "<div>Shortcuts won't work!</div></div></div></div>"
        // Below the window's container, the panel's place taken from here.
        "<div style=\"position: relative\"><div class=\"popup-button-content\"><div "
        "class=\"popup-button-scroll\">"
        "<div id=\"notice\" class=\"horizontal notification-row notification-warning\">"
        "<div class=\"label notification-time\">15:53:49</div><div class=\"label\">Audio "
        "dropouts on Main PA, Monitors: 11 buffers while the preshow atmosphere played</div>"
        "</div></div></div></div>"
        "<div id=\"rows\" class=\"import-rows import-cue-rows vertical\" style=\"width: 400px\">"
        "<div id=\"row\" class=\"horizontal space-between import-row\"><div class=\"label\">"
        "Delay</div><button class=\"button\">Don't change</button></div></div>"
        "<div class=\"horizontal\"><div id=\"problems\" class=\"error-icons-row inline\">"
        "<div class=\"icon-error\"></div></div></div><pre id=\"out\"></pre><script>\n";
    // A JSON dump is also a valid JavaScript literal, so both lists go into the script without
    // further quoting.
    html += "const tokens = " + tokens.dump() + ";\nconst classes = " + classes.dump() + ";\n";
    // The switches run the application's own class scripts.
    html += "const switches = [() => { " + body_class_script(true, model::UiSize::Small) +
            " }, () => { " + body_class_script(true, model::UiSize::Normal) + " }, () => { " +
            body_class_script(false, model::UiSize::Normal) + " }, () => { " +
            body_class_script(false, model::UiSize::Tiny) + " }];\n";
    html += R"js(
const out = { tokens: {}, sheets: [], switches: [] };
for (const name of classes) {
  document.body.className = name;
  const style = getComputedStyle(document.body);
  out.tokens[name] = Object.fromEntries(tokens.map((t) => [t, style.getPropertyValue(t).trim()]));
}
out.sheets = [...document.styleSheets].map((s) => ({ href: s.href, rules: s.cssRules.length }));
for (const change of switches) {
  change();
  out.switches.push(document.body.getAttribute("class"));
}
document.body.className = "dark ";
const box = document.getElementById("under").getBoundingClientRect();
const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
out.overlayHit = hit ? hit.id : "";
let clicked = 0;
document.getElementById("target").addEventListener("click", () => ++clicked);
hit && hit.click();
out.clicked = clicked;
out.overlayPointerEvents = getComputedStyle(document.querySelector(".focus-overlay")).pointerEvents;
const main = document.getElementById("main");
out.containerHeight = main.getBoundingClientRect().height;
out.innerHeight = window.innerHeight;
out.mainVisibility = getComputedStyle(main).visibility;
const notice = document.getElementById("notice");
out.noticeOverflow = notice.scrollWidth - notice.clientWidth;
out.problemsPosition = getComputedStyle(document.getElementById("problems")).position;
out.rowWidth = document.getElementById("row").getBoundingClientRect().width;
out.rowsWidth = document.getElementById("rows").clientWidth -
  parseFloat(getComputedStyle(document.getElementById("rows")).paddingLeft) * 2;
document.getElementById("out").textContent = JSON.stringify(out).replace(/[<>&]/g,
  (c) => "\\u" + c.charCodeAt(0).toString(16).padStart(4, "0"));
)js";
    html += "</script></body></html>\n";
    return html;
  }

  // The report, checked against the tables and the sheets' sources.
  static void check(const json& out) {
    for (bool dark : {true, false}) {
      for (model::UiSize size : kSizesInOrder) {
        const std::string name = body_class(dark, size);
        SCOPED_TRACE(name);
        // at() throws when the page did not report this class, so a missing pair cannot pass as a
        // set of empty values.
        const json& got = out.at("tokens").at(name);
        for (const auto& row : testing::kSizes) {
          const char* value = size == model::UiSize::Normal  ? row.normal
                              : size == model::UiSize::Small ? row.small
                                                             : row.tiny;
          // A property no sheet defines is reported as an empty string, the same as the default
          // here, so either way it differs from a table value that is not empty.
          EXPECT_EQ(got.value(row.token, ""), value) << row.token;
        }
        for (const auto& [token, value] : testing::kFixedTokens) {
          EXPECT_EQ(got.value(token, ""), value) << token;
        }
        for (const auto& row : testing::kThemeTokens) {
          EXPECT_EQ(got.value(row.token, ""), dark ? row.dark : row.light) << row.token;
        }
      }
    }
    const json& sheets = out.at("sheets");
    // The loop below indexes the report by kStylesheets, so a difference in length has to stop the
    // check here.
    ASSERT_EQ(sheets.size(), kStylesheets.size());
    for (std::size_t i = 0; i < kStylesheets.size(); ++i) {
      const std::string href = sheets[i].value("href", "");
      EXPECT_TRUE(href.ends_with(std::string(kStylesheets[i]))) << href;
      const std::string file = std::filesystem::path(std::string(kStylesheets[i])).filename();
      // The 13 characters are a dot, eight of hash and ".css": "base.0123abcd.css" has 17, the
      // first 4 are kept, and the source is "base.css".
      const std::string source = file.substr(0, file.size() - 13) + ".css";  // drops ".hash.css"
      // cssRules counts top-level rules only, hence the matching count from the source. A rule the
      // engine rejects makes its number smaller, and the default of -1 equals no count.
      EXPECT_EQ(sheets[i].value("rules", -1),
                static_cast<int>(testing::top_level_rules(testing::read_sheet(source)).size()))
          << source;
    }
    // The attribute is compared as written, so the normal size shows as a trailing space after the
    // theme.
    EXPECT_EQ(out.at("switches"), (json{"dark ui-small", "dark ", "light ", "light ui-tiny"}));
    // The hit must be the button beneath, since an overlay without pointer events is passed over
    // by elementFromPoint. The click then goes to the element that was hit, and the button's
    // listener counts it once.
    EXPECT_EQ(out.value("overlayHit", ""), "target");
    EXPECT_EQ(out.value("clicked", 0), 1);
    EXPECT_EQ(out.value("overlayPointerEvents", ""), "none");
    EXPECT_EQ(out.value("mainVisibility", ""), "visible");
    // A long notice in the bell's list wraps within its row.
    EXPECT_LE(out.value("noticeOverflow", 1.0), 0.0);
    // The status bar's problem icons stay in the bar.
    EXPECT_EQ(out.value("problemsPosition", ""), "static");
    // A batch edit or import row spans its list, inside a "vertical" one too.
    EXPECT_NEAR(out.value("rowWidth", 0.0), out.value("rowsWidth", -1.0), 0.5);
    // 100dvh minus twice the padding, plus that padding: the whole window.
    EXPECT_NEAR(out.value("containerHeight", 0.0), out.value("innerHeight", 0.0), 0.5);
  }

  std::filesystem::path folder_;
};

// FAIL and GTEST_SKIP return from the function they stand in, so this belongs directly in a test
// body. A missing tool skips the test on a developer's machine but fails it wherever CI is set,
// even to an empty value.
#define REQUIRE(condition, why)                      \
  if (!(condition)) {                                \
    if (std::getenv("CI") != nullptr) FAIL() << why; \
    GTEST_SKIP() << why;                             \
  }

TEST_F(StylesheetPageTest, WebKitGtkGivesTheTablesValues) {
  REQUIRE(have("xvfb-run"), "xvfb-run is not installed");
  int status = 0;
  // Error output is joined to the result so that a failing assertion shows it; the parse below
  // therefore needs the report to be the only text printed.
  const std::string out = shell(
      "WEBKIT_DISABLE_COMPOSITING_MODE=1 LIBGL_ALWAYS_SOFTWARE=1 xvfb-run -a /usr/bin/python3 '" +
          std::string(QV_SOURCE_DIR) + "/tests/ui/pages/webkit_eval.py' '" + url() +
          "' 'return document.getElementById(\"out\").textContent' 2>&1",
      &status);
  ASSERT_EQ(status, 0) << out;
  // With exceptions turned off, bad input comes back as a discarded value and the assertion can
  // print the raw text.
  const json report = json::parse(out, nullptr, false);
  ASSERT_FALSE(report.is_discarded()) << out;
  check(report);
}

TEST_F(StylesheetPageTest, ChromiumGivesTheTablesValues) {
  REQUIRE(have("chromium"), "chromium is not installed");
  int status = 0;
  // Error output is dropped here, so browser messages do not mix with the DOM. A hung browser is
  // ended after 120 seconds and gives a status other than 0.
  const std::string dom = shell(
      "timeout 120 chromium --headless --no-sandbox --disable-gpu "
      "--disable-background-networking --disable-component-update --disable-sync "
      "--no-first-run --allow-file-access-from-files --user-data-dir='" +
          (folder_ / "profile").string() + "' --dump-dom '" + url() + "' 2>/dev/null",
      &status);
  ASSERT_EQ(status, 0) << dom;
  const auto start = dom.find("<pre id=\"out\">");
  // If the opening tag was not found, this search starts at npos and gives npos too, so the one
  // assertion covers both tags.
  const auto end = dom.find("</pre>", start);
  ASSERT_NE(end, std::string::npos) << dom;
  // 14 is the length of the opening tag, so the cut runs from just behind it up to the closing
  // tag.
  const json report = json::parse(dom.substr(start + 14, end - start - 14), nullptr, false);
  ASSERT_FALSE(report.is_discarded()) << dom;
  check(report);
}

}  // namespace
}  // namespace qv::ui::widgets
