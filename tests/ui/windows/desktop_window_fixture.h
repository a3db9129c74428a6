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
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "platform/shell/display.h"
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

  std::shared_ptr<state::ShowRegistries> registries_ = std::make_shared<state::ShowRegistries>();
  core::Renderer renderer_{platform::shell::testing::ui_context().get_executor()};
  ShellWindowBackend backend_{renderer_};
  std::shared_ptr<state::GlobalStore> store_;
  std::shared_ptr<WindowHost> host_;
};

}  // namespace qv::ui::windows::window_tests
