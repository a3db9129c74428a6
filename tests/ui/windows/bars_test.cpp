// The main window's top bar and status bar on the headless page.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/interface_addresses.h"
#include "platform/shell/file_dialogs.h"
#include "real_component.h"
#include "runtime/asio.h"
#include "state/clipboard.h"
#include "state/global_store.h"
#include "ui/core/headless_page.h"
#include "ui/core/renderer.h"
#include "ui/rows/row_fixture.h"
#include "ui/widgets/icons.h"
#include "ui/widgets/tooltip.h"
#include "ui/windows/fake_clock.h"
#include "ui/windows/main/status_bar.h"
#include "ui/windows/main/top_bar.h"

namespace qv::ui::windows {
namespace {

using namespace std::chrono_literals;

// Counts the servers started: the store's first, then one per restart.
class QuietServer final : public state::RemoteServer {
 public:
  // Returns at once, so a started server does no work and ends by itself. The count is atomic
  // because tests poll it while a server may be starting on another thread.
  void serve(runtime::CancelToken, state::ServerLinks) override { ++serves; }
  std::atomic<int> serves{0};
};

// Shared fixture for a bar mounted on a headless page over a fresh store. Nothing runs by itself
// on the UI side: after changing the store or firing an event, a test calls settle() to let the
// bar re-render before it reads the page.
class Bars : public ::testing::Test {
 protected:
  void SetUp() override {
    // The loader hands back default settings and the saver just counts, so a test starts from
    // known values and can tell from saves how many times the settings were written.
    state::SettingsPlace place{[] { return project::Settings{}; },
                               [this](const project::Settings&) { ++saves; }};
    store = state::GlobalStore::create(server, std::move(place));
  }
  // restart() comes before each poll() because an io_context that has run out of work stays
  // stopped, and poll() would then return without running anything. Neither call blocks, so work
  // coming from another thread or a timer needs a real wait around this.
  void settle() {
    for (int i = 0; i < 8; ++i) {
      io.restart();
      io.poll();
    }
  }
  // Settles once before returning, so the first render and whatever it posts are done. The caller
  // owns the root and keeps it for as long as the bar is to stay mounted.
  std::unique_ptr<core::Root> mount(core::VNode node) {
    auto root = renderer.mount(page, std::move(node), &window);
    settle();
    return root;
  }
  std::vector<core::NodeId> buttons() const { return page->query("button"); }
  std::string hint(core::NodeId button) const {
    return page->attribute(button, "title").value_or("<none>");
  }

