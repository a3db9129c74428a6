// The shared widgets in a real WebKitGTK window under Xvfb, with every
// stylesheet, driven by real pointer and key input from xdotool: buttons
// and the window tooltip, the text field's value sync, the slider's thumb
// test and drag, the stepper, and two key bridges in one page. Pictures of
// both themes at the three UI sizes are saved under <build>/screenshots for a
// person to look at.
#include <glib.h>
#include <gtk/gtk.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "model/ui_values.h"
#include "platform/shell/display.h"
#include "platform/shell/node_script.h"
#include "platform/shell/page_window.h"
#include "platform/shell/socket_page.h"
#include "ui/core/renderer.h"
#include "ui/rows/error_icon.h"
#include "ui/widgets/app_styles.h"
#include "ui/widgets/button.h"
#include "ui/widgets/clock_input.h"
#include "ui/widgets/icons.h"
#include "ui/widgets/password_input.h"
#include "ui/widgets/script_literal.h"
#include "ui/widgets/slider.h"
#include "ui/widgets/stepper.h"
#include "ui/widgets/text_input.h"
#include "ui/widgets/theme.h"
#include "ui/widgets/time_input.h"
#include "ui/widgets/tooltip.h"
#include "ui/widgets/window_events.h"

namespace qv::platform::shell {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::pump_for;
using testing::pump_until;
using testing::run;
namespace core = ui::core;
namespace widgets = ui::widgets;
namespace icons = ui::widgets::icons;

constexpr const char* kLongHint =
    "A hint long enough to wrap onto a second line, since it is wider than the tooltip may be";

struct Gallery {
  reactive::Signal<std::string> text{"Intro"};
  reactive::Signal<double> level{0.5};
  reactive::Signal<double> gain{2};
  std::vector<double> levels;
  std::vector<double> gains;
  int go_clicks = 0;
  int disabled_clicks = 0;
};

struct GalleryProps {
  Gallery* gallery;
  bool operator==(const GalleryProps&) const = default;
};

core::VNode render_gallery(const GalleryProps& props) {
  Gallery* g = props.gallery;
  auto buttons = core::el("div").attr("style", "display: flex; gap: 10px; width: 100%");
  buttons.append(
      widgets::default_button({.icon = icons::PLAY,
                               .text = "GO",
                               .hint = "Play the selected cue",
                               .onclick = [g](const core::PageEvent&) { ++g->go_clicks; }})
          .key("go"));
  buttons.append(widgets::default_button(
      {.button_type = widgets::ButtonType::Flat, .icon = icons::STOP, .hint = "Stop"}));
  buttons.append(
      widgets::default_button({.text = "Disabled",
                               .hint = "Never shown",
                               .disabled = true,
                               .onclick = [g](const core::PageEvent&) { ++g->disabled_clicks; }})
          .key("disabled"));
  buttons.append(widgets::default_button({.text = "Group", .dropdown = true}));
  buttons.append(widgets::default_button({.icon = icons::LOOPING, .toggled = true}));
  buttons.append(
      widgets::default_button({.button_type = widgets::ButtonType::Mini, .icon = icons::DELETE}));
  buttons.append(core::el("div").attr("class", "fill"));
  buttons.append(widgets::default_button({.icon = icons::SETTINGS, .hint = kLongHint}));

  // Status icons as a row draws them, one of each level.
  auto status = core::el("div").attr("id", "status").attr("class", "error-icons-row");
  status.append(ui::rows::error_icon(
      {icons::VOLUME_MISSING, model::ErrorIconLevel::error, "Audio file missing"}));
  status.append(ui::rows::error_icon(
      {icons::MARKER_MISSING, model::ErrorIconLevel::warning, "Marker not found"}));
  status.append(ui::rows::error_icon({icons::LOCK, model::ErrorIconLevel::info, "Cue is locked"}));
  status.append(ui::rows::error_icon({icons::ANALYZING, model::ErrorIconLevel::info, "Analysing"}));

  auto fields = core::el("div").attr("style", "display: flex; gap: 10px; align-items: center");
  fields.append(core::el("div")
                    .attr("style", "display: flex; flex: none; width: 250px")
                    .child(widgets::text_input({
                        .value = g->text.get(),
                        .oninput = [](const std::string&) {},
                        .class_name = "fill",
                        .onreturn = [g] { g->text.set("Normalised"); },
                    })));
  fields.append(
      core::el("div")
          .attr("style", "display: flex; flex: none; width: 200px")
          .child(widgets::time_input::time_input({.value = model::Duration(3723, 400'000'000)})));
  fields.append(widgets::clock_input::clock_input({.value = model::Duration::from_seconds(45000)}));

  auto levels = core::el("div").attr("style", "display: flex; gap: 10px; align-items: center");
  levels.append(
      core::el("div")
          .attr("id", "level")
          .attr("style", "width: 300px")
          .child(widgets::default_slider({.value = g->level.get(), .onchange = [g](double v) {
                                            g->levels.push_back(v);
                                            g->level.set(v);
                                          }})));
  levels.append(core::el("div")
                    .attr("style", "width: 300px")
                    .child(widgets::default_slider({.value = 0.9, .limit = 0.6})));
  auto steppers = core::el("div").attr("style", "display: flex; gap: 10px; align-items: center");
  steppers.append(core::el("div")
                      .attr("id", "gain")
                      .child(widgets::default_stepper(
                          {.value = g->gain.get(), .step = 0.5, .onchange = [g](double v) {
                             g->gains.push_back(v);
                             g->gain.set(v);
                           }})));
  steppers.append(core::el("div")
                      .attr("id", "off")
                      .child(widgets::default_stepper({.value = 1, .step = 1, .disabled = true})));

  return core::el("div")
      .attr("class", "vertical")
      .attr("style", "padding: 10px; gap: 14px; display: flex; flex-direction: column")
      .child(widgets::global_tooltip({}))
      .child(std::move(buttons))
      .child(core::el("div")
                 .attr("style", "position: relative; height: 36px; width: 140px")
                 .child(std::move(status)))
      .child(std::move(fields))
      .child(std::move(levels))
      .child(std::move(steppers));
}
const core::FunctionComponent<GalleryProps> gallery{"gallery", render_gallery};

class WidgetsPage : public ::testing::Test {
 protected:
  void SetUp() override {
    QV_REQUIRE_WINDOW_MANAGER();
    // GTK is set up by the check above.
    w_ = std::make_unique<PageWindow>(WindowOptions{.title = "Quorvelle - Widgets",
                                                    .inner_size = {760, 300},
                                                    .min_size = {320, 200},
                                                    .position = PhysicalPoint{40, 40}});
    window_.provide(tooltip_);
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

  template <class T>
  std::optional<T> await(runtime::Task<T> task) {
    auto result = testing::await_task(std::move(task));
    EXPECT_TRUE(result.has_value());
    return result;
  }
  json eval(const std::string& body) {
    auto r = await(w_->link()->eval_await(body));
    if (!r || !*r) {
      ADD_FAILURE() << "script failed: " << body;
      return nullptr;
    }
    return **r;
  }
  void start(bool dark) {
    ASSERT_TRUE(pump_until([&] { return ready_ && w_->window().is_visible(); }));
    std::string sheets = "[";
    for (std::string_view s : widgets::kStylesheets) sheets += json(std::string(s)).dump() + ",";
    sheets.back() = ']';
    eval("await Promise.all(" + sheets +
         ".map((h) => new Promise((r) => { const l = document.createElement('link'); "
         "l.rel = 'stylesheet'; l.href = h; l.onload = r; l.onerror = r; "
         "document.head.appendChild(l); })));");
    widgets::handle_dark_mode_change(*w_->link(), dark, model::UiSize::Normal);
    root_ = renderer_.mount(w_->link(), gallery(GalleryProps{&g_}), &window_);
    drawn();
  }
  // The page's changes so far are on the screen: two animation frames have
  // passed and the window has drawn again.
  void drawn() {
    eval("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));");
    EXPECT_TRUE(testing::painted());
  }
  // The tooltip has faded in, and is drawn.
  void tooltip_shown() {
    EXPECT_TRUE(pump_until([&] {
      return eval("return document.querySelector('.tooltip').getAnimations().length;") == 0;
    }));
    drawn();
  }
  // The viewport rectangle of the first element matching `selector`.
  core::Rect rect(const std::string& selector) {
    const json r = eval("const r = document.querySelector(" + json(selector).dump() +
                        ").getBoundingClientRect(); return [r.x, r.y, r.width, r.height];");
    if (!r.is_array()) return {};
    return core::Rect{r[0], r[1], r[2], r[3]};
  }
  // Screen coordinates of a point of the page.
  std::string at(double x, double y) {
    auto origin = w_->window().inner_position();
    EXPECT_TRUE(origin);
    if (!origin) return "0 0";
    return std::to_string(origin->x + static_cast<int>(std::lround(x))) + " " +
           std::to_string(origin->y + static_cast<int>(std::lround(y)));
  }
  std::string centre(const std::string& selector) {
    const core::Rect r = rect(selector);
    return at(r.x + r.width / 2, r.y + r.height / 2);
  }
  bool tooltip_placed(const std::string& text) {
    const TooltipShown& s = shown();
    return s.visible && s.text == text && s.style.find("calc(") != std::string::npos;
  }
  struct TooltipShown {
    bool visible = false;
    std::string text;
    std::string style;
  };
  const TooltipShown& shown() {
    const json t = eval(
        "const t = document.querySelector('.tooltip'); return [getComputedStyle(t).opacity, "
        "t.textContent, t.getAttribute('style')];");
    last_ = TooltipShown{t.is_array() && t[0] == "1", t.is_array() ? t[1].get<std::string>() : "",
                         t.is_array() ? t[2].get<std::string>() : ""};
    return last_;
  }
  std::string field_value(const std::string& selector) {
    const json v = eval("return document.querySelector(" + json(selector).dump() + ").value;");
    return v.is_string() ? v.get<std::string>() : "<none>";
  }

  std::unique_ptr<PageWindow> w_;
  bool ready_ = false;
  core::Renderer renderer_{testing::ui_context().get_executor()};
  core::Scope window_;
  std::shared_ptr<widgets::TooltipStore> tooltip_ = std::make_shared<widgets::TooltipStore>();
  Gallery g_;
  std::unique_ptr<core::Root> root_;
  TooltipShown last_;
};

TEST_F(WidgetsPage, ButtonsAndTheTooltipWithRealPointer) {
  start(/*dark=*/true);

  // A hint shows below its button, centred on it.
  run("xdotool mousemove " + centre(".button:first-child"));
  ASSERT_TRUE(pump_until([&] { return tooltip_placed("Play the selected cue"); })) << last_.style;
  tooltip_shown();
  const core::Rect go = rect(".button:first-child");
  const core::Rect tip = rect(".tooltip");
  EXPECT_GE(tip.y, go.y + go.height);
  EXPECT_NEAR(tip.x + tip.width / 2, std::max(go.x + go.width / 2, 10 + tip.width / 2), 1);
  testing::screenshot("widgets_dark");

  // A disabled button takes no pointer: no click and no hint; leaving GO hid
  // the tooltip.
  run("xdotool mousemove " + centre(".button[disabled]") + " click 1");
  pump_for(400ms);
  EXPECT_EQ(g_.disabled_clicks, 0);
  EXPECT_FALSE(shown().visible);
  EXPECT_FALSE(tooltip_->state.peek().visible);

  // A long hint wraps, its width fits the widest line, and at the right edge
  // the tooltip stays --padding (10 px) inside the viewport.
  run("xdotool mousemove " + centre(".fill + .button"));
  ASSERT_TRUE(pump_until([&] { return tooltip_placed(kLongHint); })) << last_.style;
  tooltip_shown();
  const json fit = eval(
      "const t = document.querySelector('.tooltip'); const r = document.createRange(); "
      "r.selectNodeContents(t); const b = t.getBoundingClientRect(); "
      "return [t.style.width, Math.ceil(r.getBoundingClientRect().width), b.right, b.height, "
      "window.innerWidth, parseFloat(getComputedStyle(t).lineHeight) || 20];");
  ASSERT_TRUE(fit.is_array());
  EXPECT_EQ(fit[0], std::to_string(fit[1].get<int>()) + "px");
  EXPECT_LE(fit[1].get<int>(), 320);
  EXPECT_GT(fit[3].get<double>(), 1.5 * fit[5].get<double>()) << "wrapped onto two lines";
  EXPECT_LE(fit[2].get<double>(), fit[4].get<double>() - 10 + 0.5);
  EXPECT_GT(fit[2].get<double>(), fit[4].get<double>() - 10 - 2) << "pressed to the edge";

  // A real click reaches the button.
  run("xdotool mousemove " + centre(".button:first-child") + " click 1");
  ASSERT_TRUE(pump_until([&] { return g_.go_clicks == 1; }));

  widgets::handle_dark_mode_change(*w_->link(), false, model::UiSize::Normal);
  run("xdotool mousemove " + centre(".fill + .button"));
  ASSERT_TRUE(pump_until([&] { return tooltip_placed(kLongHint); }));
  tooltip_shown();
  testing::screenshot("widgets_light");
}

// Both themes at the three sizes: the buttons take the size's element
// height and the status icons their size's icon box; a picture of each.
TEST_F(WidgetsPage, ButtonsAndStatusIconsInBothThemesAtEverySize) {
  start(/*dark=*/true);
  struct Case {
    bool dark;
    model::UiSize size;
    const char* shot;
  };
  const Case cases[] = {
      {true, model::UiSize::Normal, "widgets_dark_normal"},
      {true, model::UiSize::Small, "widgets_dark_small"},
      {true, model::UiSize::Tiny, "widgets_dark_tiny"},
      {false, model::UiSize::Normal, "widgets_light_normal"},
      {false, model::UiSize::Small, "widgets_light_small"},
      {false, model::UiSize::Tiny, "widgets_light_tiny"},
  };
  std::vector<double> heights;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shot);
    widgets::handle_dark_mode_change(*w_->link(), c.dark, c.size);
    const json got = eval(
        "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));"
        "const style = getComputedStyle(document.body);"
        "const icon = document.querySelector('#status .icon-error').getBoundingClientRect();"
        "return [document.body.className, style.getPropertyValue('--element-height').trim(),"
        " document.querySelector('.button').getBoundingClientRect().height, icon.width,"
        " icon.height, style.backgroundColor];");
    ASSERT_TRUE(got.is_array() && got.size() == 6) << got;
    EXPECT_EQ(got[0], widgets::body_class(c.dark, c.size));
    EXPECT_EQ(std::stod(got[1].get<std::string>()), got[2].get<double>())
        << "a button is one element high";
    EXPECT_GT(got[3].get<double>(), 0);
    EXPECT_EQ(got[3], got[4]) << "icons are square";
    heights.push_back(got[2].get<double>());
    EXPECT_TRUE(testing::painted());  // the view draws the page's new frame
    testing::screenshot(c.shot);
  }
  // Normal > Small > Tiny, the same in both themes.
  EXPECT_GT(heights[0], heights[1]);
  EXPECT_GT(heights[1], heights[2]);
  EXPECT_EQ(std::vector<double>(heights.begin(), heights.begin() + 3),
            std::vector<double>(heights.begin() + 3, heights.end()));
}

