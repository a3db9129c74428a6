// The notices of the main window on the headless page, with a fake clock for
// the toast's time and a fake desktop for the notices sent while the window
// lacks the focus.
#include "ui/windows/main/notifications.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/log.h"
#include "platform/shell/fake_notification_server.h"
#include "real_component.h"
#include "runtime/asio.h"
#include "state/global_store.h"
#include "ui/core/headless_page.h"
#include "ui/core/renderer.h"
#include "ui/windows/fake_clock.h"

namespace qv::ui::windows {
namespace {

using namespace std::chrono_literals;

// The store needs a remote server to be created. This one returns from serve at once, so the
// notices a test sees come from the test body alone.
class SilentServer final : public state::RemoteServer {
 public:
  void serve(runtime::CancelToken, state::ServerLinks) override {}
};

using window_tests::FakeClock;

// Stands in for the system's notification service. It answers inside the notify call itself, so
// one settle after a notice is enough to see both the recorded body and the reaction to the
// result.
class FakeDesktop final : public platform::shell::DesktopNotifications {
 public:
  void notify(std::string body, platform::shell::NotifyDone done) override {
    // Recorded before the answer, so a notice that is told to fail still counts in bodies.
    bodies.push_back(body);
    done(error);
  }
  std::vector<std::string> bodies;
  // Read at the moment of the call: empty reports success, a text reports a failure with that
  // reason. A test may set it between two notices to make the next one fail.
  std::optional<std::string> error;
};

// SetUp builds the store and the links but leaves mounting to the test, because some tests must
// first change the store or swap the links. What is in the store before mount() counts as old,
// what comes later as new.
class Notices : public ::testing::Test {
 protected:
  void SetUp() override {
    // Settings load as defaults and saves are dropped, so a test neither reads nor changes
    // settings on the machine.
    state::SettingsPlace place{[] { return project::Settings{}; }, [](const project::Settings&) {}};
    store = state::GlobalStore::create(std::make_shared<SilentServer>(), std::move(place));
    // The links hold a bare pointer to the fake desktop and a lambda over this fixture, so the
    // component using them must be gone before the fixture's members are.
    links = std::make_shared<const NotificationsLinks>(NotificationsLinks{
        .store = store,
        .desktop = &desktop,
        .wait = [this](runtime::Clock::duration d,
                       std::stop_token stop) { return clock.wait(d, std::move(stop)); },
    });
  }
  // Runs the UI tasks that are ready, without waiting for time to pass. The restart is needed
  // because an io_context that ran out of work stays stopped, and poll would then run nothing.
  void settle() {
    for (int i = 0; i < 8; ++i) {
      io.restart();
      io.poll();
    }
  }
  void mount() {
    root = renderer.mount(page, notifications(NotificationsProps{links}), &window);
    settle();
  }
  // Advancing the clock makes a wait due; the page changes once settle has run the tasks that were
  // waiting. Both steps belong together.
  void pass(runtime::Clock::duration d) {
    clock.advance(d);
    settle();
  }
  // The toast's class and text, or none.
  std::optional<std::pair<std::string, std::string>> toast() const {
    // No toast node gives no value. The class is returned whole, as in "notification-toast
    // notification-error", so a comparison covers the level too.
    auto node = page->query_one(".notification-toast");
    if (!node) return std::nullopt;
    return std::pair{page->attribute(*node, "class").value_or(""), page->text_content(*node)};
  }
  // No value means the badge is absent from the page, which is a different result from a badge
  // that reads "0".
  std::optional<std::string> badge() const {
    auto node = page->query_one(".notification-bell .notification-badge");
    return node ? std::optional(page->text_content(*node)) : std::nullopt;
  }
  void toggle_list() {
    // The overlay exists while the list is open, and a click on it closes the list; without it the
    // click goes to the bell and opens the list. The same call therefore does both, and a test has
    // to keep count of which is due.
    auto overlay = page->query_one(".popup-button-overlay");
    auto target = overlay ? overlay : page->query_one(".notification-bell button");
    ASSERT_TRUE(target);
    page->fire(*target, core::EventType::click, core::PointerEvent{});
    settle();
  }
  std::optional<std::string> toast_text() const {
    auto t = toast();
    return t ? std::optional(t->second) : std::nullopt;
  }

