/*
 * Runs a GlobalStore against a fake server and a real settings file in a temporary folder. A
 * fixture test writes settings if it needs some, calls make_store, and then compares the store's
 * values, the links the server was handed and the file on disk. FakeServer is used by the test
 * thread and the server threads at once, so its state is read through waiting calls under its
 * mutex. A server runs until its token fires, so each one has to be cancelled before it is joined.
 */
#include "state/global_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "project/settings_file.h"
#include "reactive/tracking.h"

namespace qv::state {
namespace {

using namespace std::chrono_literals;

// Stands in for the remote server: records every start and runs until its
// token fires.
class FakeServer : public RemoteServer {
 public:
  struct Start {
    runtime::CancelToken token;
    ServerLinks links;
  };

  // The predicate is always false, so only the stop request ends the wait; the notifications sent
  // for other starts and ends merely wake it to sleep again. A token that fired before the thread
  // got here ends the wait at once, so such a start is still recorded and still counted as ended.
  void serve(runtime::CancelToken stop, ServerLinks links) override {
    std::unique_lock lock(mutex_);
    starts_.push_back({stop, std::move(links)});
    changed_.notify_all();
    std::stop_token st = stop.stop_token();
    changed_.wait(lock, st, [] { return false; });
    // The wait has taken the mutex again by now, so the count changes under the lock that
    // wait_ended reads it with.
    ++ended_;
    changed_.notify_all();
  }

  // The first `n` starts, waiting (bounded) for them to happen.
  std::vector<Start> starts(std::size_t n) {
    // The copy holds everything recorded so far: fewer than `n` after ten seconds without them,
    // possibly more than `n` otherwise. Callers therefore assert the size before indexing.
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [&] { return starts_.size() >= n; });
    return starts_;
  }
  // Gives false when ten seconds pass with fewer than `n` servers ended, so a server that never
  // stops fails the test instead of hanging it.
  bool wait_ended(std::size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return ended_ >= n; });
  }

 private:
  std::mutex mutex_;
  // The `_any` kind is needed because its wait takes a stop token; the plain condition variable
  // has no such overload.
  std::condition_variable_any changed_;
  std::vector<Start> starts_;
  std::size_t ended_ = 0;
};

class GlobalStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    // The random suffix keeps test processes that run at the same time out of each other's
    // folders.
    folder_ = std::filesystem::temp_directory_path() / ("qv_store_" + std::to_string(rd()));
    std::filesystem::create_directories(folder_);
  }
  // Cancelling comes before joining, because serve returns only once its token fires and a join
  // alone would hang. Tests that end their server themselves reach the join a second time here.
  // Without a store there is only the folder to remove.
  void TearDown() override {
    if (store_) {
      store_->server_token.cancel();
      store_->server_handle.join();
    }
    std::filesystem::remove_all(folder_);
  }

  void write_settings(const project::Settings& s) { project::SettingsFile(folder_).save(s); }
  project::Settings read_settings() { return project::SettingsFile(folder_).load(); }

  // Builds the store on the test's folder and counts what it saves; write_settings goes straight
  // to the file and is not counted. A second call replaces `store_`, and TearDown then sees only
  // the newer one, so the earlier server has to be ended first.
  GlobalStore& make_store() {
    auto place = SettingsPlace::file(project::SettingsFile(folder_));
    // The real save is copied out before it is replaced and captured by value, so the wrapper
    // forwards to the file instead of calling itself and does not depend on `place`, which is
    // moved away below.
    auto save = place.save;
    place.save = [this, save](const project::Settings& s) {
      ++saves_;
      save(s);
    };
    store_ = GlobalStore::create(server_, std::move(place));
    return *store_;
  }

  std::filesystem::path folder_;
  std::shared_ptr<FakeServer> server_ = std::make_shared<FakeServer>();
  std::shared_ptr<GlobalStore> store_;
  int saves_ = 0;
};

