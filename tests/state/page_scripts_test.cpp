// The page scripts run in node against a stand-in for the few DOM calls they
// make: which element they look up, what they scroll or animate, and that a
// missing element is harmless.
#include "state/page_scripts.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace qv::state {
namespace {

class PageScriptsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    // The random number keeps test processes running side by side out of each other's folder.
    folder_ = std::filesystem::temp_directory_path() / ("qv_page_scripts_" + std::to_string(rd()));
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // What the page stand-in printed after running `script`.
  std::string run_in_node(const std::string& page, const std::string& script) {
    const auto file = folder_ / "page.js";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before node opens it. The page goes first because the script needs its `document`, and the
    // print goes last to see every call.
    std::ofstream(file) << page << script << "console.log(JSON.stringify(calls));\n";
    // Error output is merged in, so a script that throws shows its message in the compared text.
    std::FILE* pipe = ::popen(("node '" + file.string() + "' 2>&1").c_str(), "r");
    if (pipe == nullptr) return "popen failed";
    std::string out;
    std::array<char, 256> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) out += buffer.data();
    // pclose waits for node to exit. A thrown error, or node not being installed, gives a non-zero
    // status and fails the test even where the output is not looked at.
    const int status = ::pclose(pipe);
    EXPECT_EQ(status, 0) << out;
    return out;
  }

  std::filesystem::path folder_;
};

// A cue list 300 px high; `vars` are its CSS variables.
std::string list_page(const std::string& vars) {
  return "const calls = [];\n"
         "const list = { clientHeight: 300, scrollTo: (o) => calls.push(o) };\n"
         "const vars = " +
         vars +
         ";\n"
         "globalThis.document = { getElementById: (id) => id === 'cue-list-scroll' ? list : null "
         "};\n"
         "globalThis.getComputedStyle = (el) => ({ getPropertyValue: (n) => (el === list && "
         "vars[n]) || '' });\n";
}

TEST_F(PageScriptsTest, ScrollCentresTheRowAtTheListsPitch) {
  struct Case {
    const char* vars;
    const char* printed;
  };
  const Case cases[] = {
      // pitch 40 + 4 + 1 + 2 * 2.5 = 50: row 7 centred is 7 * 50 + 25 - 150.
      {"{ '--element-height': ' 40px', '--padding': '4px', '--border-width': '1px', "
       "'--separator-spacing': '2.5px' }",
       "[{\"top\":225,\"behavior\":\"instant\"}]\n"},
      // Absent variables count as 0: pitch 45.
      {"{ '--element-height': '40px', '--padding': '5px' }",
       "[{\"top\":187.5,\"behavior\":\"instant\"}]\n"},
  };
  // Half the 300 px list is the 150 taken off. In the second case the pitch is 40 + 5 = 45, so row
  // 7 gives 7 * 45 + 22.5 - 150 = 187.5.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vars);
    EXPECT_EQ(run_in_node(list_page(c.vars), scroll_row_script(7)), c.printed);
  }
}

TEST_F(PageScriptsTest, ScrollWithoutTheListDoesNothing) {
  const std::string page =
      "const calls = [];\n"
      "globalThis.document = { getElementById: (id) => { calls.push(id); return null; } };\n";
  // The one recorded call is the lookup itself; node's zero exit status shows that the null
  // element was not used.
  EXPECT_EQ(run_in_node(page, scroll_row_script(3)), "[\"cue-list-scroll\"]\n");
}

TEST_F(PageScriptsTest, FlashRestartsTheRowOverlayAnimation) {
  // The overlay claims two running animations. Both cancels must be recorded before the new
  // animation, or the flash would be cancelled along with the old ones.
  const std::string page =
      "const calls = [];\n"
      "const overlay = {\n"
      "  getAnimations: () => [1, 2].map((n) => ({ cancel: () => calls.push('cancel ' + n) })),\n"
      "  animate: (frames, timing) => calls.push({ frames, timing }),\n"
      "};\n"
      "globalThis.document = { getElementById: (id) => id === 'cue-row-overlay-12' ? overlay : "
      "null };\n";
  EXPECT_EQ(run_in_node(page, flash_cue_script(12)),
            "[\"cancel 1\",\"cancel 2\",{\"frames\":[{\"backgroundColor\":\"rgba(255, 0, 0, "
            "0.5)\"},{\"backgroundColor\":\"transparent\"}],\"timing\":{\"duration\":800,"
            "\"easing\":\"linear\"}}]\n");
  EXPECT_EQ(run_in_node(page, flash_cue_script(1)), "[]\n") << "row 1 has no overlay here";
}

}  // namespace
}  // namespace qv::state
