// The same page over the WebSocket transport: HTTP answers checked with
// curl, a real click from Playwright in headless Chromium, and keys held
// down as a keyboard's auto-repeat sends them.
#include <gio/gio.h>
#include <glib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>

#include "platform/shell/chromium_required.h"
#include "platform/shell/display.h"
#include "platform/shell/node_script.h"
#include "platform/shell/socket_page.h"
#include "ui/assets/urls.h"
#include "ui/core/page_event.h"
#include "ui/widgets/window_events.h"

namespace qv::platform::shell {
namespace {

using namespace std::chrono_literals;
using testing::pump_until;
using testing::run;
using namespace ui::core;

// Checks a page served on a local port, from outside and from inside the browser. One test has
// curl ask for bare status codes, with and without the token. The two browser tests install their
// handlers on the page's link first, then start a Node script against page.url() and keep the loop
// pumped while it works. What the script did is then compared with the events, script answers and
// exit code that came back here.
std::string status_of(const std::string& curl_args) {
  return run("curl -s -o /dev/null -w '%{http_code}' " + curl_args);
}

TEST(SocketPageServer, AnswersOnlyRequestsWithTheToken) {
  SocketPage page(testing::ui_context().get_executor());
  std::string base = "http://127.0.0.1:" + std::to_string(page.port());
  EXPECT_EQ(page.url(), base + "/?token=" + page.token());
  EXPECT_EQ(page.token().size(), 32u);

  // Without a token even the root page is refused. The next requests show that a wrong token of
  // the right length and a plain asset path get the same answer.
  EXPECT_EQ(status_of("'" + base + "/'"), "403");
  EXPECT_EQ(status_of("'" + base + "/?token=" + std::string(32, '0') + "'"), "403");
  EXPECT_EQ(status_of("'" + base + std::string(ui::assets::kPatcherJs) + "'"), "403");
  // These are the headers of a full WebSocket handshake, so the 403 comes from the missing token
  // and not from a malformed upgrade.
  EXPECT_EQ(
      status_of("-H 'Connection: Upgrade' -H 'Upgrade: websocket' -H 'Sec-WebSocket-Version: 13' "
                "-H 'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==' '" +
                base + "/ws'"),
      "403");

  // With "-D -" curl prints the response headers to stdout while the body is dropped, so the
  // string searched below holds headers only.
  std::string headers = run("curl -s -D - -o /dev/null '" + page.url() + "'");
  EXPECT_NE(headers.find("200 OK"), std::string::npos) << headers;
  EXPECT_NE(headers.find("script-src 'self' 'unsafe-eval'"), std::string::npos) << headers;
  EXPECT_NE(headers.find("qv_token=" + page.token()), std::string::npos) << headers;
  // Asset URLs carry no token in their query, so the cookie set by the first answer has to open
  // them. The patcher path refused above gives 200 with it.
  std::string cookie = "-H 'Cookie: qv_token=" + page.token() + "' ";
  EXPECT_EQ(status_of(cookie + "'" + base + std::string(ui::assets::kPatcherJs) + "'"), "200");
  // 404 rather than 403 shows that the cookie was accepted and only the file is missing.
  EXPECT_EQ(status_of(cookie + "'" + base + "/assets/none.css'"), "404");
}

// Runs `node tests/page/click.mjs` without blocking the loop.
struct NodeRun {
  GPid pid = 0;
  // Empty while the script runs. Afterwards it holds the exit code, or -1 if the spawn failed or a
  // signal ended the process.
  std::optional<int> status;