TEST_F(GlobalStoreTest, CreationLoadsSettingsMakesTheLinksAndStartsTheServer) {
  project::Settings saved;
  saved.server_port = 8123;
  saved.remote_password = "pw";
  saved.broadcast_discovery = false;
  write_settings(saved);

  auto& store = make_store();
  auto starts = server_->starts(1);
  ASSERT_EQ(starts.size(), 1u);
  auto& first = starts[0].links;

  // The server got the settings' port, the watch channel's "{}" as already
  // seen, the password and a discovery state that is off, and it runs.
  EXPECT_EQ(first.port, 8123);
  EXPECT_EQ(first.remote_state.borrow(), "{}");
  EXPECT_FALSE(first.remote_state.has_changed());
  EXPECT_TRUE(first.password->accepts("pw"));
  EXPECT_FALSE(first.password->accepts("other"));
  EXPECT_FALSE(first.discovery->enabled.load());
  EXPECT_EQ(first.discovery->status.load(), DiscoveryStatus::off);
  EXPECT_FALSE(first.discovery->restart.load());
  EXPECT_FALSE(store.server_handle.is_finished());

  // The store holds the other ends of those same links.
  EXPECT_EQ(first.password, store.password);
  // Both sides hold the same object, which is how a later change in the store reaches a server
  // that is already running.
  EXPECT_EQ(first.discovery, store.discovery);
  ASSERT_TRUE(first.comms.send(comms::Notify{"from the server", NotificationLevel::warning}));
  ASSERT_TRUE(store.comms_rx);
  EXPECT_EQ(store.comms_rx->try_recv(),
            comms::CommsMessage(comms::Notify{"from the server", NotificationLevel::warning}));
  store.remote_state_tx.send("{\"cues\":[]}");
  EXPECT_TRUE(first.remote_state.has_changed());  // the channel's own receiver, not a new one

  const auto& project = store.project.peek();
  EXPECT_EQ(project.settings.name, "New Project");
  EXPECT_TRUE(project.cues.empty());
  EXPECT_TRUE(project.outputs.empty());
  EXPECT_TRUE(project.groups.empty());
  EXPECT_EQ(project.highest_cue_number, 0u);
  EXPECT_TRUE(store.project_path.peek().empty());
  EXPECT_TRUE(store.main_window_focused.peek());
  EXPECT_EQ(store.selected_cue.peek(), 0u);
  EXPECT_TRUE(store.active_group.peek().empty());
  EXPECT_EQ(store.settings.peek(), saved);
  EXPECT_EQ(store.analyzing_count.peek(), 0u);
  EXPECT_TRUE(store.devices.peek().empty());
  EXPECT_TRUE(store.input_devices.peek().empty());
  EXPECT_TRUE(store.bridge_devices.peek().empty());
  EXPECT_FALSE(store.last_play_time.peek());
  EXPECT_EQ(store.active_server_port.peek(), 8123);
  EXPECT_FALSE(store.server_running.peek());
  EXPECT_TRUE(store.notifications.peek().empty());
  // Creating a store only reads the settings; it writes nothing back.
  EXPECT_EQ(saves_, 0);
}

TEST_F(GlobalStoreTest, MissingSettingsFileGivesTheDefaults) {
  auto& store = make_store();
  EXPECT_EQ(store.settings.peek(), project::Settings{});
  EXPECT_EQ(store.active_server_port.peek(), 8080);
  EXPECT_TRUE(store.discovery->enabled.load());
  // The default password is empty, and with an empty password whatever is offered is accepted.
  EXPECT_TRUE(store.password->accepts("anything"));
  EXPECT_EQ(server_->starts(1).size(), 1u);
}

TEST_F(GlobalStoreTest, KeepsTheNewest200NotificationsInArrivalOrder) {
  auto& store = make_store();
  int told = 0;
  reactive::Observer bell([&] { ++told; });
  bell.run([&] { (void)store.notifications.get(); });

  // With a cap of 200, the 201st entry pushes out n0. The list then runs from n1, which is odd and
  // so an error, to n200, which is even and so an info.
  for (int i = 0; i < 201; ++i) {
    store.notify(i % 2 ? NotificationLevel::error : NotificationLevel::info,
                 "n" + std::to_string(i));
  }
  const auto& list = store.notifications.peek();
  ASSERT_EQ(list.size(), kMaxNotifications);
  EXPECT_EQ(list.front().message, "n1");
  EXPECT_EQ(list.front().level, NotificationLevel::error);
  EXPECT_EQ(list.back().message, "n200");
  EXPECT_EQ(list.back().level, NotificationLevel::info);
  // Neighbours may share an instant, since two quick calls can read the same clock value; only
  // going backwards is wrong.
  for (std::size_t i = 1; i < list.size(); ++i)
    EXPECT_LE(list[i - 1].time.instant, list[i].time.instant);
  // The observer read the list once and has not run again since, so 201 changes call it a single
  // time.
  EXPECT_EQ(told, 1);
  // The count goes on past the cap.
  EXPECT_EQ(store.notifications_added.peek(), 201u);
}

