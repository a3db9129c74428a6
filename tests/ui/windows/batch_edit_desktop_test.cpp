// The batch edit window in a real WebKitGTK window under Xvfb and openbox,
// opened by its opener while a stand-in main window has the focus: it shows
// without taking the focus away, and a person's clicks (xdotool) on two
// cues, "Loop cue" and Apply make both cues loop and close the window.
#include <gtk/gtk.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/shell/display.h"
#include "platform/shell/window.h"
#include "state/global_store.h"
#include "ui/core/renderer.h"
#include "ui/windows/shell_windows.h"
#include "ui/windows/window_openers.h"

namespace qv::ui::windows {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace display = platform::shell::testing;

class BatchServer final : public state::RemoteServer {
 public:
  void serve(runtime::CancelToken, state::ServerLinks) override {}
};

// Named first: g++ 12 destroys temporaries inside a co_await expression twice.
runtime::Task<bool> open_batch(std::shared_ptr<WindowHost> host) {
  WindowContext context{std::move(host), {}};
  auto opening = open_batch_edit(context);
  co_await std::move(opening);
  co_return true;
}

std::string first_line(std::string text) {
  text = text.substr(0, text.find('\n'));
  return text;
}

class BatchEditPage : public ::testing::Test {
 protected:
  void SetUp() override {
    QV_REQUIRE_WINDOW_MANAGER();
    state::SettingsPlace place{[] {
                                 project::Settings s;
                                 s.dark_mode = true;
                                 return s;
                               },
                               [](const project::Settings&) {}};
    store_ = state::GlobalStore::create(std::make_shared<BatchServer>(), std::move(place));
    store_->project.update([](model::Project& p) {
      for (const char* name : {"Intro", "Song", "Outro"}) {
        model::Cue c;
        c.id = std::string("c-") + name;
        c.name = name;
        c.number = static_cast<std::uint32_t>(p.cues.size() + 1);
        p.cues.push_back(std::move(c));
      }
    });
    host_ = std::make_shared<WindowHost>(store_, display::ui_context().get_executor(), backend_,
                                         program_window_contents(nullptr));
    main_ = std::make_unique<platform::shell::Window>(
        platform::shell::WindowOptions{.title = "Quorvelle - main",
                                       .inner_size = {600, 400},
                                       .min_size = {600, 400},
                                       .position = platform::shell::PhysicalPoint{40, 40}});
    main_->present();
    ASSERT_TRUE(display::pump_until([&] { return main_->is_active(); }));
  }
  void TearDown() override {
    if (auto open = host_ ? host_->in_slot(WindowSlot::batch_edit_window) : nullptr) open->close();
    display::pump_for(200ms);
    main_.reset();
  }

  std::string batch_id() {
    return first_line(display::run("xdotool search --name '^Quorvelle - Batch Edit Cues$'"));
  }
  json eval(const std::string& body) {
    platform::shell::WebPage* page = backend_.active_page();
    if (page == nullptr) return nullptr;
    std::optional<std::string> answer;
    bool done = false;
    // A plain script: the body runs as a function so that it can return.
    page->evaluate("(() => {" + body + "})()", [&](auto result) {
      if (result) answer = *result;
      done = true;
    });
    if (!display::pump_until([&] { return done; }) || !answer) return nullptr;
    return json::parse(*answer, nullptr, false);
  }
  // A click with the pointer on the centre of the element that `find` (a
  // script expression) gives, scrolled into view first.
  void click_on(const std::string& find) {
    const json at =
        eval("const e = " + find +
             "; if (!e) return null; e.scrollIntoView({block: 'center'});"
             " const r = e.getBoundingClientRect();"
             " return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];");
    ASSERT_TRUE(at.is_array()) << find << ": " << at.dump();
    display::run("xdotool mousemove --window " + batch_id() + " " +
                 std::to_string(at[0].get<int>()) + " " + std::to_string(at[1].get<int>()) +
                 " click 1");
    display::pump_for(250ms);
  }
  // The button that reads `text`.
  static std::string button(const std::string& text) {
    return "[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === " +
           json(text).dump() + ")";
  }
  // The last button of the form row labelled `label`.
  static std::string row_button(const std::string& label) {
    return "[...document.querySelectorAll('.import-row')].filter((r) => [...r.querySelectorAll("
           "'.label')].some((l) => l.textContent === " +
           json(label).dump() + ")).map((r) => [...r.querySelectorAll('button')].pop())[0]";
  }

  std::shared_ptr<state::GlobalStore> store_;
  core::Renderer renderer_{display::ui_context().get_executor()};
  ShellWindowBackend backend_{renderer_};
  std::shared_ptr<WindowHost> host_;
  std::unique_ptr<platform::shell::Window> main_;
};

TEST_F(BatchEditPage, OpensWithoutTheFocusAndAppliesWhatIsClicked) {
  ASSERT_TRUE(display::await_task(open_batch(host_)));
  auto window = host_->in_slot(WindowSlot::batch_edit_window);
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(display::pump_until([&] { return window->is_visible(); }));
  // Shown once styled, and the window the operator works in keeps the keys.
  display::pump_for(600ms);
  EXPECT_TRUE(main_->is_active());
  EXPECT_EQ(first_line(display::run("xdotool getactivewindow")),
            std::to_string(display::xid(GTK_WIDGET(main_->native()))));
  display::screenshot("batch_edit_window");

  display::run("xdotool windowactivate --sync " + batch_id());
  ASSERT_TRUE(display::pump_until([&] { return backend_.active_page() != nullptr; }));
  click_on(button("1 Intro"));
  click_on(button("3 Outro"));
  click_on(row_button("Loop cue"));
  EXPECT_EQ(eval("return " + row_button("Loop cue") + ".textContent.trim();"), "On");
  click_on(button("Apply to 2 cues"));
  ASSERT_TRUE(display::pump_until([&] { return batch_id().empty(); }));
  const auto& cues = store_->project.peek().cues;
  EXPECT_TRUE(cues[0].loop);
  EXPECT_FALSE(cues[1].loop);
  EXPECT_TRUE(cues[2].loop);
}

}  // namespace
}  // namespace qv::ui::windows
