// Every icon file against xmllint (well formed, the common form) and
// rsvg-convert (a non-empty 24 x 24 picture), and the constants' URLs.
#include "ui/widgets/icons.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "ui/assets/assets.h"

namespace qv::ui::widgets {
namespace {

const std::string kIcons = QV_SOURCE_DIR "/web/icons/";

// The status is what pclose returns, a wait status and not the exit code: an exit with 1 reads 256
// on Linux. Compare it with 0 only; -1 also stands for a failed popen.
struct Output {
  int status;
  std::string out;
};

// Collects the output up to end of file, then waits for the shell. The added 2>&1 belongs to the
// last command of the line, so in a chain the errors of earlier commands are not in the text.
Output run(const std::string& command) {
  std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return {-1, "popen failed"};
  std::string out;
  std::array<char, 512> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) out += buffer.data();
  return {::pclose(pipe), out};
}

// The name goes to the shell unquoted, so it must be a plain word.
bool tool_missing(const char* tool) {
  return run(std::string("command -v ") + tool).status != 0;
}

// A macro, because FAIL and GTEST_SKIP return from the function they stand in, which has to be the
// test itself. With CI set, even to an empty value, a missing tool fails the test; elsewhere the
// test is skipped.
#define REQUIRE_TOOL(tool)                                                     \
  if (tool_missing(tool)) {                                                    \
    if (std::getenv("CI") != nullptr) FAIL() << tool << " is not installed";   \
    GTEST_SKIP() << tool << " is not installed (librsvg2-bin, libxml2-utils)"; \
  }

// The file names behind the icon URLs, "plus.svg".
std::set<std::string> icon_files() {
  // Taken from the served assets, not from the folder, so an icon that is not served is not
  // checked. The xmllint test relies on the set keeping one fixed order.
  std::set<std::string> files;
  for (const assets::Asset& asset : assets::all()) {
    const std::string url(asset.url);
    if (!url.starts_with("/assets/icons/") || !url.ends_with(".svg")) continue;
    const std::string name = url.substr(14);
    // The 13 characters are a dot, an eight-character tag and .svg: plus.1a2b3c4d.svg has 17, so 4
    // remain and give plus.svg. The name comes out right only for URLs with such a tag.
    files.insert(name.substr(0, name.size() - 13) + ".svg");  // drops ".1a2b3c4d.svg"
  }
  return files;
}

TEST(Icons, FiftyNineFilesServeSixtyThreeConstantsAndSharedFilesShareUrls) {
  const std::string_view constants[] = {icons::ADD,
                                        icons::ADD_LIST,
                                        icons::ANALYZING,
                                        icons::AUDIO,
                                        icons::AUTOMATION,
                                        icons::BOUNCE,
                                        icons::BROADCAST,
                                        icons::CANCEL,
                                        icons::CHEVRON_LEFT,
                                        icons::CHEVRON_RIGHT,
                                        icons::CIRCLE_HELP,
                                        icons::CLOCK,
                                        icons::CONFIRM,
                                        icons::CONTROL,
                                        icons::CROSSFADE,
                                        icons::DARK_MODE,
                                        icons::DELETE,
                                        icons::DOWN,
                                        icons::DRAG,
                                        icons::EDIT,
                                        icons::ENVELOPE,
                                        icons::EQ,
                                        icons::FILE,
                                        icons::FILE_MISSING,
                                        icons::GO,
                                        icons::KEEP_SELECTION_ON_PLAY,
                                        icons::LIGHT_MODE,
                                        icons::LIST,
                                        icons::LOCK,
                                        icons::LOOPING,
                                        icons::MARKER_MISSING,
                                        icons::METERS_WINDOW,
                                        icons::MINUS,
                                        icons::MULTIPLAY,
                                        icons::MULTITRACK,
                                        icons::NOTIFICATIONS,
                                        icons::PADS,
                                        icons::PLAY,
                                        icons::PLUS,
                                        icons::PREVIEW,
                                        icons::REFRESH,
                                        icons::RENAME,
                                        icons::RESET,
                                        icons::SELECT_NEXT_ON_PLAY,
                                        icons::SERVER_OFF,
                                        icons::SERVER_ON,
                                        icons::SETTINGS,
                                        icons::SHUFFLE,
                                        icons::SINGLEPLAY,
                                        icons::STOP,
                                        icons::STOP_ALL,
                                        icons::TAGS,
                                        icons::TEXT,
                                        icons::TEXT_CUE_VISIBILITY_DYNAMIC,
                                        icons::TEXT_CUE_VISIBILITY_OFF,
                                        icons::TEXT_CUE_VISIBILITY_ON,
                                        icons::TIMECODE,
                                        icons::TRIM_SILENCE,
                                        icons::VOLUME,
                                        icons::VOLUME_MISSING,
                                        icons::ZOOM_FIT,
                                        icons::ZOOM_IN,
                                        icons::ZOOM_OUT};
  // The counts fit together: the four pairs below share a URL each, so 63 constants leave 63 - 4 =
  // 59 different ones. A new icon needs an entry above and new numbers here and below.
  ASSERT_EQ(std::size(constants), 63u);
  std::set<std::string_view> urls;
  for (std::string_view url : constants) {
    EXPECT_TRUE(assets::find(url).has_value()) << url << " is not served";
    urls.insert(url);
  }
  EXPECT_EQ(urls.size(), 59u);
  // Counted from the served assets, so an icon file added without a constant shows up here.
  EXPECT_EQ(icon_files().size(), 59u);

  EXPECT_EQ(icons::ADD, icons::PLUS);
  EXPECT_EQ(icons::EDIT, icons::SETTINGS);
  EXPECT_EQ(icons::KEEP_SELECTION_ON_PLAY, icons::MINUS);
  EXPECT_EQ(icons::PREVIEW, icons::TEXT_CUE_VISIBILITY_ON);
  EXPECT_NE(icons::SERVER_ON, icons::SERVER_OFF);
}

TEST(Icons, EveryFileHasTheCommonForm) {
  REQUIRE_TOOL("xmllint");
  // Root attributes, then any element that is not a stroked shape, then any
  // fill, class or style below the root.
  const std::string form =
      "concat(/*/@width,'|',/*/@height,'|',/*/@viewBox,'|',/*/@fill,'|',/*/@stroke,'|',"
      "/*/@stroke-width,'|',/*/@stroke-linecap,'|',/*/@stroke-linejoin,'|',"
      "count(/*/@class),'|',count(//*[not(local-name()='svg' or local-name()='path' or "
      "local-name()='circle' or local-name()='rect' or local-name()='polyline' or "
      "local-name()='polygon')]),'|',count(/*//*[@fill or @class or @style]),'|',"
      "local-name(/*)";
  // One call for all files; each result ends in "#".
  const std::set<std::string> files = icon_files();
  // The form leaves concat( open, and the ,'#') added here closes it. It has single quotes inside,
  // so the shell gets it in double quotes.
  std::string command = "cd '" + kIcons + "' && xmllint --noout --xpath \"" + form + ",'#')\"";
  for (const std::string& file : files) command += " '" + file + "'";
  const Output result = run(command);
  // A file that is not well formed makes xmllint exit with an error, so this is the check for
  // well-formedness.
  ASSERT_EQ(result.status, 0) << result.out;
  std::size_t at = 0;
  // The same set in the same order as the arguments, so the nth result belongs to the nth file.
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    const auto end = result.out.find('#', at);
    ASSERT_NE(end, std::string::npos) << result.out;
    const bool shifted = file == "wifi.svg" || file == "wifi-off.svg";
    // The three zeros count a class on the root, elements outside the listed shapes, and elements
    // with a fill, class or style below the root. A line or g element counts as outside, and a
    // missing attribute leaves its field empty; either fails the match.
    const std::string expected = std::string("24|24|") + (shifted ? "0 2 24 24" : "0 0 24 24") +
                                 "|none|currentColor|2|round|round|0|0|0|svg";
    EXPECT_EQ(result.out.substr(at, end - at), expected);
    at = end + 2;  // "#\n"
  }
}

