// The cue list in a real WebKitGTK window under Xvfb, with every stylesheet:
// 5,000 cues scrolled by a page script keep only the drawn window of rows in
// the page, a real xdotool drag of row 2's handle onto row 5 slides the rows
// between and reports the move, and files dragged in from another window
// reach the list's owner (a settings list takes none). Pictures of the
// scrolled list and of the drag under way are saved under
// <build>/screenshots.
#include <gtk/gtk.h>

#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/cue.h"
#include "model/output.h"
#include "platform/shell/display.h"
#include "platform/shell/page_window.h"
#include "ui/core/renderer.h"
#include "ui/rows/cue_items.h"
#include "ui/rows/cue_list.h"
#include "ui/rows/list_window.h"
#include "ui/rows/settings_items.h"
#include "ui/widgets/app_styles.h"
#include "ui/widgets/theme.h"
#include "ui/widgets/tooltip.h"

namespace qv::platform::shell {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::pump_for;
using testing::pump_until;
using testing::run;
namespace core = ui::core;
namespace rows = ui::rows;

struct Show {
  reactive::Signal<std::vector<model::Cue>> cues;
  reactive::Signal<std::vector<model::Output>> outputs;
  reactive::Signal<std::size_t> selected{7};
  std::vector<std::string> reports;
};

struct ShowProps {
  Show* show;
  std::shared_ptr<const rows::ItemsStore<model::Cue>> items;
  // Else a settings list of the outputs, with the callbacks the settings
  // window sets.
  std::shared_ptr<const rows::ItemsStore<model::Output>> outputs = nullptr;
  bool operator==(const ShowProps&) const = default;
};

core::VNode render_show(const ShowProps& props) {
  Show* s = props.show;
  auto page = core::el("div")
                  .attr("style",
                        "display: flex; flex-direction: column; height: 100vh; padding: 0 10px; "
                        "box-sizing: border-box")
                  .child(ui::widgets::global_tooltip({}));
  auto moved = [s](std::size_t from, std::size_t to) {
    s->reports.push_back("moved " + std::to_string(from) + " " + std::to_string(to));
  };
  if (props.outputs) {
    rows::CueListProps<model::Output> list;
    list.list_type = rows::CueListType::Settings;
    list.items = props.outputs;
    list.selected_index = &s->selected;
    list.on_select = [s](std::size_t i, bool) { s->selected.set(i); };
    list.on_remove = [s](std::size_t i) { s->reports.push_back("removed " + std::to_string(i)); };
    list.on_drag_finished = moved;
    return std::move(page).child(rows::cue_list<model::Output>(std::move(list)));
  }
  rows::CueListProps<model::Cue> list;
  list.list_type = rows::CueListType::Main;
  list.items = props.items;
  list.selected_index = &s->selected;
  list.on_select = [s](std::size_t i, bool) { s->selected.set(i); };
  list.on_drag_finished = moved;
  list.on_drop = [s](const std::vector<std::string>& paths) {
    std::string text = "dropped";
    for (const auto& p : paths) text += " " + p;
    s->reports.push_back(text);
  };
  return std::move(page).child(rows::cue_list<model::Cue>(std::move(list)));
}
const core::FunctionComponent<ShowProps> show_list{"show_list", render_show};

class CueListPage : public ::testing::Test {
 protected:
  void SetUp() override {
    QV_REQUIRE_WINDOW_MANAGER();
    window_.provide(tooltip_);
    open_window();
  }
  void open_window() {
    root_.reset();
    ready_ = false;
    w_ = std::make_unique<PageWindow>(WindowOptions{.title = "Quorvelle - Cue list",
                                                    .inner_size = {900, 600},
                                                    .min_size = {320, 200},
                                                    .position = PhysicalPoint{40, 40}});
    w_->link()->on_ready([this] {
      ready_ = true;
      w_->window().show();
    });
    w_->load();
  }
  void TearDown() override {
    root_.reset();
    w_.reset();
  }

