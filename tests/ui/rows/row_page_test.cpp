// Rows in a real WebKitGTK window under Xvfb, with every stylesheet: a
// playing row's fill moves between two screenshots, and a picture of
// playing, finished, selected and multi-selected rows with status icons in
// each theme is saved under <build>/screenshots for a person to look at.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "reactive/item_store.h"
#include "row_fixture.h"
#include "ui/assets/assets.h"
#include "ui/core/headless_page.h"
#include "ui/core/renderer.h"
#include "ui/rows/cue_items.h"
#include "ui/rows/cue_row.h"
#include "ui/widgets/app_styles.h"
#include "ui/widgets/window_events.h"

namespace qv::ui::rows {
namespace {

using model::Duration;

using testing::RowStoreTest;

std::string quoted_for_shell(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

bool display_missing() {
  if (std::system("command -v xvfb-run >/dev/null 2>&1") == 0 &&
      std::system("command -v import >/dev/null 2>&1") == 0) {
    return false;
  }
  if (std::getenv("CI") != nullptr) ADD_FAILURE() << "xvfb-run or ImageMagick is not installed";
  return true;
}

std::string base64(std::span<const unsigned char> bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    for (int shift : {18, 12, 6, 0}) out += kDigits[(v >> shift) & 63];
  }
  if (i + 1 == bytes.size()) {
    const unsigned v = bytes[i] << 16;
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    const unsigned v = bytes[i] << 16 | bytes[i + 1] << 8;
    for (int shift : {18, 12, 6}) out += kDigits[(v >> shift) & 63];
    out += '=';
  }
  return out;
}

std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

class RowPage : public RowStoreTest {
 protected:
  void SetUp() override {
    RowStoreTest::SetUp();
    window_.provide<model::RowPlayback>(playback_);
    std::random_device rd;
    folder_ = std::filesystem::temp_directory_path() / ("qv_row_page_" + std::to_string(rd()));
    for (const assets::Asset& asset : assets::all()) {
      const auto path = folder_ / std::string(asset.url.substr(1));
      std::filesystem::create_directories(path.parent_path());
      std::ofstream(path, std::ios::binary)
          .write(reinterpret_cast<const char*>(asset.bytes.data()),
                 static_cast<std::streamsize>(asset.bytes.size()));
    }
  }
  void TearDown() override {
    root_.reset();
    std::filesystem::remove_all(folder_);
    RowStoreTest::TearDown();
  }

  // Cues of every look: playing (a quarter in, with 120 s left: more than the
  // window's steps may take, as a row past its end draws no fill), finished,
  // selected, multi-selected, grouped, with and without status icons.
  void fill_list() {
    auto make = [](std::string id, std::uint32_t number, std::string name) {
      model::Cue c = cue(std::move(id));
      c.number = number;
      c.name = std::move(name);
      model::Track t = track(c.id + "-t", model::ControlTrack{});
      t.delay = Duration::from_seconds(kPlayingSeconds);
      c.tracks = {t};
      return c;
    };
    std::vector<model::Cue> cues = {
        make("c1", 1, "Walk-in music"), make("c2", 2, "House to half"),
        make("c3", 3, "Overture"),      make("c4", 4, "Scene 1 ambience"),
        make("c5", 5, "Thunder"),       make("c6", 6, "Scene change")};
    cues[0].finished = true;
    cues[0].loop = true;
    cues[0].group = "g1";
    cues[1].finished = true;
    cues[2].locked = true;
    cues[2].randomize_on_play = true;
    cues[2].group = "g2";
    cues[3].analyzing = 1;
    model::AudioTrack lost;
    lost.missing = true;
    lost.output_status = model::OutputStatus::OnBackup;
    cues[4].tracks[0].kind = lost;
    cues[5].autoplay = true;
    cues_.set(std::move(cues));
    started_ms_ = now_ms() - kPlayedSeconds * 1000;
    for (const char* id : {"c3", "c4"}) {
      play_cue(id, Duration::from_seconds(kPlayingSeconds), Duration::from_seconds(kPlayedSeconds),
               started_ms_);
    }
  }
  static constexpr int kPlayingSeconds = 160;
  static constexpr int kPlayedSeconds = 40;
  std::uint64_t started_ms_ = 0;