  // Members are destroyed in reverse order: the mounted root goes first, while the clock, desktop,
  // store and page it works with still exist, and the io_context goes last.
  runtime::asio::io_context io;
  core::Renderer renderer{io.get_executor()};
  std::shared_ptr<core::HeadlessPage> page = std::make_shared<core::HeadlessPage>();
  core::Scope window;
  std::shared_ptr<state::GlobalStore> store;
  FakeClock clock;
  FakeDesktop desktop;
  std::shared_ptr<const NotificationsLinks> links;
  std::unique_ptr<core::Root> root;
};

using Level = state::NotificationLevel;

TEST_F(Notices, TwoNoticesInOneUpdateToastOnlyTheSecond) {
  mount();
  EXPECT_EQ(toast(), std::nullopt);
  // No settle between the two notices, so the component meets both in a single update.
  store->notify(Level::info, "first");
  store->notify(Level::error, "second");
  settle();
  // toast() looks at one node, so a second toast on the page would show up only in this count.
  EXPECT_EQ(page->query(".notification-toast").size(), 1u);
  EXPECT_EQ(toast(), (std::pair<std::string, std::string>{"notification-toast notification-error",
                                                          "second"}));
  // The notice that got no toast is still counted as unseen.
  EXPECT_EQ(badge(), "2");
}

TEST_F(Notices, TheListShowsNewestFirstAndOpeningItClearsTheBadge) {
  mount();
  toggle_list();
  EXPECT_EQ(page->text_content(*page->query_one(".popup-button-content")), "No notifications");
  toggle_list();
  // Closing the list takes its content off the page; it is not merely hidden.
  EXPECT_FALSE(page->query_one(".popup-button-content"));

  store->notify(Level::info, "saved");
  store->notify(Level::warning, "slow disk");
  settle();
  EXPECT_EQ(badge(), "2");
  toggle_list();
  EXPECT_EQ(badge(), std::nullopt);
  auto listed = page->query(".notification-row");
  ASSERT_EQ(listed.size(), 2u);
  // The store keeps the oldest notice first while the list shows the newest first: list[1] is
  // "slow disk" and appears as row 0. These entries are read before the click on Clear empties the
  // list.
  const auto& list = store->notifications.peek();
  EXPECT_EQ(page->attribute(listed[0], "class"),
            "horizontal notification-row notification-warning");
  EXPECT_EQ(page->text_content(listed[0]), notification_time_text(list[1].time) + "slow disk");
  EXPECT_EQ(page->attribute(listed[1], "class"), "horizontal notification-row notification-info");
  EXPECT_EQ(page->text_content(*page->query_one(".notification-row .notification-time")),
            notification_time_text(list[1].time));

  // Clear with the list open; the next notice toasts, and the open list
  // counts it as seen.
  auto clear = page->query(".popup-button-content button");
  ASSERT_EQ(clear.size(), 1u);
  EXPECT_EQ(page->text_content(clear[0]), "Clear");
  page->fire(clear[0], core::EventType::click, core::PointerEvent{});
  settle();
  EXPECT_EQ(page->text_content(*page->query_one(".popup-button-content")), "No notifications");
  store->notify(Level::error, "gone");
  settle();
  EXPECT_EQ(toast_text(), "gone");
  EXPECT_EQ(badge(), std::nullopt);
  // Closing the list must not turn the notice that arrived while it was open back into an unseen
  // one.
  toggle_list();
  EXPECT_EQ(badge(), std::nullopt);
}

// A toast lasts 4 s. A appears at 0 s and B at 3 s, so A's timer ends at 4 s and must leave B
// alone, which stays until 7 s.
TEST_F(Notices, ANewerToastKeepsItsFullTimeAgainstAnEarlierTimer) {
  mount();
  store->notify(Level::info, "A");
  settle();
  pass(3s);
  store->notify(Level::warning, "B");
  settle();
  EXPECT_EQ(toast_text(), "B");
  pass(1s);  // A's timer ends here
  EXPECT_EQ(toast_text(), "B");
  // Now at 6.9 s, 100 ms before B's own time is up.
  pass(2900ms);
  EXPECT_EQ(toast_text(), "B");
  pass(100ms);  // 4 s after B, 7 s after A
  EXPECT_EQ(toast(), std::nullopt);
}

TEST_F(Notices, NoticesPresentAtMountNeitherToastNorCountNorGoToTheDesktop) {
  // Set before the notice: with the focus kept, the empty desktop list below would say nothing
  // about old notices.
  store->main_window_focused.set(false);
  store->notify(Level::error, "old");
  mount();
  EXPECT_EQ(toast(), std::nullopt);
  EXPECT_EQ(badge(), std::nullopt);
  EXPECT_TRUE(desktop.bodies.empty());
  // They are listed all the same.
  toggle_list();
  EXPECT_EQ(page->query(".notification-row").size(), 1u);
}

// The list stops growing at its cap; new notices still toast.
TEST_F(Notices, NoticesPastTheListsCapStillToast) {
  mount();
  // Runs five notices past the cap. From then on the list's length stays the same, so the length
  // alone cannot tell the component that something new arrived. Settling inside the loop gives
  // each notice its own update.
  for (std::size_t i = 0; i < state::kMaxNotifications + 5; ++i) {
    store->notify(Level::info, "n" + std::to_string(i));
    settle();
    ASSERT_EQ(toast_text(), "n" + std::to_string(i));
  }
  EXPECT_EQ(store->notifications.peek().size(), state::kMaxNotifications);
  // The badge too: seen at the cap, then three more.
  toggle_list();
  toggle_list();
  EXPECT_EQ(badge(), std::nullopt);
  for (int i = 0; i < 3; ++i) store->notify(Level::info, "late");
  settle();
  // The list is as long as before the three notices, so this count cannot come from a difference
  // in length.
  EXPECT_EQ(badge(), "3");
}

TEST_F(Notices, OnlyAnUnfocusedWindowSendsADesktopNoticeAndAFailureOnlyLogs) {
  mount();
  // Nothing has set the focus yet: a fresh store counts its main window as focused.
  store->notify(Level::info, "while focused");
  settle();
  EXPECT_TRUE(desktop.bodies.empty());

  store->main_window_focused.set(false);
  store->notify(Level::info, "a <b> & c");
  settle();
  // The component hands over the raw text. Escaping for the notification server is the D-Bus
  // sender's part, which the bus test below checks.
  EXPECT_EQ(desktop.bodies, std::vector<std::string>{"a <b> & c"});

  // Starts after the successful notice, so the single record expected below belongs to the
  // failure.
  log::Capture logs;
  desktop.error = "no server";
  store->notify(Level::warning, "lost");
  settle();
  EXPECT_EQ(desktop.bodies.size(), 2u);
  EXPECT_TRUE(logs.contains("system notification failed: no server"));
  EXPECT_EQ(logs.records().size(), 1u);
  // The toast inside the window does not depend on the desktop's answer.
  EXPECT_EQ(toast_text(), "lost");
}

TEST_F(Notices, MarkupInANoticeShowsAsText) {
  mount();
  store->notify(Level::error, "<img src=x onerror=alert(1)>");
  settle();
  // The text comes back character for character, and the next check shows that no element was made
  // from it.
  EXPECT_EQ(toast_text(), "<img src=x onerror=alert(1)>");
  EXPECT_TRUE(page->query(".notification-toast img").empty());
}

TEST(NoticeTimes, LocalTimeOfDay) {
  using std::chrono::hours;
  using std::chrono::seconds;
  // Builds a time from seconds since the epoch in UTC and the local offset that is added for
  // display.
  const auto at = [](std::int64_t utc_seconds, seconds offset) {
    return state::LocalDateTime{
        .instant = std::chrono::system_clock::time_point(seconds(utc_seconds)),
        .utc_offset = offset};
  };
  // 13:05:09 UTC plus one hour is 14:05:09.
  EXPECT_EQ(notification_time_text(at(13 * 3600 + 5 * 60 + 9, hours(1))), "14:05:09");
  // 90000 s is 01:00 on the second day; two hours back crosses midnight into 23:00 of the day
  // before.
  EXPECT_EQ(notification_time_text(at(86400 + 3600, hours(-2))), "23:00:00");
  EXPECT_EQ(notification_time_text(at(86400 - 1, seconds(0))), "23:59:59");
  EXPECT_EQ(notification_time_text(at(86400, seconds(0))), "00:00:00");
}

TEST(NoticeLevels, ClassByLevel) {
  EXPECT_EQ(notification_level_class(Level::info), "notification-info");
  EXPECT_EQ(notification_level_class(Level::warning), "notification-warning");
  EXPECT_EQ(notification_level_class(Level::error), "notification-error");
}

// The same component with the real D-Bus sender, in a child process on a
// private session bus of its own.
TEST(NoticesOnTheSessionBus, ReachTheNotificationServerOnlyWhileUnfocused) {
  // An exit status of zero means that the tool was found. The output of the probe is discarded to
  // keep the test log readable.
  QV_REQUIRE_REAL(std::system("command -v dbus-run-session >/dev/null 2>&1") == 0,
                  "dbus-run-session is not installed");
  QV_REQUIRE_REAL(std::system("/usr/bin/python3 -c 'import dbus, gi' 2>/dev/null") == 0,
                  "python3-dbus or python3-gi is not installed");
  // The child has to be this very binary, whatever path or working directory it was started from.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  // The process id keeps two runs on one machine out of each other's folder.
  const auto folder = std::filesystem::path(::testing::TempDir()) /
                      ("qv-notices-child-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const auto out = folder / "output.txt";
  // A bus of its own that activates no installed service, so no desktop
  // notification daemon of this machine answers in the fake's place.
  const auto config = folder / "session.conf";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the bus reads it.
  std::ofstream(config) << R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
  // The child's test carries the DISABLED_ prefix so that an ordinary run leaves it out; here the
  // flag admits it and the filter picks it alone. Both output streams go to the file for the
  // failure message.
  const std::string command = "dbus-run-session --config-file='" + config.string() + "' -- '" +
                              self +
                              "' --gtest_also_run_disabled_tests"
                              " --gtest_filter='NoticesBusChild.*' >'" +
                              out.string() + "' 2>&1";
  const int status = std::system(command.c_str());
  std::ifstream in(out);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove_all(folder);
  // The result of system is a wait status: the exit code in it means something only after a normal
  // exit.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
  // A filter that matches no test also exits with zero, so the summary line has to prove that one
  // test ran.
  EXPECT_NE(text.find("[  PASSED  ] 1 test"), std::string::npos) << text;
}

class NoticesBusChild : public Notices {
 protected:
  // The UI tasks and the bus replies, until `done` or 5 s.
  template <class F>
  bool pump_until(F done) {
    // A thousand rounds with 5 ms of sleep make the 5 s. The sleep gives the bus and the server
    // process time to answer.
    for (int i = 0; i < 1000; ++i) {
      settle();
      // D-Bus replies are dispatched by the GLib context, which settle does not run. FALSE keeps
      // an iteration from blocking when nothing is pending.
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      if (done()) return true;
      g_usleep(5000);
    }
    return false;
  }
  platform::shell::DbusNotifications bus;
};

TEST_F(NoticesBusChild, DISABLED_WithoutAServerOnlyAWarningAFakeServerGetsTheEscapedBody) {
  // dbus-run-session sets this variable, so it shows that the test runs inside a session bus.
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr);
  // Replaces the fixture's links before mounting. The fake clock is left out, since this test
  // waits in real time.
  links = std::make_shared<const NotificationsLinks>(
      NotificationsLinks{.store = store, .desktop = &bus});
  mount();
  store->main_window_focused.set(false);
  {
    // The block ends this capture before the second half, which expects no log record at all.
    log::Capture logs;
    store->notify(state::NotificationLevel::info, "nobody listens");
    ASSERT_TRUE(pump_until([&] { return !logs.records().empty(); }));
    ASSERT_EQ(logs.records().size(), 1u);
    const log::Record warning = logs.records()[0];
    EXPECT_EQ(warning.level, log::Level::warn);
    EXPECT_TRUE(warning.message.starts_with("system notification failed: ")) << warning.message;
    EXPECT_NE(warning.message.find("org.freedesktop.Notifications"), std::string::npos);
  }

  // Started only now, because the first half needs a bus on which nobody owns the notification
  // name.
  testing::FakeNotificationServer server;
  ASSERT_TRUE(pump_until([&] { return server.ready(); })) << "python3-dbus server did not start";
  // Reads the server's file afresh on each call; a line holds one received notification as JSON.
  auto calls = [&] {
    std::vector<nlohmann::json> found;
    std::ifstream in(server.out);
    for (std::string line; std::getline(in, line);) found.push_back(nlohmann::json::parse(line));
    return found;
  };
  // Calls on one connection arrive in order: had the focused notice gone
  // out, it would come first.
  log::Capture logs;
  store->main_window_focused.set(true);
  store->notify(state::NotificationLevel::info, "focused");
  // The focused notice must be handled while the flag is still true; without this settle both
  // notices would meet the unfocused window.
  settle();
  store->main_window_focused.set(false);
  store->notify(state::NotificationLevel::error, "a <b> & c");
  ASSERT_TRUE(pump_until([&] { return !calls().empty(); }));
  // Forty more rounds, about 200 ms, for a surplus call to arrive. The counter itself ends the
  // wait, so the result is not looked at.
  pump_until([n = 0]() mutable { return ++n > 40; });
  const auto received = calls();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0]["summary"], "Quorvelle");
  EXPECT_EQ(received[0]["body"], "a &lt;b&gt; &amp; c");
  EXPECT_TRUE(logs.records().empty());
}

}  // namespace
}  // namespace qv::ui::windows
