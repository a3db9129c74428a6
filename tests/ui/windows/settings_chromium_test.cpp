// The settings window's page in headless Chromium over the WebSocket
// transport: its two password fields stay masked while typed with real
// keys and no frame brings either text back to the page, and selecting a
// row whose id is script text scrolls to that row and runs nothing else.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "platform/shell/chromium_required.h"
#include "platform/shell/display.h"
#include "platform/shell/node_script.h"
#include "platform/shell/socket_page.h"
#include "ui/core/renderer.h"
#include "ui/windows/form_window_fixture.h"
#include "ui/windows/settings/settings_window.h"

namespace qv::ui::windows::settings_chromium {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace shell = platform::shell;
namespace display = platform::shell::testing;

// A Node script types into the settings window in Chromium while this process serves the page and
// keeps its own event loop running. The page has to be ready before the window is mounted on it,
// and the script then runs to its end and writes a JSON report. The test compares that report with
// what arrived in the store. This id closes a quoted string and sets a global, so it would leave a
// trace if it were pasted into a script unquoted.
constexpr const char* kHostileId = "x');window.__x=1;('";

TEST(ChromiumSettings, PasswordsStayMaskedAndAHostileRowIdRunsNothing) {
  QV_REQUIRE(shell::testing::chromium_unavailable());
  auto store = window_tests::quiet_store();
  model::Project project;
  model::Output main;
  main.id = "o1";
  main.name = "Main PA";
  model::Output hostile;
  hostile.id = kHostileId;
  hostile.name = "Delays";
  // The order matters: one ArrowDown goes from the first output to the second.
  project.outputs = {main, hostile};
  // The device starts with an empty password, so a value found there later can only have been
  // typed.
  project.control_devices = {
      {.id = "d1",
       .name = "Lighting desk",
       .device_type = model::GrandMA2Config{.ip = "10.0.0.5", .user = "op", .pass = ""}}};
  store->project.set(project);

  shell::SocketPage page(display::ui_context().get_executor());
  bool ready = false;
  page.link()->on_ready([&] { ready = true; });
  std::random_device rd;
  // A random suffix keeps runs at the same time from sharing one report.
  const auto report =
      std::filesystem::temp_directory_path() / ("qv_settings_chromium_" + std::to_string(rd()));
  // Two different texts, so a value that lands in the wrong field fails the comparison.
  const std::string desk = "Zq7-desk-door", remote = "Wx4-remote-pin";
  display::NodeScript node("settings_passwords.mjs", page.url(),
                           {desk, remote, display::screenshot_path("chromium_settings").string()},
                           report);
  // Also stops when the script ends early, which shows its status at once instead of after a
  // minute. In the message below, -2 means that it was still running.
  ASSERT_TRUE(display::pump_until([&] { return ready || node.status.has_value(); }, 60s));
  ASSERT_TRUE(ready) << "node ended with " << node.status.value_or(-2);

  window_tests::NoBackend backend;
  WindowContents contents;
  contents.set(WindowKind::settings, [](const WindowProps& p) {
    return settings::settings_window(settings::SettingsWindowProps{p.store});
  });
  auto host = std::make_shared<WindowHost>(store, display::ui_context().get_executor(), backend,
                                           std::move(contents));
  auto self = std::make_shared<window_tests::ClosingWindow>();
  auto links = std::make_shared<const WindowRootLinks>(WindowRootLinks{
      .host = host,
      .context = std::make_shared<WindowContext>(WindowContext{host, self}),
      .kind = WindowKind::settings,
      .props = WindowProps{.store = store, .cue_index = 0, .cue_id = {}, .imports = nullptr},
      .window = nullptr,
      .centre_on = {},
  });
  core::Renderer renderer{display::ui_context().get_executor()};
  auto root = renderer.mount(page.link(), window_root(WindowRootProps{links}));
  ASSERT_TRUE(display::pump_until([&] { return node.status.has_value(); }, 120s));
  root.reset();
  std::ifstream in(report);
  const std::string out{std::istreambuf_iterator<char>(in), {}};
  // Removed before the checks, since a failing ASSERT leaves the test at once.
  std::filesystem::remove(report);
  ASSERT_EQ(*node.status, 0) << out;
  // Parsing without exceptions: an empty or broken report gives a discarded value, which is no
  // object, and the next line prints the text.
  const json r = json::parse(out, nullptr, false);
  ASSERT_TRUE(r.is_object()) << out;

  // ArrowDown selected the second output: its row was scrolled to, and the
  // quote in its id ended nothing.
  EXPECT_EQ(r["scrolled"], json::array({kHostileId}));
  // Null means the assignment inside the id did not run.
  EXPECT_EQ(r["x"], nullptr);
  for (const char* field : {"desk", "remote"}) {
    SCOPED_TRACE(field);
    EXPECT_EQ(r[field]["fields"], 1);
    EXPECT_EQ(r[field]["type_after"], "password");
  }
  EXPECT_EQ(r["desk"]["typed"], desk);
  EXPECT_EQ(r["remote"]["typed"], remote);
  // The typed text is followed to each place it belongs: the device in the project, then the
  // remote password in the settings and in the store's own password object.
  EXPECT_EQ(
      std::get<model::GrandMA2Config>(store->project.peek().control_devices[0].device_type).pass,
      desk);
  EXPECT_EQ(store->settings.peek().remote_password, remote);
  EXPECT_EQ(store->password->get(), remote);
  EXPECT_EQ(r["echoes"], 0) << r.dump();
}

}  // namespace
}  // namespace qv::ui::windows::settings_chromium