  core::VNode list() {
    const std::vector<GroupEntry> groups = {{"g1", "Band", 1}, {"g2", "Video", 4}};
    auto out = core::el("div").attr("class", "cue-list content");
    CueRowProps<model::Cue> header;
    header.groups = groups;
    out.append(cue_row<model::Cue>(std::move(header)));
    for (std::size_t i = 0; i < cues_.peek().size(); ++i) {
      CueRowProps<model::Cue> p;
      p.item = items_.at(i);
      p.index = i;
      p.groups = groups;
      p.selected = i == 3;
      p.multi_selected = i == 1 || i == 3 || i == 4;
      out.append(cue_row<model::Cue>(std::move(p)).key(cues_.peek()[i].id));
    }
    return out;
  }

  // The page of the rows' markup with every stylesheet, under `theme`.
  std::filesystem::path write_page(const std::string& theme, const std::string& markup) {
    std::string html = "<!doctype html><html><head><meta charset=\"utf-8\">";
    for (std::string_view sheet : widgets::kStylesheets) {
      html += "<link rel=\"stylesheet\" href=\"." + std::string(sheet) + "\">";
    }
    html += "</head><body class=\"" + theme + " \"><div id=\"main\" class=\"vertical stretch-2\">";
    // The page is a file beside the assets, so their URLs become relative;
    // a file page may not use another file as a mask, so masks get the
    // image itself.
    std::string rows = markup;
    for (const assets::Asset& asset : assets::all()) {
      const std::string mask = "url(" + std::string(asset.url) + ")";
      const std::string inline_image = "url(data:image/svg+xml;base64," + base64(asset.bytes) + ")";
      for (std::size_t at = 0; (at = rows.find(mask, at)) != std::string::npos;) {
        rows.replace(at, mask.size(), inline_image);
      }
    }
    for (std::size_t at = 0; (at = rows.find("\"/assets/", at)) != std::string::npos;) {
      rows.replace(at + 1, 1, "");
    }
    html += rows + "</div></body></html>\n";
    const auto path = folder_ / (theme + ".html");
    std::ofstream(path) << html;
    return path;
  }

  // Runs the steps in a window; the lines the page printed.
  std::vector<std::string> run_steps(const std::filesystem::path& page,
                                     const std::vector<std::string>& steps) {
    std::string command =
        "WEBKIT_DISABLE_COMPOSITING_MODE=1 LIBGL_ALWAYS_SOFTWARE=1 xvfb-run -a -s '-screen 0 "
        "1280x800x24' /usr/bin/python3 " QV_SOURCE_DIR "/tests/ui/pages/webkit_steps.py " +
        quoted_for_shell("file://" + page.string());
    for (const std::string& step : steps) command += " " + quoted_for_shell(step);
    std::vector<std::string> lines;
    std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
      ADD_FAILURE() << "cannot run " << command;
      return lines;
    }
    std::array<char, 8192> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr)
      lines.emplace_back(buffer.data());
    std::string all;
    for (const auto& l : lines) all += l;
    EXPECT_EQ(::pclose(pipe), 0) << all;
    return lines;
  }

  static std::filesystem::path screenshot(const std::string& name) {
    const auto dir = std::filesystem::path(QV_BINARY_DIR) / "screenshots";
    std::filesystem::create_directories(dir);
    return dir / (name + ".png");
  }

  core::Scope window_;
  core::Renderer renderer_{ui_.get_executor()};
  std::shared_ptr<core::HeadlessPage> page_ = std::make_shared<core::HeadlessPage>();
  std::unique_ptr<core::Root> root_;
  reactive::Signal<std::vector<model::Cue>> cues_;
  reactive::ItemStores<model::Cue> items_{cues_};
};