  explicit NodeRun(const std::vector<std::string>& args) {
    std::vector<gchar*> argv;
    // These strings own the text that argv points into, so the list must be complete before the
    // pointers are taken. A later insert could move the strings and leave argv dangling.
    std::vector<std::string> all = {"node", QV_SOURCE_DIR "/tests/page/click.mjs"};
    all.insert(all.end(), args.begin(), args.end());
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    GError* error = nullptr;
    // Without G_SPAWN_DO_NOT_REAP_CHILD GLib would reap the child itself, and the watch below
    // could not learn its exit status.
    if (!g_spawn_async(nullptr, argv.data(), nullptr,
                       GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
                       nullptr, &pid, &error)) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      status = -1;
      return;
    }
    // The watch is dispatched by the main loop, so status changes only while a test pumps it.
    g_child_watch_add(
        pid,
        [](GPid p, gint s, gpointer self) {
          static_cast<NodeRun*>(self)->status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
          g_spawn_close_pid(p);
        },
        this);
  }
};

TEST(ChromiumPage, APlaywrightClickReachesTheHandlerAndScriptsRunOverTheSocket) {
  QV_REQUIRE(testing::chromium_unavailable());
  SocketPage page(testing::ui_context().get_executor());
  std::vector<PageEvent> events;
  // Messages that don't parse as page events are skipped, so events[0] is the first real event.
  page.link()->set_event_sink([&](std::string_view m) {
    if (auto e = parse_page_event(m)) events.push_back(*e);
  });
  page.link()->on_ready([&] { page.link()->apply(testing::button_page()); });

  NodeRun node(
      {page.url(), "button", testing::screenshot_path("chromium_demo_page").string(), "5000"});
  // Waiting for either outcome lets a script that dies early end the test at once instead of after
  // 60 seconds. In the message below, -2 means that the script has not ended.
  ASSERT_TRUE(pump_until([&] { return !events.empty() || node.status; }, 60s));
  ASSERT_FALSE(events.empty()) << "node ended with " << node.status.value_or(-2);
  EXPECT_EQ(events[0].handler, testing::kClick);
  EXPECT_EQ(events[0].type, EventType::click);

  // There are two layers to check, the wait's own result and the script's answer inside it, hence
  // the double dereference at the end.
  auto value = testing::await_task(
      page.link()->eval_await("return document.querySelector('button').textContent;"));
  ASSERT_TRUE(value.has_value());
  ASSERT_TRUE(*value);
  EXPECT_EQ(**value, "GO");

  // Only send(1) runs during the script's own call. The values 2 and 3 come from later animation
  // frames, so the channel must stay open after the body has returned and keep the order.
  ScriptChannel channel = page.link()->eval_channel(
      "send(1); requestAnimationFrame(() => { send(2); requestAnimationFrame(() => send(3)); });");
  std::vector<nlohmann::json> got;
  while (got.size() < 3) {
    auto v = testing::await_task(channel.recv());
    ASSERT_TRUE(v.has_value());
    ASSERT_TRUE(*v);
    got.push_back(**v);
  }
  EXPECT_EQ(got, (std::vector<nlohmann::json>{1, 2, 3}));

  // This wait comes last because the scripts above need the page that the node process has open.
  ASSERT_TRUE(pump_until([&] { return node.status.has_value(); }, 60s));
  EXPECT_EQ(*node.status, 0);
}

// Repeats with Ctrl held are dropped by the key bridge; plain and Shift
// repeats are sent marked as repeats, as is every first press.
TEST(ChromiumPage, AutoRepeatedKeysReachTheHandlerUnlessCtrlIsHeld) {
  QV_REQUIRE(testing::chromium_unavailable());
  SocketPage page(testing::ui_context().get_executor());
  std::vector<nlohmann::json> keydowns;
  // Filled only once the page is ready, since installing needs a live link. The handle is kept for
  // the removal at the end.
  std::optional<ui::widgets::WindowEvents> bridge;
  page.link()->on_ready([&] {
    bridge = ui::widgets::install_window_events(page.link(), testing::ui_context().get_executor(),
                                                [&](const nlohmann::json& m) {
                                                  if (m.value("type", "") == "keydown")
                                                    keydowns.push_back(m);
                                                });
    page.link()->eval("document.body.dataset.bridge = 'ready';");
  });
  const auto report = std::filesystem::temp_directory_path() /
                      ("qv_repeat_keys_" + std::to_string(::getpid()) + ".json");
  testing::NodeScript node("repeat_keys.mjs", page.url(), {}, report);
  ASSERT_TRUE(pump_until([&] { return node.status.has_value(); }, 90s));
  std::stringstream out;
  // The report is read and deleted before the assertions, so a failing script leaves no file
  // behind and its output can still be shown.
  out << std::ifstream(report).rdbuf();
  std::filesystem::remove(report);
  ASSERT_EQ(*node.status, 0) << out.str();
  // The script can exit before its last key message is handled here. KeyZ is pressed last, so once
  // it is in the list the earlier keys are too.
  ASSERT_TRUE(
      pump_until([&] { return !keydowns.empty() && keydowns.back().value("code", "") == "KeyZ"; }));

  // What the page saw: real repeats, each ArrowDown's default prevented.
  EXPECT_EQ(nlohmann::json::parse(out.str(), nullptr, false),
            nlohmann::json::parse(R"([["ArrowDown",false,true],["ArrowDown",true,true],)"
                                  R"(["ArrowDown",false,true],["ArrowDown",true,true],)"
                                  R"(["ArrowDown",false,true],["ArrowDown",true,true],)"
                                  R"(["ArrowDown",false,true],["KeyZ",false,false]])"));
  const auto keydown = [](const char* code, bool ctrl, bool shift, bool repeat) {
    return nlohmann::json{{"type", "keydown"}, {"code", code},  {"ctrl", ctrl},    {"shift", shift},
                          {"alt", false},      {"meta", false}, {"repeat", repeat}};
  };
  // The page saw eight keydowns and seven arrive. The sixth, the repeat with Ctrl held, is
  // missing, while the second Ctrl press after it is a first press and gets through.
  EXPECT_EQ(keydowns,
            (std::vector<nlohmann::json>{
                keydown("ArrowDown", false, false, false), keydown("ArrowDown", false, false, true),
                keydown("ArrowDown", false, true, false), keydown("ArrowDown", false, true, true),
                keydown("ArrowDown", true, false, false), keydown("ArrowDown", true, false, false),
                keydown("KeyZ", false, false, false)}));
  ui::widgets::remove_window_events(*bridge);
}

}  // namespace
}  // namespace qv::platform::shell