// Two key bridges in one page, as a window root and its row list install
// them: both get each key; after one is removed (twice) the other goes on
// alone; and bringing the window back to the front sends the other the
// eight modifier keyups, in order.
TEST_F(WidgetsPage, TwoKeyBridgesAndTheKeyupsOfAnActivation) {
  start(/*dark=*/true);
  std::vector<json> a, b;
  const auto ui = testing::ui_context().get_executor();
  const widgets::WindowEvents first =
      widgets::install_window_events(w_->link(), ui, [&](const json& m) { a.push_back(m); });
  const widgets::WindowEvents second =
      widgets::install_window_events(w_->link(), ui, [&](const json& m) { b.push_back(m); });
  auto codes = [](const std::vector<json>& got, const char* type) {
    std::vector<std::string> out;
    for (const json& m : got) {
      if (m.value("type", "") == type) out.push_back(m.value("code", ""));
    }
    return out;
  };
  auto names_of = [&](const std::string& key) {
    return eval("return Object.keys(window).filter((n) => n.includes(" + json(key).dump() +
                ")).length;");
  };
  const std::string xid = std::to_string(testing::xid(GTK_WIDGET(w_->window().native())));
  run("timeout 30 xdotool windowactivate --sync " + xid);
  pump_for(300ms);

  run("xdotool key a");
  ASSERT_TRUE(pump_until([&] {
    return codes(a, "keydown") == std::vector<std::string>{"KeyA"} &&
           codes(b, "keydown") == std::vector<std::string>{"KeyA"};
  })) << json(a).dump()
      << json(b).dump();
  const json installed = names_of(first.key);
  EXPECT_GT(installed.get<int>(), 0);

  widgets::remove_window_events(first);
  widgets::remove_window_events(first);
  EXPECT_EQ(names_of(first.key), 0);
  EXPECT_EQ(names_of(second.key), installed);
  a.clear();
  run("xdotool key b");
  ASSERT_TRUE(pump_until([&] { return codes(b, "keydown").size() == 2; }));
  EXPECT_EQ(codes(b, "keydown"), (std::vector<std::string>{"KeyA", "KeyB"}));

  // Another window takes the focus, then this one is brought back.
  GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(other), "Other");
  gtk_window_move(GTK_WINDOW(other), 900, 600);
  gtk_widget_show_all(other);
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_window(other) != nullptr; }));
  pump_for(200ms);
  run("timeout 30 xdotool windowactivate --sync " + std::to_string(testing::xid(other)));
  ASSERT_TRUE(pump_until([&] { return gtk_window_is_active(GTK_WINDOW(other)); }));
  // The web process learns of the focus after the window does: brought back
  // before it has, it sees no change and gives no focus event at all.
  ASSERT_TRUE(pump_until([&] { return eval("return document.hasFocus();") == json(false); }, 30s));
  b.clear();
  // Brought back until the window manager has given it the focus: on a
  // busy machine one activation was seen to leave it without.
  for (int attempt = 0; attempt < 3 && !w_->window().is_active(); ++attempt) {
    run("timeout 30 xdotool windowactivate --sync " + xid);
    pump_until([&] { return w_->window().is_active(); }, 3s);
  }
  ASSERT_TRUE(w_->window().is_active());
  const std::vector<std::string> modifiers = {"MetaLeft",     "MetaRight", "ControlLeft",
                                              "ControlRight", "ShiftLeft", "ShiftRight",
                                              "AltLeft",      "AltRight"};
  // The keyups come through the web process, which three test runs at once
  // on two cores kept past 10 s.
  EXPECT_TRUE(pump_until([&] { return codes(b, "keyup").size() >= modifiers.size(); }, 30s))
      << json(b).dump();
  // The page may see the window's focus more than once as it comes back
  // (window and view); each time sends the whole run.
  pump_for(500ms);
  const std::vector<std::string> keyups = codes(b, "keyup");
  ASSERT_FALSE(keyups.empty());
  EXPECT_EQ(keyups.size() % modifiers.size(), 0u) << json(keyups).dump();
  for (std::size_t at = 0; at + modifiers.size() <= keyups.size(); at += modifiers.size()) {
    EXPECT_EQ(std::vector<std::string>(keyups.begin() + static_cast<std::ptrdiff_t>(at),
                                       keyups.begin() + static_cast<std::ptrdiff_t>(at) +
                                           static_cast<std::ptrdiff_t>(modifiers.size())),
              modifiers);
  }
  EXPECT_TRUE(a.empty()) << json(a).dump();
  gtk_widget_destroy(other);
  widgets::remove_window_events(second);
}