TEST_F(RowPage, PlayingFillMovesAndBothThemesArePictured) {
  if (display_missing()) GTEST_SKIP() << "xvfb-run or ImageMagick is not installed";
  // The page's frame loop, as every window with a row list installs it, and
  // when the page's clock says it was installed.
  const std::string animate = "js:const at = Date.now();\n(function(send) {\n" +
                              widgets::window_events_install_script(widgets::window_events_key()) +
                              "\n})(() => {});\n"
                              "for (let n = 0; n < 2; ++n) await new Promise((r) => "
                              "requestAnimationFrame(r));\n"
                              "return 'installed ' + at;";
  // The fill and the page's clock as it is read.
  const std::string fill =
      "js:return 'fill ' + "
      "getComputedStyle(document.getElementById('c3')).getPropertyValue('--fill') + ' ' + "
      "Date.now();";
  // Until the fill has moved on by 1.5 s of the cue and that much time has
  // passed (at most 20 s), and two frames more to draw it: a busy machine
  // runs the loop's timer late, so no fixed wait could say how far it moved.
  const std::string moved =
      "js:const row = document.getElementById('c3');\n"
      "const step = 1500 / Number(row.getAttribute('data-duration'));\n"
      "const read = () => Number(getComputedStyle(row).getPropertyValue('--fill'));\n"
      "const from = read(), since = performance.now();\n"
      "const frame = () => new Promise((r) => requestAnimationFrame(r));\n"
      "while (performance.now() - since < 20000 &&\n"
      "       !(performance.now() - since >= 1500 && read() - from >= step)) await frame();\n"
      "await frame(); await frame();\n"
      "return null;";
  for (const std::string theme : {"dark", "light"}) {
    root_.reset();
    fill_list();
    root_ = renderer_.mount(page_, list(), &window_);
    renderer_.flush();
    const std::string markup = page_->html();
    ASSERT_EQ(page_->query(".cue-row.playing").size(), 2u);
    ASSERT_EQ(page_->query(".cue-row.finished").size(), 2u);
    const auto first = screenshot("cue_rows_" + theme);
    const auto second = screenshot("cue_rows_" + theme + "_later");
    std::filesystem::remove(first);
    std::filesystem::remove(second);
    const auto lines = run_steps(write_page(theme, markup),
                                 {"size:1000x460", animate, fill, "shot:" + first.string(), moved,
                                  fill, "shot:" + second.string()});
    // The page's times in ms since the cue started: when the loop was
    // installed, and each fill (as the time it stands for) with when it was read.
    const double started = static_cast<double>(started_ms_);
    const double length_ms = kPlayingSeconds * 1000.0;
    double installed = -1;
    std::vector<std::pair<double, double>> fills;
    std::string said;
    for (const std::string& line : lines) {
      said += line;
      if (line.starts_with("installed ")) installed = std::stod(line.substr(10)) - started;
      if (line.starts_with("fill ")) {
        std::istringstream in(line.substr(5));
        double fraction = -1, read = -1;
        in >> fraction >> read;
        fills.emplace_back(fraction * length_ms, read - started);
      }
    }
    ASSERT_EQ(fills.size(), 2u) << theme << ": " << said;
    const auto [before, read_before] = fills[0];
    const auto [after, read_after] = fills[1];
    const std::string where = theme + ": installed " + std::to_string(installed) +
                              " ms into the cue, fills at " + std::to_string(before) + " and " +
                              std::to_string(after) + " ms, read at " +
                              std::to_string(read_before) + " and " + std::to_string(read_after);
    // The loop's first pass came with its installation, and no fill is ahead
    // of the page's clock (1 ms for the rounding of a fraction).
    EXPECT_GE(before, installed - 1) << where;
    EXPECT_LE(before, read_before + 1) << where;
    EXPECT_LE(after, read_after + 1) << where;
    EXPECT_GE(after - before, 1500) << where;
    EXPECT_LT(after, length_ms) << where;
    EXPECT_GT(std::filesystem::file_size(first), 1000u);
    std::ifstream a(first, std::ios::binary), b(second, std::ios::binary);
    const std::string bytes_a{std::istreambuf_iterator<char>(a), {}};
    const std::string bytes_b{std::istreambuf_iterator<char>(b), {}};
    EXPECT_NE(bytes_a, bytes_b) << "the fill moved, so the pictures differ; " << where;
  }
}

}  // namespace
}  // namespace qv::ui::rows