TEST(Icons, EveryFileRendersToANonEmpty24By24Picture) {
  REQUIRE_TOOL("rsvg-convert");
  REQUIRE_TOOL("identify");
  // mkdtemp writes the final name into this array, so it cannot be a pointer to a literal.
  char folder[] = "/tmp/qv_icons_XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::set<std::string> files = icon_files();
  std::string list;
  // The list becomes printf's format inside single quotes, so file names must have no quote,
  // percent sign or backslash.
  for (const std::string& file : files) list += file + "\n";
  // %k counts distinct colours: an empty drawing is one transparent colour.
  const Output result =
      run("cd '" + kIcons + "' && printf '" + list + "' | xargs -P 4 -I{} rsvg-convert {} -o '" +
          folder + "/{}.png' && identify -format '%f %w %h %k\\n' '" + folder + "'/*.png");
  // The output is already held in result, so the folder can go before an assertion ends the test.
  run(std::string("rm -rf '") + folder + "'");
  ASSERT_EQ(result.status, 0) << result.out;
  std::map<std::string, std::string> pictures;
  std::istringstream lines(result.out);
  // The first word is the key and the rest, such as 24 24 5, the value. The shell's glob order may
  // differ from the set's, so pictures are looked up by name.
  for (std::string name, rest; lines >> name && std::getline(lines, rest);) pictures[name] = rest;
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    ASSERT_TRUE(pictures.contains(file + ".png")) << result.out;
    int width = 0;
    int height = 0;
    int colours = 0;
    const std::string& out = pictures[file + ".png"];
    ASSERT_EQ(std::sscanf(out.c_str(), "%d %d %d", &width, &height, &colours), 3) << out;
    EXPECT_EQ(width, 24);
    EXPECT_EQ(height, 24);
    EXPECT_GT(colours, 1) << "nothing drawn";
  }
}

}  // namespace
}  // namespace qv::ui::widgets