  json eval(const std::string& body) {
    auto r = testing::await_task(w_->link()->eval_await(body));
    if (!r || !*r) {
      ADD_FAILURE() << "script failed: " << body;
      return nullptr;
    }
    return **r;
  }
  void start(std::size_t count, bool settings = false) {
    ASSERT_TRUE(pump_until([&] { return ready_ && w_->window().is_visible(); }));
    std::string sheets = "[";
    for (std::string_view s : ui::widgets::kStylesheets) {
      sheets += json(std::string(s)).dump() + ",";
    }
    sheets.back() = ']';
    eval("await Promise.all(" + sheets +
         ".map((h) => new Promise((r) => { const l = document.createElement('link'); "
         "l.rel = 'stylesheet'; l.href = h; l.onload = r; l.onerror = r; "
         "document.head.appendChild(l); })));");
    ui::widgets::handle_dark_mode_change(*w_->link(), true, model::UiSize::Normal);
    std::vector<model::Cue> cues(count);
    for (std::size_t i = 0; i < count; ++i) {
      cues[i].id = "c" + std::to_string(i);
      cues[i].name = "Cue " + std::to_string(i);
      cues[i].number = static_cast<std::uint32_t>(i + 1);
    }
    show_.cues.set(std::move(cues));
    std::vector<model::Output> outputs(count);
    for (std::size_t i = 0; i < count; ++i) {
      outputs[i].id = "o" + std::to_string(i);
      outputs[i].name = "Output " + std::to_string(i);
    }
    show_.outputs.set(std::move(outputs));
    root_ = renderer_.mount(
        w_->link(), show_list(ShowProps{&show_, items_, settings ? outputs_ : nullptr}), &window_);
    ASSERT_TRUE(pump_until([&] { return drawn_rows() > 0; }));
    drawn();
  }
  // The page's changes so far are on the screen: two animation frames have
  // passed and the window has drawn again.
  void drawn() {
    eval("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));");
    EXPECT_TRUE(testing::painted());
  }
  int drawn_rows() {
    const json n = eval("return document.querySelectorAll('.cue-list .cue-row-overlay').length;");
    return n.is_number() ? n.get<int>() : -1;
  }
  core::Rect rect(const std::string& selector) {
    const json r = eval("const r = document.querySelector(" + json(selector).dump() +
                        ").getBoundingClientRect(); return [r.x, r.y, r.width, r.height];");
    if (!r.is_array()) return {};
    return core::Rect{r[0], r[1], r[2], r[3]};
  }
  std::string at(double x, double y) {
    auto origin = w_->window().inner_position();
    EXPECT_TRUE(origin);
    if (!origin) return "0 0";
    return std::to_string(origin->x + static_cast<int>(std::lround(x))) + " " +
           std::to_string(origin->y + static_cast<int>(std::lround(y)));
  }
  std::string row_class(std::size_t i) {
    const json c = eval("return document.getElementById('c" + std::to_string(i) + "').className;");
    return c.is_string() ? c.get<std::string>() : "<none>";
  }

