// The timecode entry field's digit mask in real browsers: WebKitGTK under
// Xvfb driven by xdotool, and headless Chromium over the WebSocket
// transport driven by Playwright (tests/page/edit_steps.mjs). Both run the
// same steps on the real widget and must leave the same text, caret and
// count of input events. In WebKitGTK also: the owner's value never
// replaces what the user is typing.
#include <glib.h>
#include <gtk/gtk.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/shell/chromium_required.h"
#include "platform/shell/display.h"
#include "platform/shell/page_window.h"
#include "platform/shell/socket_page.h"
#include "ui/core/renderer.h"
#include "ui/widgets/timecode_input.h"

namespace qv::platform::shell {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::pump_for;
using testing::pump_until;
using testing::run;
namespace core = ui::core;
namespace tc_input = ui::widgets::timecode_input;
using model::Duration;
using model::FrameRate;

// The field's owner: its value, and what the field reported.
struct Owner {
  reactive::Signal<Duration> value{Duration::from_seconds(1)};
  std::vector<Duration> reported;
};

struct FieldProps {
  Owner* owner;
  bool operator==(const FieldProps&) const = default;
};
core::VNode render_field(const FieldProps& props) {
  Owner* o = props.owner;
  return core::el("div")
      .attr("style", "padding: 20px; display: flex; gap: 20px")
      .child(tc_input::timecode_input(tc_input::TimecodeInputProps{
          .value = o->value.get(),
          .rate = FrameRate::Fps25,
          .onchange = [o](Duration d) { o->reported.push_back(d); },
      }))
      .child(core::el("input").attr("id", "clip"));
}
const core::FunctionComponent<FieldProps> field{"timecode_field", render_field};

// One edit: the field's text and caret (or all of it selected) before it,
// what is done, and what it must leave.
struct Step {
  const char* value;
  int caret;
  bool select_all;
  const char* type;   // typed text
  const char* press;  // Playwright's key name
  const char* xkey;   // xdotool's
  const char* paste;  // pasted through the clipboard
  const char* after;
  int caret_after;
  int inputs;
};

// The field once its digit mask is on it.
constexpr std::string_view kMaskedField = "input.timecode-display[data-timecode-mask]";

const Step kSteps[] = {
    // A digit before a separator overwrites the first digit after it.
    {"00:00:00:00", 2, false, "5", nullptr, nullptr, nullptr, "00:50:00:00", 4, 1},
    // The caret then skips the separator that follows.
    {"12:34:56:78", 7, false, "9", nullptr, nullptr, nullptr, "12:34:59:78", 9, 1},
    // No digit after the caret: nothing.
    {"00:50:00:00", 11, false, "7", nullptr, nullptr, nullptr, "00:50:00:00", 11, 0},
    // Backspace zeroes the digit before the caret, over a separator.
    {"12:34:56:78", 3, false, nullptr, "Backspace", "BackSpace", nullptr, "10:34:56:78", 1, 1},
    {"12:34:56:78", 0, false, nullptr, "Backspace", "BackSpace", nullptr, "12:34:56:78", 0, 0},
    // Letters, forward delete, cut and paste are refused.
    {"12:34:56:78", 4, false, "a", nullptr, nullptr, nullptr, "12:34:56:78", 4, 0},
    {"12:34:56:78", 4, false, nullptr, "Delete", "Delete", nullptr, "12:34:56:78", 4, 0},
    {"12:34:56:78", 0, true, nullptr, "Delete", "Delete", nullptr, "12:34:56:78", 0, 0},
    {"12:34:56:78", 0, true, nullptr, "Control+X", "ctrl+x", nullptr, "12:34:56:78", 0, 0},
    {"12:34:56:78", 0, false, nullptr, nullptr, nullptr, "99", "12:34:56:78", 0, 0},
};

json step_result(const Step& s) {
  return json{{"value", s.after}, {"caret", s.caret_after}, {"inputs", s.inputs}};
}

json steps_file(const std::string& selector) {
  json steps = json::array();
  for (const Step& s : kSteps) {
    json step{{"value", s.value}, {"caret", s.caret}, {"select_all", s.select_all}};
    if (s.type) step["type"] = s.type;
    if (s.press) step["press"] = s.press;
    if (s.paste) step["paste"] = s.paste;
    steps.push_back(std::move(step));
  }
  return json{{"field", selector}, {"steps", steps}};
}

class TimecodeMaskWebKit : public ::testing::Test {
 protected:
  void SetUp() override {
    QV_REQUIRE_WINDOW_MANAGER();
    w_ = std::make_unique<PageWindow>(WindowOptions{.title = "Quorvelle - Timecode field",
                                                    .inner_size = {480, 120},
                                                    .min_size = {320, 100},
                                                    .position = PhysicalPoint{60, 60}});
    w_->link()->on_ready([this] {
      ready_ = true;
      w_->window().show();
    });
    w_->load();
    ASSERT_TRUE(pump_until([&] { return ready_ && w_->window().is_visible(); }));
    root_ = renderer_.mount(w_->link(), field(FieldProps{&owner_}));
    // The digit mask is installed when the page reports the field mounted,
    // a round trip after the field shows.
    ASSERT_TRUE(pump_until(
        [&] {
          return eval("return !!document.querySelector('" + std::string(kMaskedField) + "');") ==
                 true;
        },
        30s))
        << "the field's digit mask was never installed";
    run("timeout 30 xdotool search --name 'Quorvelle - Timecode field$' windowactivate --sync "
        "2>/dev/null");
    pump_for(200ms);
    id_ = eval("return document.querySelector('input.timecode-display').id;").get<std::string>();
    eval(
        "window.inputs = 0; document.addEventListener('input', (e) => { if (e.bubbles && "
        "e.target.id === " +
        json(id_).dump() + ") window.inputs++; });");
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
  std::string text() {
    const json v = eval("return document.getElementById(" + json(id_).dump() + ").value;");
    return v.is_string() ? v.get<std::string>() : "<none>";
  }
  json run_step(const Step& s) {
    if (s.paste) {
      // The X clipboard that WebKitGTK pastes from.
      gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), s.paste, -1);
      pump_for(100ms);
    }
    eval("const el = document.getElementById(" + json(id_).dump() +
         "); el.value = " + json(s.value).dump() + "; el.focus(); " +
         (s.select_all ? std::string("el.select();")
                       : "el.setSelectionRange(" + std::to_string(s.caret) + ", " +
                             std::to_string(s.caret) + ");") +
         " window.inputs = 0;");
    if (s.type) run(std::string("xdotool type --delay 60 ") + s.type);
    if (s.xkey) run(std::string("xdotool key ") + s.xkey);
    if (s.paste) run("xdotool key ctrl+v");
    pump_for(200ms);
    return eval("const el = document.getElementById(" + json(id_).dump() +
                "); return {value: el.value, caret: el.selectionStart, inputs: window.inputs};");
  }