TEST_F(WidgetsPage, TheTextFieldKeepsTypingAndTakesValuesVerbatim) {
  start(/*dark=*/false);
  const std::string field = "input[id^='text-input-']";
  run("xdotool mousemove " + centre(field) + " click 1");
  ASSERT_TRUE(pump_until([&] {
    return eval("return document.activeElement.id;").get<std::string>().starts_with("text-input-");
  }));
  // Focused: a new value waits until the field is left.
  g_.text.set("Changed elsewhere");
  pump_for(300ms);
  EXPECT_EQ(field_value(field), "Intro");
  run("xdotool key Tab");
  ASSERT_TRUE(pump_until([&] { return field_value(field) == "Changed elsewhere"; }));

  // Enter with a value the owner changes shows it in the focused field.
  run("xdotool mousemove " + centre(field) + " click 1");
  run("xdotool type x");
  run("xdotool key Return");
  ASSERT_TRUE(pump_until([&] { return field_value(field) == "Normalised"; }));
  EXPECT_TRUE(eval("return document.activeElement.id;").get<std::string>().starts_with("text-"));

  // Quotes, backslashes and U+2028 arrive as they are; the field itself
  // drops line breaks, as every text input does.
  run("xdotool key Tab");
  const std::string tricky = "a\"b\\c\nd\u2028e'</script>";
  g_.text.set(tricky);
  ASSERT_TRUE(pump_until([&] { return field_value(field) == "a\"b\\cd\u2028e'</script>"; }))
      << field_value(field);
  EXPECT_EQ(eval("return " + widgets::script_literal(tricky) + ";"), tricky);

  // The time and clock fields show their values.
  EXPECT_EQ(field_value("input[placeholder='HH:MM:SS.FF']"), "1:02:03.4");
  EXPECT_EQ(field_value("input[placeholder='HH:MM']"), "12:30");
  drawn();
  testing::screenshot("widgets_fields");
}