TEST_F(GlobalStoreTest, RemotePasswordAppliesAtOnceAndEmptyMeansNone) {
  auto& store = make_store();
  struct Step {
    std::string password;
    std::string offered;
    bool accepted;
  };
  // The steps run in order on one store, so each starts from the password the step before it left.
  // The last two go from "secret" to none, after which both a wrong guess and an empty offer pass.
  const Step steps[] = {
      {"secret", "secret", true},
      {"secret", "guess", false},
      {"", "guess", true},
      {"", "", true},
  };
  int expected_saves = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.password + " / " + step.offered);
    store.set_remote_password(step.password);
    // Every call saves, including the second step's, which sets the password that is already
    // there.
    ++expected_saves;
    EXPECT_EQ(store.password->accepts(step.offered), step.accepted);
    EXPECT_EQ(store.password->get(), step.password);
    EXPECT_EQ(store.settings.peek().remote_password, step.password);
    EXPECT_EQ(read_settings().remote_password, step.password);
    EXPECT_EQ(saves_, expected_saves);
  }
}

TEST_F(GlobalStoreTest, TogglingDiscoveryTwiceRestoresItAndSavesTwice) {
  for (bool initially : {true, false}) {
    SCOPED_TRACE(initially);
    project::Settings saved;
    saved.broadcast_discovery = initially;
    write_settings(saved);
    // The counter belongs to the fixture and outlives each store, so the second round has to start
    // it from zero.
    saves_ = 0;
    auto& store = make_store();
    int settings_told = 0, project_told = 0;
    reactive::Observer settings_view([&] { ++settings_told; });
    reactive::Observer project_view([&] { ++project_told; });
    settings_view.run([&] { (void)store.settings.get(); });
    project_view.run([&] { (void)store.project.get(); });

    store.toggle_broadcast_discovery();
    EXPECT_EQ(settings_told, 1);
    // The setting lives apart from the project, so a view that reads only the project is left
    // alone.
    EXPECT_EQ(project_told, 0);
    EXPECT_EQ(store.discovery->enabled.load(), !initially);
    EXPECT_EQ(read_settings().broadcast_discovery, !initially);

    store.toggle_broadcast_discovery();
    EXPECT_EQ(store.settings.peek().broadcast_discovery, initially);
    EXPECT_EQ(store.discovery->enabled.load(), initially);
    EXPECT_EQ(read_settings().broadcast_discovery, initially);
    EXPECT_EQ(saves_, 2);

    // The next round's make_store replaces `store_`, so this round's server is ended here while
    // its token and handle are still at hand.
    store.server_token.cancel();
    store.server_handle.join();
  }
}

// What the settings show after a reset is what the running server and the
// broadcast use.
TEST_F(GlobalStoreTest, ResetToDefaultsReachesTheRunningPasswordAndBroadcast) {
  project::Settings saved;
  saved.remote_password = "pw";
  saved.broadcast_discovery = false;
  saved.multiplay = false;
  const auto recent = folder_ / "a.qvproject";  // a recent project that is gone is dropped
  std::ofstream(recent) << "<project/>";
  saved.recent_projects = {recent};
  write_settings(saved);
  auto& store = make_store();
  // `nullopt` stands for a client that offers no password at all; it is refused while one is set
  // and let in after the reset.
  ASSERT_FALSE(store.password->accepts(std::nullopt));
  ASSERT_FALSE(store.discovery->enabled.load());
  saves_ = 0;

  store.reset_settings_to_defaults();
  project::Settings expected;
  // The list of recent projects is the one thing that survives; the password, the broadcast and
  // multiplay all return to their defaults.
  expected.recent_projects = {recent};
  EXPECT_EQ(store.settings.peek(), expected);
  EXPECT_EQ(read_settings(), expected);
  EXPECT_EQ(saves_, 1);
  EXPECT_TRUE(store.password->accepts(std::nullopt)) << "no password any more";
  EXPECT_EQ(store.password->get(), "");
  EXPECT_TRUE(store.discovery->enabled.load());
  store.server_token.cancel();
  store.server_handle.join();
}