  std::unique_ptr<PageWindow> w_;
  bool ready_ = false;
  core::Renderer renderer_{testing::ui_context().get_executor()};
  core::Scope window_;
  std::shared_ptr<ui::widgets::TooltipStore> tooltip_ =
      std::make_shared<ui::widgets::TooltipStore>();
  Show show_;
  std::shared_ptr<rows::ItemsStore<model::Cue>> items_ =
      std::make_shared<rows::ItemsStore<model::Cue>>(
          [this]() -> const std::vector<model::Cue>& { return show_.cues.get(); });
  std::shared_ptr<rows::ItemsStore<model::Output>> outputs_ =
      std::make_shared<rows::ItemsStore<model::Output>>(
          [this]() -> const std::vector<model::Output>& { return show_.outputs.get(); });
  std::unique_ptr<core::Root> root_;
};

TEST_F(CueListPage, FiveThousandCuesScrolledKeepOnlyTheDrawnWindow) {
  start(5000);
  // The page's own measures: the row pitch and the scroll container's height.
  const json sizes = eval(
      "const l = document.getElementById('cue-list-scroll'); "
      "const r = document.getElementById('c0').getBoundingClientRect(); "
      "return [r.height, l.clientHeight, l.scrollHeight];");
  ASSERT_TRUE(sizes.is_array());
  const double pitch = rows::row_pitch(sizes[0].get<double>());
  const double viewport = sizes[1].get<double>();
  const std::size_t window = static_cast<std::size_t>(std::ceil(viewport / pitch)) +
                             2 * rows::margin_rows(pitch) + rows::kWindowStep;
  EXPECT_LE(drawn_rows(), static_cast<int>(window));
  // The spacers keep the whole list's height.
  EXPECT_NEAR(sizes[2].get<double>(), 5000 * pitch, 2 * pitch);

  for (double top : {2000.0, 60000.0, 200000.0}) {
    eval("document.getElementById('cue-list-scroll').scrollTop = " + std::to_string(top) + ";");
    const std::size_t first =
        rows::rendered_window(5000, rows::window_start_for(top, pitch), viewport, pitch).start;
    ASSERT_TRUE(pump_until([&] {
      return eval(
                 "const o = document.querySelector('.cue-list .cue-row-overlay'); "
                 "return o ? o.id : '';") == "cue-row-overlay-" + std::to_string(first);
    })) << top;
    EXPECT_LE(drawn_rows(), static_cast<int>(window)) << top;
    // The row under the top edge is in the page.
    const std::size_t under = static_cast<std::size_t>(top / pitch);
    EXPECT_EQ(eval("return !!document.getElementById('c" + std::to_string(under) + "');"), true)
        << top;
  }
  drawn();
  testing::screenshot("cue_list_scrolled");
}

TEST_F(CueListPage, ARealDragOfRowTwosHandleOntoRowFive) {
  start(40);
  const core::Rect handle = rect("#c2 button:nth-of-type(2)");
  const core::Rect target = rect("#c5");
  ASSERT_GT(handle.width, 0);
  run("xdotool mousemove " + at(handle.x + handle.width / 2, handle.y + handle.height / 2) +
      " mousedown 1");
  pump_for(150ms);
  // Down in small steps, as a hand would: each row is entered on the way.
  const double x = handle.x + handle.width / 2;
  for (double y = handle.y + handle.height / 2; y < target.y + target.height / 2; y += 8) {
    run("xdotool mousemove " + at(x, y));
    pump_for(30ms);
  }
  run("xdotool mousemove " + at(x, target.y + target.height / 2));
  ASSERT_TRUE(pump_until([&] { return row_class(5).find("shift-up") != std::string::npos; }))
      << row_class(5);
  for (std::size_t i : {3, 4}) {
    EXPECT_NE(row_class(i).find("shift-up"), std::string::npos) << i;
  }
  EXPECT_NE(row_class(2).find("dragging"), std::string::npos);
  EXPECT_EQ(row_class(7).find("selected"), std::string::npos) << "no selected look mid-drag";
  // The slide, and a frame of the page drawn after it.
  EXPECT_TRUE(pump_until([&] { return eval("return document.getAnimations().length;") == 0; }));
  drawn();
  testing::screenshot("cue_list_drag");

  run("xdotool mouseup 1");
  ASSERT_TRUE(pump_until([&] { return !show_.reports.empty(); }));
  EXPECT_EQ(show_.reports, (std::vector<std::string>{"moved 2 5"}));
  ASSERT_TRUE(pump_until([&] { return row_class(7).find("selected") != std::string::npos; }));
  EXPECT_EQ(show_.selected.peek(), 7u) << "the release's click selected nothing";
}

// Three files dragged from another window onto row 3 reach the owner once,
// in order; a drop on the list's edge, outside the list, and one on a
// settings list (which takes no files) leave the page as it was.
TEST_F(CueListPage, FilesDraggedInFromAnotherWindow) {
  struct Case {
    const char* what;
    bool settings;
    const char* onto;  // a row's id, or "" for the strip left of the list
    std::vector<std::string> reports;
  };
  const std::vector<std::string> uris = {"file:///tmp/show/Intro%20music.wav",
                                         "file:///tmp/show/b.flac", "file:///tmp/show/c.mp3"};
  const Case cases[] = {
      {"onto a row",
       false,
       "c3",
       {"dropped /tmp/show/Intro music.wav /tmp/show/b.flac /tmp/show/c.mp3"}},
      {"outside the list", false, "", {}},
      {"onto a settings list", true, "o3", {}},
  };
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The first case takes the window SetUp opened.
    if (!std::exchange(first, false)) open_window();
    show_.reports.clear();
    show_.selected.set(7);
    start(40, c.settings);
    const std::string onto = *c.onto ? std::string("#") + c.onto : std::string();
    const core::Rect target = onto.empty() ? core::Rect{0, 100, 10, 10} : rect(onto);
    const int drawn = drawn_rows();
    eval(
        "window.addEventListener('drop', () => { window.__drops = (window.__drops || 0) + 1; }, "
        "true);"
        "window.addEventListener('dragover', (e) => { window.__over = [e.clientX, e.clientY]; }, "
        "true);");
    auto origin = w_->window().inner_position();
    ASSERT_TRUE(origin);
    {
      const int x = static_cast<int>(target.x + target.width / 2);
      const int y = static_cast<int>(target.y + target.height / 2);
      testing::UriDragSource source(uris, origin->x + 950, origin->y + 40);
      source.drag_to(origin->x + x, origin->y + y, [&] {
        return eval("return window.__over;") == json::array({x, y});
      });
      // Whatever the page's drop sent has arrived before the answer to a
      // script run after it.
      ASSERT_TRUE(pump_until([&] { return eval("return window.__drops;") == 1; }))
          << "the drag ended in a drop on the page";
    }
    EXPECT_EQ(show_.reports, c.reports);
    EXPECT_EQ(eval("return location.href;"), "qv-app://app/");
    EXPECT_EQ(drawn_rows(), drawn);
    EXPECT_EQ(show_.selected.peek(), 7u);
  }
}

}  // namespace
}  // namespace qv::platform::shell