TEST_F(WidgetsPage, TheSliderMovesOnlyFromItsThumbAndDragsWithoutJitter) {
  start(/*dark=*/true);
  ASSERT_TRUE(pump_until(
      [&] { return eval("return document.querySelector('#level input').dataset.width;") != "0"; }));
  const core::Rect track = rect("#level input");
  const double thumb = track.x + (track.width - 22) * 0.5 + 11;
  const double y = track.y + track.height / 2;

  // 15 px beside the thumb: nothing moves.
  run("xdotool mousemove " + at(thumb + 15, y) + " click 1");
  pump_for(400ms);
  EXPECT_TRUE(g_.levels.empty());
  EXPECT_EQ(field_value("#level input"), "0.5");

  // A fast drag from the thumb: every reported value at or past the one
  // before, up to the end.
  std::string drag = "xdotool mousemove " + at(thumb, y) + " mousedown 1";
  for (int step = 1; step <= 20; ++step) {
    drag += " mousemove " + at(thumb + step * 8, y) + " sleep 0.01";
  }
  drag += " mousemove " + at(track.x + track.width + 40, y) + " sleep 0.05 mouseup 1";
  run(drag);
  // Past the end, then released: what the drag sent arrived before the
  // answer that shows the release.
  ASSERT_TRUE(pump_until([&] {
    return !g_.levels.empty() && g_.levels.back() == 1.0 &&
           eval("return document.querySelector('#level input').className;") == "slider ";
  })) << ::testing::PrintToString(g_.levels);
  EXPECT_TRUE(std::is_sorted(g_.levels.begin(), g_.levels.end()))
      << ::testing::PrintToString(g_.levels);
  EXPECT_DOUBLE_EQ(g_.levels.back(), 1.0);
  EXPECT_EQ(field_value("#level input"), "1");
  EXPECT_EQ(eval("return document.querySelector('#level input').className;"), "slider ");

  // The limited slider: filled to its cap, its value the owner's.
  EXPECT_EQ(eval("return document.querySelectorAll('input.slider')[1].getAttribute('style');"),
            "--slider-fill: 60.0%");
  EXPECT_EQ(eval("return document.querySelectorAll('input.slider')[1].value;"), "0.9");

  // The stepper: plus reports one step up; the disabled one is empty.
  run("xdotool mousemove " + centre("#gain .stepper-button-right .button") + " click 1");
  ASSERT_TRUE(pump_until([&] { return g_.gains.size() == 1; }));
  EXPECT_EQ(g_.gains[0], 2.5);
  ASSERT_TRUE(pump_until([&] { return field_value("#gain input") == "2.5"; }));
  EXPECT_EQ(field_value("#off input"), "");
  EXPECT_EQ(eval("return getComputedStyle(document.querySelector('#off .stepper-wrapper'))"
                 ".opacity;"),
            "0.4");
  drawn();
  testing::screenshot("widgets_levels");
}