// A browser sends the password in a request header: fetch refuses text
// beyond Latin-1, sends Latin-1 letters as single bytes the server never
// matches, and trims blanks at the ends.
TEST(RemotePassword, OnlyTextABrowserHeaderCarriesIsAccepted) {
  struct Case {
    std::string password;
    std::string refusal;  // empty: accepted
  };
  const std::string kChars =
      " in a password: use only A-Z, a-z, 0-9, punctuation and spaces. Not saved.";
  // A refused character is quoted whole, both bytes of the first and all three of the second. The
  // string with a NUL is built with its length, because a bare literal would end at the NUL and
  // test only "a".
  const Case cases[] = {
      {"", ""},
      {"Zq7 !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~", ""},
      {"p\xc3\xa4ss", "A browser cannot send \u201c\xc3\xa4\u201d" + kChars},
      {"\xe2\x82\xac", "A browser cannot send \u201c\xe2\x82\xac\u201d" + kChars},
      {"a\tb", "A browser cannot send control characters" + kChars},
      {std::string("a\0b", 3), "A browser cannot send control characters" + kChars},
      {" pw", "A browser drops spaces at the start and end of a password. Not saved."},
      {"pw ", "A browser drops spaces at the start and end of a password. Not saved."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(remote_password_refusal(c.password).value_or(""), c.refusal) << c.password;
  }
}

TEST_F(GlobalStoreTest, QuickSecondRestartCancelsTheServerTheFirstStarted) {
  auto& store = make_store();
  store.remote_state_tx.send("before");

  // Changing the setting does not touch the running server; the new port counts from the next
  // restart. The three starts therefore have ports 8080, 9090 and 9090, and only the last keeps a
  // live token.
  store.settings.update([](project::Settings& s) { s.server_port = 9090; });
  store.restart_server();
  EXPECT_EQ(store.active_server_port.peek(), 9090);
  store.restart_server();

  // The threads record themselves in whatever order they get going, so the
  // starts are told apart by port and by which token is still live.
  auto starts = server_->starts(3);
  ASSERT_EQ(starts.size(), 3u);
  // These point into the local `starts`, which must not change while they are in use.
  std::vector<FakeServer::Start*> on_default, live;
  for (auto& start : starts) {
    if (start.links.port == 8080) on_default.push_back(&start);
    if (!start.token.is_cancelled()) live.push_back(&start);
  }
  ASSERT_EQ(on_default.size(), 1u);
  EXPECT_TRUE(on_default[0]->token.is_cancelled());
  ASSERT_EQ(live.size(), 1u);  // the first restart's server was cancelled by the second
  EXPECT_EQ(live[0]->links.port, 9090);
  // The server from creation and the one from the first restart both return, while the third keeps
  // running.
  EXPECT_TRUE(server_->wait_ended(2));
  EXPECT_FALSE(store.server_handle.is_finished());

  // A restarted server sees only what is published after its start; all
  // servers share the store's password and discovery cells.
  auto& latest = live[0]->links;
  EXPECT_EQ(latest.remote_state.borrow(), "before");
  EXPECT_FALSE(latest.remote_state.has_changed());
  store.remote_state_tx.send("after");
  EXPECT_TRUE(latest.remote_state.has_changed());
  EXPECT_EQ(latest.password, store.password);
  EXPECT_EQ(latest.discovery, store.discovery);

  // The live one is the store's current server.
  store.server_token.cancel();
  EXPECT_TRUE(live[0]->token.is_cancelled());
}

TEST(LocalDateTime, TimeOfDayFollowsTheOffset) {
  LocalDateTime t;
  // 23:30:05 plus one hour passes midnight and must wrap to 00:30:05 instead of giving 24:30:05;
  // two hours back stays within the day at 21:30:05.
  t.instant = std::chrono::sys_days{std::chrono::year{2026} / 12 / 13} + 23h + 30min + 5s;
  t.utc_offset = 1h;
  EXPECT_EQ(t.local_time_of_day(), 30min + 5s);
  t.utc_offset = -2h;
  EXPECT_EQ(t.local_time_of_day(), 21h + 30min + 5s);
}

}  // namespace
}  // namespace qv::state
