// The batch edit window in a real WebKitGTK window under Xvfb and openbox,
// opened by its opener while a stand-in main window has the focus: it shows
// without taking the focus away, and a person's clicks (xdotool) on two
// cues, "Loop cue" and Apply make both cues loop and close the window.
#include <gtk/gtk.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/shell/display.h"
#include "ui/windows/desktop_window_fixture.h"
#include "ui/windows/window_openers.h"

namespace qv::ui::windows {
namespace {

using namespace std::chrono_literals;
namespace display = platform::shell::testing;

// Named first: g++ 12 destroys temporaries inside a co_await expression twice.
runtime::Task<bool> open_batch(std::shared_ptr<WindowHost> host) {
  WindowContext context{std::move(host), {}};
  auto opening = open_batch_edit(context);
  co_await std::move(opening);
  co_return true;
}

class BatchEditPage : public window_tests::DesktopWindows<> {
 protected:
  void SetUp() override {
    QV_REQUIRE_WINDOW_MANAGER();
    make_host(program_window_contents(nullptr), window_tests::settings_with_dark_mode(true));
    store_->project.update([](model::Project& p) {
      for (const char* name : {"Intro", "Song", "Outro"}) {
        model::Cue c;
        c.id = std::string("c-") + name;
        c.name = name;
        c.number = static_cast<std::uint32_t>(p.cues.size() + 1);
        p.cues.push_back(std::move(c));
      }
    });
    ASSERT_TRUE(present_main_window());
  }
  void TearDown() override { close_windows(WindowSlot::batch_edit_window); }

  std::string batch_id() {
    return first_line(display::run("xdotool search --name '^Quorvelle - Batch Edit Cues$'"));
  }
  void click_on(const std::string& find) { DesktopWindows::click_on(batch_id(), find); }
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

  display::run("timeout 30 xdotool windowactivate --sync " + batch_id());
  ASSERT_TRUE(display::pump_until([&] { return backend_.active_page() != nullptr; }));
  click_until(batch_id(), button("1 Intro"), "return !!(" + button("Apply to 1 cue") + ");");
  click_until(batch_id(), button("3 Outro"), "return !!(" + button("Apply to 2 cues") + ");");
  click_until(batch_id(), row_button("Loop cue"),
              "return " + row_button("Loop cue") + ".textContent.trim() === 'On';");
  click_on(button("Apply to 2 cues"));
  ASSERT_TRUE(display::pump_until([&] { return batch_id().empty(); }));
  const auto& cues = store_->project.peek().cues;
  EXPECT_TRUE(cues[0].loop);
  EXPECT_FALSE(cues[1].loop);
  EXPECT_TRUE(cues[2].loop);
}

}  // namespace
}  // namespace qv::ui::windows