using testing::NodeScript;

std::optional<std::string> touch_browser_missing() {
  if (!std::filesystem::exists("/usr/bin/chromium")) return "no /usr/bin/chromium";
  if (!std::filesystem::exists(QV_SOURCE_DIR "/tests/page/node_modules/playwright-core")) {
    return "playwright-core is not installed (npm --prefix tests/page ci)";
  }
  return std::nullopt;
}

struct TouchOwnerProps {
  reactive::Signal<double>* level;
  std::vector<double>* reported;
  bool operator==(const TouchOwnerProps&) const = default;
};

core::VNode render_touch_owner(const TouchOwnerProps& p) {
  return core::el("div")
      .attr("style", "padding: 60px 100px; height: 1200px")
      .child(core::el("div")
                 .attr("style", "width: 300px")
                 .child(widgets::default_slider(
                     {.value = p.level->get(), .limit = 0.9, .onchange = [p](double v) {
                        p.reported->push_back(v);
                        p.level->set(v);
                      }})));
}
const core::FunctionComponent<TouchOwnerProps> touch_owner{"touch_owner", render_touch_owner};

TEST(ChromiumSlider, ATouchNearTheThumbDragsWithItsOffsetAndOneFarAwayScrolls) {
  QV_REQUIRE(touch_browser_missing());
  SocketPage page(testing::ui_context().get_executor());
  bool ready = false;
  page.link()->on_ready([&] { ready = true; });
  std::random_device rd;
  const auto report =
      std::filesystem::temp_directory_path() / ("qv_slider_touch_" + std::to_string(rd()));
  NodeScript node("touch.mjs", page.url(),
                  {testing::screenshot_path("chromium_slider_touch").string()}, report);
  ASSERT_TRUE(pump_until([&] { return ready || node.status.has_value(); }, 60s));
  ASSERT_TRUE(ready) << "node ended with " << node.status.value_or(-2);

  std::string sheets = "[";
  for (std::string_view s : widgets::kStylesheets) sheets += json(std::string(s)).dump() + ",";
  sheets.back() = ']';
  (void)testing::await_task(page.link()->eval_await(
      "await Promise.all(" + sheets +
      ".map((h) => new Promise((r) => { const l = document.createElement('link'); "
      "l.rel = 'stylesheet'; l.href = h; l.onload = r; l.onerror = r; "
      "document.head.appendChild(l); })));"));
  widgets::handle_dark_mode_change(*page.link(), true, model::UiSize::Normal);
  core::Renderer renderer{testing::ui_context().get_executor()};
  reactive::Signal<double> level{0.5};
  std::vector<double> reported;
  auto root = renderer.mount(page.link(), touch_owner(TouchOwnerProps{&level, &reported}));
  ASSERT_TRUE(pump_until([&] { return node.status.has_value(); }, 90s));
  root.reset();
  std::ifstream in(report);
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  std::filesystem::remove(report);
  ASSERT_EQ(*node.status, 0) << text;
  const json r = json::parse(text, nullptr, false);
  ASSERT_TRUE(r.is_object()) << text;

  // Grabbed 20 px off: moving 40 px further moves the thumb 40 of the 278
  // usable pixels (not 60: it does not jump to the finger), and past the
  // ends it stops at the limit and at min; the page did not scroll
  // meanwhile.
  EXPECT_TRUE(r["first"].get<bool>());
  EXPECT_EQ(r["firstMoves"], json::array({true, true, true}));
  ASSERT_EQ(reported.size(), 3u) << ::testing::PrintToString(reported);
  EXPECT_NEAR(reported[0], 0.5 + 40.0 / 278, 1e-9);
  EXPECT_EQ(reported[1], 0.9);
  EXPECT_EQ(reported[2], 0.0);
  // 40 px away: no drag, nothing reported, the move left to the page.
  EXPECT_FALSE(r["second"].get<bool>());
  EXPECT_EQ(r["secondMoves"], json::array({false}));
}