  std::unique_ptr<PageWindow> w_;
  bool ready_ = false;
  core::Renderer renderer_{testing::ui_context().get_executor()};
  Owner owner_;
  std::unique_ptr<core::Root> root_;
  std::string id_;
};

TEST_F(TimecodeMaskWebKit, KeepsTheShapeOfTheTextAndReportsEachEdit) {
  ASSERT_TRUE(id_.starts_with("timecode-input-")) << id_;
  for (const Step& s : kSteps) {
    EXPECT_EQ(run_step(s), step_result(s)) << s.value << " at " << s.caret;
  }
  // The edits reached the owner, parsed at the field's rate.
  run_step(kSteps[0]);
  ASSERT_TRUE(pump_until([&] { return !owner_.reported.empty(); }));
  EXPECT_EQ(owner_.reported.back(), Duration::from_seconds(50 * 60));
  testing::screenshot("timecode_field");
}

TEST_F(TimecodeMaskWebKit, TheOwnersValueNeverReplacesTyping) {
  ASSERT_EQ(text(), "00:00:01:00");
  eval("const el = document.getElementById(" + json(id_).dump() +
       "); el.focus(); el.setSelectionRange(6, 6);");
  run("xdotool type --delay 60 42");
  ASSERT_TRUE(pump_until([&] { return text() == "00:00:42:00"; })) << text();
  ASSERT_TRUE(pump_until([&] { return owner_.reported.size() == 2; }));
  EXPECT_EQ(owner_.reported.back(), Duration::from_seconds(42));

  owner_.value.set(Duration::from_seconds(2));  // while focused
  pump_for(300ms);
  EXPECT_EQ(text(), "00:00:42:00");
  eval("document.getElementById(" + json(id_).dump() + ").blur();");
  pump_for(300ms);
  EXPECT_EQ(text(), "00:00:42:00");  // nothing new since
  owner_.value.set(Duration::from_seconds(3));
  ASSERT_TRUE(pump_until([&] { return text() == "00:00:03:00"; })) << text();
}

TEST(ChromiumTimecodeMask, KeepsTheShapeOfTheTextAndReportsEachEdit) {
  QV_REQUIRE(testing::chromium_unavailable());
  SocketPage page(testing::ui_context().get_executor());
  core::Renderer renderer(testing::ui_context().get_executor());
  Owner owner;
  std::unique_ptr<core::Root> root;
  page.link()->on_ready([&] { root = renderer.mount(page.link(), field(FieldProps{&owner})); });

  const auto dir =
      std::filesystem::temp_directory_path() / ("qv-mask-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string steps = (dir / "steps.json").string();
  const std::string out = (dir / "out.json").string();
  // The script waits for the masked field, not only for the field.
  std::ofstream(steps) << steps_file(std::string(kMaskedField)).dump();

  // Node runs beside the loop, which serves the page and the widget.
  std::string command = "node '" QV_SOURCE_DIR "/tests/page/edit_steps.mjs' '" + page.url() +
                        "' '" + steps + "' > '" + out + "'";
  std::vector<gchar*> argv = {const_cast<gchar*>("sh"), const_cast<gchar*>("-c"), command.data(),
                              nullptr};
  GPid pid = 0;
  std::optional<int> status;
  GError* error = nullptr;
  ASSERT_TRUE(g_spawn_async(nullptr, argv.data(), nullptr,
                            GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
                            nullptr, &pid, &error))
      << (error ? error->message : "");
  g_child_watch_add(
      pid,
      [](GPid p, gint s, gpointer self) {
        *static_cast<std::optional<int>*>(self) = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
        g_spawn_close_pid(p);
      },
      &status);
  ASSERT_TRUE(pump_until([&] { return status.has_value(); }, 120s));
  EXPECT_EQ(*status, 0);
  std::stringstream got;
  got << std::ifstream(out).rdbuf();
  std::filesystem::remove_all(dir);
  const json results = json::parse(got.str(), nullptr, false);
  ASSERT_TRUE(results.is_array()) << got.str();
  ASSERT_EQ(results.size(), std::size(kSteps));
  for (std::size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i], step_result(kSteps[i])) << kSteps[i].value << " at " << kSteps[i].caret;
  }
  ASSERT_FALSE(owner.reported.empty());
  EXPECT_EQ(owner.reported.front(), Duration::from_seconds(50 * 60));
}

}  // namespace
}  // namespace qv::platform::shell