  // Must be declared before renderer, which takes its executor while the members are being
  // constructed.
  runtime::asio::io_context io;
  core::Renderer renderer{io.get_executor()};
  std::shared_ptr<core::HeadlessPage> page = std::make_shared<core::HeadlessPage>();
  // The scope every mount here runs under. Something the bar should find in it, such as the
  // tooltip store, has to be provided before mount().
  core::Scope window;
  std::shared_ptr<QuietServer> server = std::make_shared<QuietServer>();
  std::shared_ptr<widgets::TooltipStore> tooltip = std::make_shared<widgets::TooltipStore>();
  std::shared_ptr<state::GlobalStore> store;
  int saves = 0;
};

TEST_F(Bars, TopBarHoldsItsControlsInThreeGroupsInOrder) {
  // Empty imports, no go_links and null dialogs are enough here, since this test reads the buttons
  // and clicks none.
  auto links = std::make_shared<const TopBarLinks>(
      TopBarLinks{.store = store, .imports = {}, .go_links = {}, .dialogs = nullptr});
  auto root = mount(top_bar(TopBarProps{links}));
  ASSERT_TRUE(page->query_one("div.grid-3.top-bar").has_value());
  const std::vector<std::vector<std::string>> groups = {
      {"Add empty cue", "Add new cue per file", "Add files to new cue", "Add multitrack cue"},
      {"Play selected cue", "Stop selected cue", "Stop all cues", "Reset played",
       "Toggle single/multi play", "Toggle select next after play", "Toggle cue text visibility"},
      {"Toggle dark mode", "Show clock", "Show cue text", "Toggle pad view", "Output volume",
       "Settings"}};
  const char* classes[] = {".horizontal.start", ".horizontal.center", ".horizontal.end"};
  // Both the number of buttons and their order are fixed by the table. The size is asserted first
  // so that the inner loop cannot index past the end of groups[g].
  for (std::size_t g = 0; g < groups.size(); ++g) {
    auto in_group = page->query(std::string(".top-bar ") + classes[g] + " button");
    ASSERT_EQ(in_group.size(), groups[g].size()) << classes[g];
    for (std::size_t i = 0; i < in_group.size(); ++i) EXPECT_EQ(hint(in_group[i]), groups[g][i]);
  }
}

TEST_F(Bars, TopBarTogglesSaveAtOnceAndTheIconsFollow) {
  auto links = std::make_shared<const TopBarLinks>(
      TopBarLinks{.store = store, .imports = {}, .go_links = {}, .dialogs = nullptr});
  auto root = mount(top_bar(TopBarProps{links}));
  // Looks the button up by its hint on each call, so no node id is held across a re-render. A miss
  // is recorded as a failure and yields id 0, letting the lambda return a value.
  auto button_at = [&](const std::string& wanted) {
    for (auto b : buttons()) {
      if (hint(b) == wanted) return b;
    }
    ADD_FAILURE() << wanted;
    return core::NodeId{0};
  };
  auto shows = [&](const std::string& wanted, std::string_view icon) {
    return page->html(button_at(wanted)).find(icon) != std::string::npos;
  };
  using V = model::CueTextVisibility;
  // Gives the cycle a known start: from Show, three clicks must lead to Hide, Dynamic and back to
  // Show. This direct update is not counted as a save, which is why saves is 3 after the three
  // clicks and not 4.
  store->settings.update([](project::Settings& s) { s.cue_text_visibility = V::Show; });
  settle();
  for (V next : {V::Hide, V::Dynamic, V::Show}) {
    page->fire(button_at("Toggle cue text visibility"), core::EventType::click,
               core::PointerEvent{});
    settle();
    EXPECT_EQ(store->settings.peek().cue_text_visibility, next);
  }
  EXPECT_EQ(saves, 3);

  // The old value is read instead of assumed, so the check holds whichever way the default is set.
  const bool pad_view = store->settings.peek().pad_view;
  page->fire(button_at("Toggle pad view"), core::EventType::click, core::PointerEvent{});
  settle();
  EXPECT_NE(store->settings.peek().pad_view, pad_view);
  // The icon shows the view a click would switch to: with the pad view on it is the list, and with
  // it off the pads.
  EXPECT_TRUE(shows("Toggle pad view",
                    store->settings.peek().pad_view ? widgets::icons::LIST : widgets::icons::PADS));
  EXPECT_EQ(saves, 4);

  const bool dark = store->settings.peek().dark_mode;
  page->fire(button_at("Toggle dark mode"), core::EventType::click, core::PointerEvent{});
  settle();
  EXPECT_NE(store->settings.peek().dark_mode, dark);
  // Unlike the pad button, this one pictures the mode now in force: dark mode on shows DARK_MODE.
  EXPECT_TRUE(shows("Toggle dark mode", store->settings.peek().dark_mode
                                            ? widgets::icons::DARK_MODE
                                            : widgets::icons::LIGHT_MODE));

  // No group has been made active in this test, and the new cue is expected at the very end of the
  // list.
  const std::size_t before = store->project.peek().cues.size();
  page->fire(button_at("Add empty cue"), core::EventType::click, core::PointerEvent{});
  settle();
  ASSERT_EQ(store->project.peek().cues.size(), before + 1);
  EXPECT_EQ(store->project.peek().cues.back().name, "New cue");
}

// Builds one track per entry, in the given order. An empty list gives a cue without tracks, which
// cannot raise a track problem.
model::Cue cue_with(std::vector<model::AudioTrack> audio) {
  model::Cue cue;
  for (auto& a : audio) {
    model::Track track;
    track.kind = a;
    cue.tracks.push_back(std::move(track));
  }
  return cue;
}

// Sets the two fields the problem checks vary and leaves the rest at their defaults.
model::AudioTrack audio_track(bool missing, model::OutputStatus status) {
  model::AudioTrack a;
  a.missing = missing;
  a.output_status = status;
  return a;
}

// The flags stand in the order missing, unavailable, on backup. They are gathered over all cues
// and tracks: one cue on backup and another unavailable give {false, true, true}, with both flags
// kept. Letting unavailable hide backup happens later, when the icons are chosen.
TEST(StatusBarProblems, OutputUnavailableWinsAndFlagsAreOred) {
  using S = model::OutputStatus;
  struct Case {
    std::vector<model::Cue> cues;
    TrackProblems found;
  };
  const std::vector<Case> cases = {
      {{}, {}},
      {{cue_with({audio_track(false, S::OnBackup)})}, {false, false, true}},
      {{cue_with({audio_track(false, S::OnBackup)}),
        cue_with({audio_track(false, S::Unavailable)})},
       {false, true, true}},
      {{cue_with({audio_track(true, S::Available), audio_track(false, S::Available)})},
       {true, false, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(track_problems(c.cues), c.found);
}

// Status 0 is off, 1 is running and 2 is failed. Running is the plain look, so its class is empty.
TEST(StatusBarDiscovery, ClassAndHintByStatus) {
  EXPECT_EQ(discovery_class(2), "broadcast-failed");
  EXPECT_EQ(discovery_class(0), "broadcast-off");
  EXPECT_EQ(discovery_class(1), "");
  EXPECT_EQ(discovery_hint(2), "Discovery broadcast failed, click to restart");
  EXPECT_EQ(discovery_hint(0), "Discovery broadcast off");
  EXPECT_EQ(discovery_hint(1), "Discovery broadcast running, click to restart");
}

TEST_F(Bars, StatusBarShowsCountsIconsAndAddresses) {
  // The address listing runs on this pool's one thread, not on the UI context, so its answer
  // arrives at some later moment.
  runtime::BlockingPool pool{1};
  auto links = std::make_shared<const StatusBarLinks>(
      StatusBarLinks{.store = store,
                     .pool = &pool,
                     .list_addresses = [] { return std::string("192.0.2.10"); },
                     .notices = nullptr});
  // Works on a copy of the project, which is changed again further down and set a second time.
  model::Project project = store->project.peek();
  project.cues = {cue_with({audio_track(false, model::OutputStatus::OnBackup)})};
  store->project.set(project);
  // Files under analysis would add an icon of their own, so the count is set to 0 to leave the
  // backup warning alone in the row.
  store->analyzing_count.set(0);
  auto root = mount(status_bar(StatusBarProps{links}));
  // Waits for the pool's answer in real time, at most 50 rounds of 5 ms, or about 250 ms. settle()
  // in each round delivers an answer that has come in; if none does, the check below fails on the
  // empty text.
  for (int i = 0; i < 50 && page->text_content(*page->query_one(".ip-list")).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    settle();
  }
  EXPECT_EQ(page->text_content(*page->query_one(".ip-list")), "192.0.2.10");
  EXPECT_EQ(page->text_content(*page->query_one(".bottom-bar .horizontal.center")), "1 cues");
  // Backup only: one warning icon, the unavailable-output picture.
  auto icons = page->query(".error-icons-row .icon-error");
  ASSERT_EQ(icons.size(), 1u);
  // The whole class string is compared, including the trailing space.
  EXPECT_EQ(page->attribute(icons[0], "class").value_or(""), "icon-error warning ");
  EXPECT_NE(page->html(icons[0]).find(widgets::icons::VOLUME_MISSING), std::string::npos);

  // A cue without tracks has no problems, and then the row itself must be gone, not just its
  // icons. The analyzing text stays and reads 0.
  project.cues = {model::Cue{}};
  store->project.set(project);
  settle();
  EXPECT_FALSE(page->query_one(".error-icons-row").has_value());
  EXPECT_NE(page->text_content(*page->query_one(".bottom-bar .horizontal.start"))
                .find("Analyzing files: 0"),
            std::string::npos);

  // The first button is discovery and the second the web server, an order the web server test
  // relies on too.
  auto server = page->query(".bottom-bar .horizontal.end button");
  ASSERT_EQ(server.size(), 2u);
  EXPECT_EQ(hint(server[0]), "Discovery broadcast off");
  page->fire(server[0], core::EventType::click, core::PointerEvent{});
  // Read straight after fire() with no settle(), so the click handler has to raise the flag before
  // it returns.
  EXPECT_TRUE(store->discovery->restart.load());
}

// Each problem icon's text, as its tooltip shows it, in the bar's order.
TEST_F(Bars, ProblemIconsSayWhatIsWrong) {
  using S = model::OutputStatus;
  struct Icon {
    std::string cls;
    std::string_view picture;
    std::string text;
  };
  const Icon backup{"icon-error warning ", widgets::icons::VOLUME_MISSING,
                    "Some outputs playing through backup devices"};
  // The two spaces are where "warning" would stand. They matter because the class attribute is
  // compared as a whole.
  const Icon unavailable{"icon-error  ", widgets::icons::VOLUME_MISSING,
                         "Some output devices unavailable"};
  const Icon missing{"icon-error  ", widgets::icons::FILE_MISSING, "Some audio files not found"};
  const Icon analyzing{"icon-error warning ", widgets::icons::ANALYZING, "Analyzing audio files"};
  struct Case {
    std::vector<model::AudioTrack> tracks;
    std::uint64_t analyzing;
    std::vector<Icon> icons;
  };
  // Unavailable hides backup, while the other icons stand side by side in the order missing,
  // unavailable, analyzing. In the last case the tracks are unavailable, missing and on backup,
  // and one file is being analyzed: four conditions, but three icons, as backup is left out.
  const std::vector<Case> cases = {
      {{audio_track(false, S::OnBackup)}, 0, {backup}},
      {{audio_track(false, S::OnBackup), audio_track(false, S::Unavailable)}, 0, {unavailable}},
      {{audio_track(true, S::Available)}, 0, {missing}},
      {{}, 2, {analyzing}},
      {{audio_track(false, S::Unavailable), audio_track(true, S::OnBackup)},
       1,
       {missing, unavailable, analyzing}},
  };
  auto links = std::make_shared<const StatusBarLinks>(
      StatusBarLinks{.store = store, .pool = nullptr, .list_addresses = {}, .notices = nullptr});
  window.provide(tooltip);  // with it, hints show in the window's tooltip
  auto root = mount(status_bar(StatusBarProps{links}));
  for (std::size_t n = 0; n < cases.size(); ++n) {
    SCOPED_TRACE("case " + std::to_string(n));
    const Case& c = cases[n];
    // All cases run on the same mounted bar, so icons must also disappear when the next case no
    // longer calls for them.
    store->project.update([&](model::Project& p) { p.cues = {cue_with(c.tracks)}; });
    store->analyzing_count.set(c.analyzing);
    settle();
    const auto icons = page->query(".error-icons-row .icon-error");
    ASSERT_EQ(icons.size(), c.icons.size());
    for (std::size_t i = 0; i < icons.size(); ++i) {
      EXPECT_EQ(page->attribute(icons[i], "class").value_or(""), c.icons[i].cls);
      EXPECT_NE(page->html(icons[i]).find(c.icons[i].picture), std::string::npos);
      // The pointer enters and leaves each icon in turn. Without the leave, a tooltip still
      // showing from one icon could satisfy the visibility check for the next.
      page->fire(icons[i], core::EventType::mouseenter, core::PointerEvent{});
      settle();
      EXPECT_TRUE(tooltip->state.peek().visible);
      EXPECT_EQ(tooltip->state.peek().text, c.icons[i].text);
      page->fire(icons[i], core::EventType::mouseleave, core::PointerEvent{});
      settle();
    }
  }
}

// The button's picture and hint in each state; a click restarts the server
// in every one of them.
TEST_F(Bars, WebServerButtonByStateAndEveryClickRestarts) {
  store->settings.update([](project::Settings& s) { s.server_port = 8123; });
  auto links = std::make_shared<const StatusBarLinks>(
      StatusBarLinks{.store = store, .pool = nullptr, .list_addresses = {}, .notices = nullptr});
  auto root = mount(status_bar(StatusBarProps{links}));
  struct Case {
    bool running;
    std::uint16_t port;
    std::string failure;
    std::string_view picture;
    std::string hint;
  };
  // A failure text is put in front of the usual hint, joined by ". ". With the server running, the
  // hint names the port from active_server_port.
  const std::vector<Case> cases = {
      {false, 0, "", widgets::icons::SERVER_OFF, "Click to restart web server"},
      {false, 0, "remote server disabled: port 80 unavailable (Permission denied)",
       widgets::icons::SERVER_OFF,
       "remote server disabled: port 80 unavailable (Permission denied). Click to restart web "
       "server"},
      {true, 8123, "", widgets::icons::SERVER_ON, "Web server running at port 8123"},
  };
  // Fetched anew on each use because the bar re-renders between checks; at(1) throws if the second
  // button is absent.
  auto button = [&] { return page->query(".bottom-bar .horizontal.end button").at(1); };
  // Polls for up to 200 rounds of 5 ms, about a second, as the start may happen on another thread.
  // The final test is for equality, so a count that has gone past n fails as well.
  auto serves_reach = [&](int n) {
    for (int i = 0; i < 200 && server->serves.load() < n; ++i) std::this_thread::sleep_for(5ms);
    return server->serves.load() == n;
  };
  // The store's own first start has to be counted before the clicks begin. After that each click
  // adds one, so the three cases expect 2, 3 and 4.
  ASSERT_TRUE(serves_reach(1));
  int serves = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hint);
    // The quiet server reports no state, so the test writes it into the store itself. That is also
    // why the running case still shows as running after its click.
    store->server_running.set(c.running);
    store->active_server_port.set(c.port);
    store->server_failure.set(c.failure);
    settle();
    EXPECT_EQ(hint(button()), c.hint);
    EXPECT_NE(page->html(button()).find(c.picture), std::string::npos);
    page->fire(button(), core::EventType::click, core::PointerEvent{});
    settle();
    EXPECT_TRUE(serves_reach(++serves));
    // A failure is named only until the next restart.
    EXPECT_EQ(store->server_failure.peek(), "");
    EXPECT_EQ(hint(button()),
              c.running ? "Web server running at port 8123" : "Click to restart web server");
  }
}

// A listing the test answers and may hold on the pool, counting its calls.
struct ScriptedListing {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> answers;
  bool held = false;
  int calls = 0;

  // Called on the pool's thread. The call is counted and announced before the wait, so a test can
  // see that a held listing has begun. With no scripted answers left it returns an empty string,
  // the same as a failed listing.
  std::string list() {
    std::unique_lock lock(mutex);
    ++calls;
    changed.notify_all();
    changed.wait(lock, [this] { return !held; });
    std::string answer = answers.empty() ? std::string() : answers.front();
    if (!answers.empty()) answers.pop_front();
    return answer;
  }
  // Releasing needs the notification, or a list() already waiting would not look at held again.
  void hold(bool on) {
    std::lock_guard lock(mutex);
    held = on;
    changed.notify_all();
  }
  int count() {
    std::lock_guard lock(mutex);
    return calls;
  }
};

// Puts the bar's pauses on a fake clock while listings still run on a real pool thread. Hence the
// pair of helpers: pass() moves the clock, and until_waiting() sleeps in real time until the
// listing is answered.
class Addresses : public Bars {
 protected:
  void mount_bar(std::function<std::string()> list) {
    links = std::make_shared<const StatusBarLinks>(StatusBarLinks{
        .store = store,
        .pool = &pool,
        .list_addresses = std::move(list),
        .notices = nullptr,
        .wait = [this](runtime::Clock::duration d,
                       std::stop_token stop) { return clock.wait(d, std::move(stop)); },
    });
    // Provided before mounting, so that the bar's hints go to the tooltip store that hovered()
    // reads.
    window.provide(tooltip);
    root = mount(status_bar(StatusBarProps{links}));
  }
  // Runs the UI until the listing's answer is in and the next wait is set.
  void until_waiting() {
    // One pending wait means the listing is over and its pause has begun. Call this after the
    // previous pause has ended, since a wait still pending makes it return at once. It gives up
    // after 400 rounds of at least 1 ms.
    for (int i = 0; i < 400 && clock.pending() == 0; ++i) {
      std::this_thread::sleep_for(1ms);
      settle();
    }
    ASSERT_EQ(clock.pending(), 1u);
  }
  void pass(runtime::Clock::duration d) {
    clock.advance(d);
    settle();
  }
  std::string text() const { return page->text_content(*page->query_one(".ip-list")); }
  // The tooltip's text while the pointer rests on the list, or none.
  std::optional<std::string> hovered() {
    auto list = *page->query_one(".ip-list");
    page->fire(list, core::EventType::mouseenter, core::PointerEvent{});
    settle();
    // Copied before the pointer leaves, because leaving changes the tooltip. The leave then puts
    // things back for the next call.
    auto state = tooltip->state.peek();
    page->fire(list, core::EventType::mouseleave, core::PointerEvent{});
    settle();
    return state.visible ? std::optional(state.text) : std::nullopt;
  }

  // The hold is lifted first: a test that stopped early may have left list() blocked, and the
  // pool's thread would stay in it. The bar is then unmounted and settled while the clock, pool
  // and listing still exist.
  void TearDown() override {
    listing.hold(false);
    root.reset();
    settle();
  }

  // Declared before the pool, so it is destroyed after it; the pool's thread may be using it.
  ScriptedListing listing;
  runtime::BlockingPool pool{1};
  window_tests::FakeClock clock;
  std::shared_ptr<const StatusBarLinks> links;
  std::unique_ptr<core::Root> root;
};

TEST_F(Addresses, ListedAtMountThenASecondAfterEachListingEnds) {
  listing.answers = {"192.0.2.10, 198.51.100.7", "", "10.0.0.1"};
  mount_bar([this] { return listing.list(); });
  until_waiting();
  EXPECT_EQ(listing.count(), 1);
  EXPECT_EQ(text(), "192.0.2.10, 198.51.100.7");
  EXPECT_EQ(hovered(), "192.0.2.10, 198.51.100.7");

  // 999 ms must not start a listing and one more millisecond must, which pins the pause at exactly
  // one second.
  pass(999ms);
  EXPECT_EQ(listing.count(), 1);
  pass(1ms);
  until_waiting();
  EXPECT_EQ(listing.count(), 2);
  // A failed listing: the empty text, and hovering shows nothing.
  EXPECT_EQ(text(), "");
  EXPECT_EQ(hovered(), std::nullopt);

  // The second counts from the end of a slow listing.
  listing.hold(true);
  // Ends the pause and starts the third listing, which blocks in list() because of the hold.
  pass(1s);
  {
    // Waits until the pool's thread is really inside the third call. The block ends the lock's
    // scope, as hold() takes the same mutex.
    std::unique_lock lock(listing.mutex);
    ASSERT_TRUE(listing.changed.wait_for(lock, 5s, [&] { return listing.calls == 3; }));
  }
  // No pause is pending while a listing runs, so the five seconds that follow count for nothing.
  // After the release a full second must pass again: still 3 calls at 999 ms, and the fourth at 1
  // s.
  EXPECT_EQ(clock.pending(), 0u);
  pass(5s);
  listing.hold(false);
  until_waiting();
  EXPECT_EQ(text(), "10.0.0.1");
  pass(999ms);
  EXPECT_EQ(listing.count(), 3);
  pass(1ms);
  until_waiting();
  EXPECT_EQ(listing.count(), 4);
}

// Tells the two runs of the same test apart: unset in the ordinary run, set in the copy that is
// started inside the namespace.
constexpr const char* kAddressListInsideEnv = "QV_ADDRESS_LIST_INSIDE";

// The machine's own listing in a private network, step by step: the bar
// shows what `ip` lists, in its order.
TEST_F(Addresses, ThePrivateNetworksAddressesAsIpListsThem) {
  // The outer run makes no network changes. It starts this same program again in a private
  // network, filtered to this one test, and passes on its result through the exit status, which is
  // nonzero when a test fails.
  if (std::getenv(kAddressListInsideEnv) == nullptr) {
    QV_REQUIRE_REAL(std::system((test::unshare_network() + " true 2>/dev/null").c_str()) == 0,
                    "no network namespace can be made here");
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    // The variable is set in front of the command, so the inner program inherits it and skips this
    // branch. The quotes keep a program path with spaces in one piece.
    const std::string command =
        std::string(kAddressListInsideEnv) + "=1 " + test::unshare_network() + " '" + self +
        "' --gtest_filter=Addresses.ThePrivateNetworksAddressesAsIpListsThem";
    EXPECT_EQ(std::system(command.c_str()), 0) << "the test failed inside its namespace";
    return;
  }
  // Veth pairs stand in for dummies, which need a kernel module that a
  // container cannot load.
  struct Step {
    const char* command;
    const char* shown;
  };
  // Each step adds to the network left by the one before, so the expected texts build up. Loopback
  // is not listed, the IPv6 address on d6 changes nothing, and two addresses on one interface both
  // appear.
  const Step steps[] = {
      {"ip link set lo up", ""},
      {"ip link add d0 type veth peer name d0p && ip addr add 192.0.2.10/24 dev d0 && "
       "ip link set d0 up",
       "192.0.2.10"},
      {"ip link add d6 type veth peer name d6p && ip addr add fd00::1/64 dev d6 && "
       "ip link set d6 up",
       "192.0.2.10"},
      {"ip link add d1 type veth peer name d1p && ip addr add 198.51.100.7/24 dev d1 && "
       "ip addr add 198.51.100.8/24 dev d1 && ip link set d1 up",
       "192.0.2.10, 198.51.100.7, 198.51.100.8"},
  };
  mount_bar(platform::ipv4_address_list);
  until_waiting();
  for (const Step& step : steps) {
    SCOPED_TRACE(step.command);
    ASSERT_EQ(std::system(step.command), 0);
    // Checks the listing by itself first, so a failure shows whether the listing or the bar is at
    // fault.
    EXPECT_EQ(platform::ipv4_address_list(), step.shown);
    pass(1s);
    until_waiting();
    EXPECT_EQ(text(), step.shown);
    // An empty expected text means that hovering shows no tooltip.
    EXPECT_EQ(hovered(), *step.shown == 0 ? std::nullopt : std::optional<std::string>(step.shown));
  }
}

// Mounts the top bar over the row tests' store, with a control that records its commands and file
// dialogs that give scripted answers.
class TopBarClicks : public rows::testing::RowStoreTest {
 protected:
  void SetUp() override {
    // Has to come first, since store_ is copied into the links below. The go_links function reads
    // playback_ later, when it is called.
    RowStoreTest::SetUp();
    links = std::make_shared<const TopBarLinks>(TopBarLinks{
        .store = store_,
        .imports = imports,
        .go_links =
            [this] {
              state::GoLinks go(control, *playback_, clocks_);
              // Time stands still in these tests, so two GO clicks fall on the same instant and
              // the guard must drop the second.
              go.now = [this] { return now; };
              return go;
            },
        .dialogs = &dialog_tasks,
    });
  }
  // The bar goes before the base class tears down the store it is mounted on.
  void TearDown() override {
    root.reset();
    RowStoreTest::TearDown();
  }
  void settle_all() {
    for (int i = 0; i < 8; ++i) settle();
  }
  // Returns right after the first match, because settling may re-render the page and the remaining
  // ids in the loop would then be out of date.
  void click(std::string_view hint) {
    for (auto b : page->query("button")) {
      if (page->attribute(b, "title") == hint) {
        page->fire(b, core::EventType::click, core::PointerEvent{});
        settle_all();
        return;
      }
    }
    ADD_FAILURE() << "no button " << hint;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& c : store_->project.peek().cues) out.push_back(c.name);
    return out;
  }

  state::testing::RecordingControl control;  // the top bar's commands to the show
  platform::shell::ScriptedFileDialogs dialogs;
  // Refers to dialogs, so it must be declared after it.
  platform::shell::FileDialogTasks dialog_tasks{dialogs};
  std::shared_ptr<state::ImportStore> imports = std::make_shared<state::ImportStore>();
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
  std::shared_ptr<const TopBarLinks> links;
  core::Scope window;
  core::Renderer renderer{ui_.get_executor()};
  std::shared_ptr<core::HeadlessPage> page = std::make_shared<core::HeadlessPage>();
  std::unique_ptr<core::Root> root;
};

using FilePaths = std::vector<std::filesystem::path>;

// Table of clicks, the dialog's answer, the commands expected at the control and a check of the
// store afterwards. The loop at the end resets the state for each case, so the cases do not depend
// on their order.
TEST_F(TopBarClicks, EachControlsCommandAndWhatItLeaves) {
  struct Case {
    std::vector<std::string_view> clicks;
    bool saved = false;                    // the project has a file
    std::optional<FilePaths> chosen = {};  // the dialog's answer; none: cancelled
    std::vector<std::string> calls = {};
    std::function<void()> check = {};
  };
  const std::vector<std::string> before = {"b1", "other", "b2", "last"};
  const std::vector<Case> cases = {
      {{"Add empty cue"},
       false,
       {},
       {},
       [this] {
         // Group B is active and its last cue, b2, is at index 2, so the new cue goes to index 3,
         // ahead of "last", and joins B.
         EXPECT_EQ(names(), (std::vector<std::string>{"b1", "other", "b2", "New cue", "last"}));
         EXPECT_EQ(store_->project.peek().cues[3].group, "B");
       }},
      // Three files with group B active: three cues after B's last, in B.
      {{"Add new cue per file"},
       true,
       FilePaths{"/show/a.wav", "/show/b.flac", "/show/c.mp3"},
       {},
       [this] {
         // A cue made from a file takes the file's name without its extension: /show/a.wav becomes
         // "a".
         EXPECT_EQ(names(), (std::vector<std::string>{"b1", "other", "b2", "a", "b", "c", "last"}));
         for (std::size_t i = 3; i < 6; ++i) {
           EXPECT_EQ(store_->project.peek().cues[i].group, "B");
           EXPECT_EQ(store_->project.peek().cues[i].tracks.size(), 1u);
         }
         // A saved project's dialog starts in its folder.
         EXPECT_EQ(dialogs.open_requests.back().start_folder, folder_);
       }},
      {{"Add new cue per file"},
       false,
       std::nullopt,
       {},
       [this, &before] {
         EXPECT_EQ(names(), before);
         // An unsaved project's dialog starts nowhere in particular.
         EXPECT_EQ(dialogs.open_requests.back().start_folder, std::nullopt);
       }},
      {{"Add files to new cue"},
       false,
       FilePaths{"/show/x.wav", "/show/y.wav"},
       {},
       [this] {
         // Both files become tracks of a single new cue, in contrast to the command that makes a
         // cue per file.
         EXPECT_EQ(names(), (std::vector<std::string>{"b1", "other", "b2", "New cue", "last"}));
         EXPECT_EQ(store_->project.peek().cues[3].tracks.size(), 2u);
       }},
      {{"Add files to new cue"},
       false,
       std::nullopt,
       {},
       [this, &before] { EXPECT_EQ(names(), before); }},
      // The cue editor's old target must not take the new tracks.
      {{"Add multitrack cue"},
       false,
       FilePaths{"/show/m1.wav", "/show/m2.wav"},
       {},
       [this, &before] {
         // The files are handed over for later and no cue is made yet, so the list of names stays
         // as it was.
         EXPECT_EQ(imports->multitrack_files.peek(), (FilePaths{"/show/m1.wav", "/show/m2.wav"}));
         EXPECT_EQ(imports->multitrack_target_cue.peek(), std::nullopt);
         EXPECT_EQ(names(), before);
       }},
      {{"Add multitrack cue"},
       false,
       std::nullopt,
       {},
       [this] {
         // Cancelling touches neither value: the target is still the "b2" set before the click.
         EXPECT_EQ(imports->multitrack_files.peek(), std::nullopt);
         EXPECT_EQ(imports->multitrack_target_cue.peek(), "b2");
       }},
      // The guarded GO with advance: a second GO at once is dropped; the
      // stops have no guard and leave the fade to the settings.
      {{"Play selected cue", "Play selected cue", "Stop selected cue", "Stop all cues"},
       false,
       {},
       {"play 0", "stop 2", "stop all sparing locked"},
       [this] {
         // The first GO plays cue 0 and moves the selection past "other" to index 2. That is why
         // the stop that follows is recorded as "stop 2".
         EXPECT_EQ(store_->selected_cue.peek(), 2u);  // the next cue of group B
         EXPECT_TRUE(store_->project.peek().cues[0].finished);
       }},
      {{"Reset played"},
       false,
       {},
       {},
       [this] {
         // The setup marks b2 as finished, so there is a mark to clear.
         for (const auto& c : store_->project.peek().cues) EXPECT_FALSE(c.finished) << c.id;
       }},
      {{"Toggle single/multi play", "Toggle select next after play"},
       false,
       {},
       {},
       [this] {
         EXPECT_FALSE(store_->settings.peek().multiplay);
         EXPECT_FALSE(store_->settings.peek().select_next_cue_on_play);
         ASSERT_EQ(saved_settings_.size(), 2u);  // each at once
         EXPECT_FALSE(saved_settings_[0].multiplay);
         EXPECT_FALSE(saved_settings_[1].select_next_cue_on_play);
       }},
  };
  root = renderer.mount(page, top_bar(TopBarProps{links}), &window);
  settle_all();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.clicks.front()) + (c.chosen ? "" : ", no files"));
    set_cues({cue("b1", "B"), cue("other"), cue("b2", "B"), cue("last")});
    store_->project.update([](model::Project& p) { p.cues[2].finished = true; });
    store_->project_path.set(c.saved ? folder_ / "show.qvproject" : std::filesystem::path());
    store_->active_group.set("B");
    store_->selected_cue.set(0);
    // With the clock standing still, a play time left by an earlier case would make the guard drop
    // this case's first GO.
    store_->last_play_time.set(std::nullopt);
    store_->settings.set(project::Settings{});
    // Cleared after the settings are reset, so that the list holds just what the clicks save.
    saved_settings_.clear();
    imports->multitrack_files.set(std::nullopt);
    imports->multitrack_target_cue.set("b2");
    control.calls.clear();
    // Answers are scripted only for cases that choose files; without one, an opened dialog counts
    // as cancelled.
    if (c.chosen) dialogs.answer_open(*c.chosen);
    settle_all();
    for (std::string_view hint : c.clicks) click(hint);
    // The full list is compared, so a GO that should have been dropped would show up as an extra
    // line.
    EXPECT_EQ(control.lines(), c.calls);
    c.check();
  }
}

}  // namespace
}  // namespace qv::ui::windows
