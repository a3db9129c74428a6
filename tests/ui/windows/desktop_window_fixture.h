// What the window tests in a real WebKit window share: a store with
// in-memory settings and no remote server, the display's renderer and the
// shell's window backend, and a WindowHost over them whose windows read the
// test's own show registries (clocks, meter views, bridge instances).
//
//   class MetersPage : public window_tests::DesktopWindows<::testing::TestWithParam<bool>> {
//     void SetUp() override {
//       QV_REQUIRE_WINDOW_MANAGER();
//       make_host(program_window_contents(nullptr), settings_with_dark_mode(GetParam()));
//     }
//   };
//
// The UI thread is the display's; a test that opened windows closes them or
// resets `host_` in its TearDown.
//
// For the windows that open over the main window without the focus, a
// stand-in main window (present_main_window) and the operator's side: a
// script on the focused window's page (eval) and a pointer click on what a
// script finds (click_on).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "platform/shell/display.h"
#include "platform/shell/window.h"
#include "project/settings.h"
#include "state/global_store.h"
#include "state/show_registries.h"
#include "ui/core/renderer.h"
#include "ui/windows/quiet_store.h"
#include "ui/windows/shell_windows.h"
#include "ui/windows/window_host.h"

namespace qv::ui::windows::window_tests {

inline project::Settings settings_with_dark_mode(bool dark) {
  project::Settings settings;
  settings.dark_mode = dark;
  return settings;
}

template <class Base = ::testing::Test>
class DesktopWindows : public Base {
 protected:
  // From SetUp, once the window manager is known to run.
  void make_host(WindowContents contents, project::Settings settings = {}) {
    store_ = state::GlobalStore::create(
        std::make_shared<NoRemoteServer>(),
        state::SettingsPlace{[settings] { return settings; }, [](const project::Settings&) {}});
    host_ =
        std::make_shared<WindowHost>(store_, platform::shell::testing::ui_context().get_executor(),
                                     backend_, std::move(contents));
    host_->registries = registries_;
  }

  // "Quorvelle - main", shown and holding the focus. The window manager
  // frames, maps and focuses a new window in its own time, which on a
  // loaded machine took over ten seconds: the wait is for the map, then for
  // the focus, and a failure says which never came and what had the focus.
  ::testing::AssertionResult present_main_window() {
    namespace display = platform::shell::testing;
    using Clock = std::chrono::steady_clock;
    main_ = std::make_unique<platform::shell::Window>(
        platform::shell::WindowOptions{.title = "Quorvelle - main",
                                       .inner_size = {600, 400},
                                       .min_size = {600, 400},
                                       .position = platform::shell::PhysicalPoint{40, 40}});
    const auto begun = Clock::now();
    main_->present();
    const auto waited = [&] {
      return std::to_string(
                 std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begun)
                     .count()) +
             " ms";
    };
    if (!display::pump_until([&] { return main_->is_mapped(); }, std::chrono::seconds(40)))
      return ::testing::AssertionFailure() << "the stand-in main window was not mapped after "
                                           << waited() << " (the window manager never took it)";
    if (!display::pump_until([&] { return main_->is_active(); }, std::chrono::seconds(40))) {
      const std::string active = first_line(display::run("xdotool getactivewindow 2>&1"));
      return ::testing::AssertionFailure()
             << "the stand-in main window (X window " << display::xid(GTK_WIDGET(main_->native()))
             << ") was mapped but not focused after " << waited() << "; the focus was on "
             << (active.empty() ? "no window" : active) << " ("
             << first_line(display::run("xdotool getactivewindow getwindowname 2>&1")) << ")";
    }
    return ::testing::AssertionSuccess();
  }
  // Closes the window in `slot`, if any, and the stand-in main window.
  void close_windows(WindowSlot slot) {
    if (auto open = host_ ? host_->in_slot(slot) : nullptr) {
      open->close();
      EXPECT_TRUE(platform::shell::testing::pump_until([&] { return !host_->in_slot(slot); }))
          << "the window in its slot did not close";
    }
    main_.reset();
  }

  // `body` run as a function on the focused window's page; its answer, null
  // when there is no such page or the script failed.
  nlohmann::json eval(const std::string& body) {
    platform::shell::WebPage* page = backend_.active_page();
    if (page == nullptr) return nullptr;
    std::optional<std::string> answer;
    bool done = false;
    page->evaluate("(() => {" + body + "})()", [&](auto result) {
      if (result) answer = *result;
      done = true;
    });
    if (!platform::shell::testing::pump_until([&] { return done; }) || !answer) return nullptr;
    return nlohmann::json::parse(*answer, nullptr, false);
  }
  // Evaluates `body` until it returns true; false if it has not within the
  // pumping's deadline (a page renders in its own time after it is shown).
  bool eval_until(const std::string& body) {
    return platform::shell::testing::pump_until([&] { return eval(body) == true; });
  }
  // A click with the pointer, in the X window `window_id`, on the centre of
  // the element that `find` (a script expression) gives once the page has
  // it, scrolled into view first.
  void click_on(const std::string& window_id, const std::string& find) {
    ASSERT_TRUE(eval_until("return !!(" + find + ");")) << find << " is not on the page";
    const nlohmann::json at =
        eval("const e = " + find +
             "; if (!e) return null; e.scrollIntoView({block: 'center'});"
             " const r = e.getBoundingClientRect();"
             " return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];");
    ASSERT_TRUE(at.is_array()) << find << ": " << at.dump();
    platform::shell::testing::run("xdotool mousemove --window " + window_id + " " +
                                  std::to_string(at[0].get<int>()) + " " +
                                  std::to_string(at[1].get<int>()) + " click 1");
    platform::shell::testing::pump_for(std::chrono::milliseconds(250));
  }
  // Clicks on `find` until the page shows `effect` (a script returning
  // true), at most three times: on a busy machine a click sent just as a
  // window came forward was seen to reach nothing.
  void click_until(const std::string& window_id, const std::string& find,
                   const std::string& effect) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      click_on(window_id, find);
      if (platform::shell::testing::pump_until([&] { return eval(effect) == true; },
                                               std::chrono::seconds(5)))
        return;
    }
    ADD_FAILURE() << find << " clicked three times without " << effect;
  }
  // The button that reads `text`.
  static std::string button(const std::string& text) {
    return "[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === " +
           nlohmann::json(text).dump() + ")";
  }
  // The last button of the form row labelled `label`.
  static std::string row_button(const std::string& label) {
    return "[...document.querySelectorAll('.import-row')].filter((r) => [...r.querySelectorAll("
           "'.label')].some((l) => l.textContent === " +
           nlohmann::json(label).dump() +
           ")).map((r) => [...r.querySelectorAll('button')].pop())[0]";
  }
  static std::string first_line(std::string text) { return text.substr(0, text.find('\n')); }

  std::shared_ptr<state::ShowRegistries> registries_ = std::make_shared<state::ShowRegistries>();
  core::Renderer renderer_{platform::shell::testing::ui_context().get_executor()};
  ShellWindowBackend backend_{renderer_};
  std::shared_ptr<state::GlobalStore> store_;
  std::shared_ptr<WindowHost> host_;
  std::unique_ptr<platform::shell::Window> main_;
};

}  // namespace qv::ui::windows::window_tests