// A password field whose owner keeps each typed text, as the settings do.
struct SecretOwnerProps {
  reactive::Signal<std::string>* text;
  bool operator==(const SecretOwnerProps&) const = default;
};

core::VNode render_secret_owner(const SecretOwnerProps& p) {
  return core::el("div")
      .attr("style", "padding: 40px; width: 400px")
      .child(widgets::password_input(
          {.value = p.text->get(), .oninput = [p](const std::string& t) { p.text->set(t); }}));
}
const core::FunctionComponent<SecretOwnerProps> secret_owner{"secret_owner", render_secret_owner};

// Typed with real keys in Chromium, a password stays masked, reaches its
// owner key by key, and no frame from the application carries it back to
// the page, neither while typing nor when the field is left.
TEST(ChromiumPassword, StaysMaskedAndIsNeverSentBackToThePage) {
  QV_REQUIRE(touch_browser_missing());
  SocketPage page(testing::ui_context().get_executor());
  bool ready = false;
  page.link()->on_ready([&] { ready = true; });
  std::random_device rd;
  const auto report =
      std::filesystem::temp_directory_path() / ("qv_password_" + std::to_string(rd()));
  const std::string secret = "Zq7-stage-door";
  NodeScript node("password_fields.mjs", page.url(),
                  {secret, testing::screenshot_path("chromium_password").string()}, report);
  ASSERT_TRUE(pump_until([&] { return ready || node.status.has_value(); }, 60s));
  ASSERT_TRUE(ready) << "node ended with " << node.status.value_or(-2);
  core::Renderer renderer{testing::ui_context().get_executor()};
  reactive::Signal<std::string> text{std::string()};
  auto root = renderer.mount(page.link(), secret_owner(SecretOwnerProps{&text}));
  ASSERT_TRUE(pump_until([&] { return node.status.has_value(); }, 90s));
  // The keys reach the owner in the application's own time, on a loaded
  // machine after the browser has gone; checked below.
  pump_until([&] { return text.peek() == secret; }, 10s);
  root.reset();
  std::ifstream in(report);
  const std::string out{std::istreambuf_iterator<char>(in), {}};
  std::filesystem::remove(report);
  ASSERT_EQ(*node.status, 0) << out;
  const json r = json::parse(out, nullptr, false);
  ASSERT_TRUE(r.is_object()) << out;
  EXPECT_EQ(r["fields"], 1);
  EXPECT_EQ(r["typed"], secret);
  EXPECT_EQ(r["type_after"], "password");
  EXPECT_EQ(text.peek(), secret);
  EXPECT_GT(r["frames"].get<int>(), 0) << "no frame was seen at all";
  EXPECT_EQ(r["echoes"], 0) << r.dump();
}

}  // namespace
}  // namespace qv::platform::shell
