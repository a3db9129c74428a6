// The settings window's Timecode tab on the headless page: its option
// lists, which rows a source shows, what each control writes, the Control
// toggle with the cues that follow it, the Test buttons and the interface
// scan.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "eventually.h"
#include "real_component.h"
#include "runtime/asio.h"
#include "runtime/blocking_pool.h"
#include "state/show_registries.h"
#include "timecode/clock.h"
#include "ui/core/headless_page.h"
#include "ui/core/renderer.h"
#include "ui/windows/quiet_store.h"
#include "ui/windows/settings/interface_scan.h"
#include "ui/windows/settings/settings_window.h"
#include "ui/windows/settings/timecode_choices.h"
#include "ui/windows/window_host.h"
#include "ui/windows/window_root.h"

namespace qv::ui::windows::settings {
namespace {

using Options = std::vector<widgets::DropdownOption>;
using Strings = std::vector<std::string>;

// Only the three fields the option lists read are passed in; the rest of the device keeps its
// defaults.
output::AudioDevice device(std::string id, std::string name, std::uint16_t channels) {
  output::AudioDevice d;
  d.id = std::move(id);
  d.name = std::move(name);
  d.channels = channels;
  return d;
}

// The address is a number with the first octet in the highest byte, so 0x0A000009 is listed as
// 10.0.0.9. The broadcast address is left unset.
platform::Ipv4Interface iface(std::string name, std::uint32_t address, bool loopback = false) {
  return platform::Ipv4Interface{
      .name = std::move(name), .address = address, .broadcast = std::nullopt, .loopback = loopback};
}

TEST(TimecodeChoices, TextsReadBackAsValues) {
  // The match is exact and case-sensitive. Text that isn't "Input", the empty string included,
  // reads as Output.
  EXPECT_EQ(kind_from_text("Input"), model::TimecodeKind::Input);
  for (const char* other : {"Output", "input", "", "Inputs"}) {
    EXPECT_EQ(kind_from_text(other), model::TimecodeKind::Output) << other;
  }
  // A text outside the four options falls back to 25 fps. Plain "29.97" is such a text, since the
  // option is spelt "29.97 DF".
  const struct {
    const char* text;
    model::FrameRate rate;
  } rates[] = {{"24", model::FrameRate::Fps24},           {"25", model::FrameRate::Fps25},
               {"29.97 DF", model::FrameRate::Fps2997Df}, {"30", model::FrameRate::Fps30},
               {"29.97", model::FrameRate::Fps25},        {"", model::FrameRate::Fps25}};
  for (const auto& r : rates) EXPECT_EQ(rate_from_text(r.text), r.rate) << r.text;
  // The whole text must be a number that fits 16 bits, with a leading plus allowed. 65535 is kept,
  // while 65536, a negative number or a trailing space gives channel 0.
  const struct {
    const char* text;
    std::uint16_t channel;
  } channels[] = {{"0", 0},  {"1", 1}, {"+7", 7}, {"65535", 65535}, {"65536", 0},
                  {"-1", 0}, {"x", 0}, {"", 0},   {"+", 0},         {"3 ", 0}};
  for (const auto& c : channels) EXPECT_EQ(channel_from_text(c.text), c.channel) << c.text;
}

TEST(TimecodeChoices, OptionLists) {
  EXPECT_EQ(kind_options(), (Options{{"Input", "Input"}, {"Output", "Output"}}));
  EXPECT_EQ(rate_options(),
            (Options{{"24", "24"}, {"25", "25"}, {"29.97 DF", "29.97 DF"}, {"30", "30"}}));

  // The empty value comes first and stands for no output, so a source whose output was never set
  // has an entry to show.
  model::Output a;
  a.id = "o1";
  a.name = "Main";
  EXPECT_EQ(output_options({a}), (Options{{"", "None"}, {"o1", "Main"}}));

  // An option's value is the interface name and its label is the address. Two addresses on eth0
  // therefore give two options with the same value.
  const std::vector<InterfaceEntry> present{{"eth0", "10.0.0.1"}, {"eth0", "10.0.0.2"}};
  EXPECT_EQ(interface_options("", present),
            (Options{{"", "All"}, {"eth0", "10.0.0.1"}, {"eth0", "10.0.0.2"}}));
  // A saved name that is present adds no entry, so the list equals the one for no saved name.
  EXPECT_EQ(interface_options("eth0", present), interface_options("", present));
  // A saved name that is absent gets its own entry directly after "All", so the choice stays
  // visible while the interface is away. The same holds when nothing at all is present.
  EXPECT_EQ(
      interface_options("en5", present),
      (Options{
          {"", "All"}, {"en5", "en5 (disconnected)"}, {"eth0", "10.0.0.1"}, {"eth0", "10.0.0.2"}}));
  EXPECT_EQ(interface_options("en5", {}), (Options{{"", "All"}, {"en5", "en5 (disconnected)"}}));

  // "Silent" has no channels: it still appears among the devices, but its channel list is empty.
  const state::DevicesByHost inputs{
      {"ALSA", {device("alsa:mic", "Mic", 1)}},
      {"PulseAudio", {device("pulse:a", "Desk", 2), device("pulse:b", "Silent", 0)}}};
  EXPECT_EQ(
      driver_options(inputs),
      (Options{{"Art-Net", "Art-Net (UDP 6454)"}, {"ALSA", "ALSA"}, {"PulseAudio", "PulseAudio"}}));
  // Host names are matched without regard to case here and in the channel lookup below.
  EXPECT_EQ(device_options(inputs, "pulseaudio"),
            (Options{{"pulse:a", "Desk"}, {"pulse:b", "Silent"}}));
  EXPECT_TRUE(device_options(inputs, "Art-Net").empty());
  EXPECT_TRUE(device_options(inputs, "").empty());
  // Values count channels from 0 and labels from 1, so the second channel is stored as "1" and
  // shown as "2".
  EXPECT_EQ(channel_options(inputs, "PULSEAUDIO", "pulse:a"), (Options{{"0", "1"}, {"1", "2"}}));
  EXPECT_TRUE(channel_options(inputs, "PulseAudio", "pulse:b").empty());
  EXPECT_TRUE(channel_options(inputs, "PulseAudio", "gone").empty());
  EXPECT_TRUE(channel_options(inputs, "JACK", "pulse:a").empty());
}

// The two times differ, 5 s for the run and 7 s for the trigger, so a toggle that swapped or
// cleared them would be caught.
model::Cue cue(std::string id, std::string run, std::string trigger) {
  model::Cue c;
  c.id = std::move(id);
  c.tcrunsource = std::move(run);
  c.tcrunstart = model::Duration::from_seconds(5);
  c.tctriggersource = std::move(trigger);
  c.tctriggertime = model::Duration::from_seconds(7);
  return c;
}

// A source that is Cue Triggered is referred to by a cue's run source, and a Remote one by its
// trigger source. The toggle moves the id from one field to the other in the cues that name it.
TEST(TimecodeControlToggle, CarriesTheCuesReferencesAcross) {
  model::Project p;
  model::TimecodeSource tc;
  tc.id = "tc";
  p.timecode_sources = {tc};
  p.cues = {cue("triggered", "", "tc"), cue("both", "other", "tc"), cue("runs", "tc", ""),
            cue("unrelated", "other", "else")};

  toggle_control(p, "tc");  // Remote -> Cue Triggered
  EXPECT_EQ(p.timecode_sources[0].control, model::TimecodeControl::CueTriggered);
  // "both" loses its run source "other" because the moved id overwrites it, and its trigger is
  // emptied. The cue that names neither field with this id keeps its values.
  const std::vector<std::pair<std::string, std::string>> after_first{
      {"tc", ""}, {"tc", ""}, {"tc", ""}, {"other", "else"}};
  for (std::size_t i = 0; i < p.cues.size(); ++i) {
    EXPECT_EQ(std::pair(p.cues[i].tcrunsource, p.cues[i].tctriggersource), after_first[i])
        << p.cues[i].id;
    EXPECT_EQ(p.cues[i].tcrunstart, model::Duration::from_seconds(5));
    EXPECT_EQ(p.cues[i].tctriggertime, model::Duration::from_seconds(7));
  }

  // This cue arrives while the source is Cue Triggered. Its run source "tc" will move into the
  // trigger field on the way back and replace the "other" already there.
  p.cues.push_back(cue("late", "tc", "other"));
  toggle_control(p, "tc");  // back to Remote
  EXPECT_EQ(p.timecode_sources[0].control, model::TimecodeControl::Remote);
  // Two toggles don't restore the start. "runs" began with "tc" as its run source and now has it
  // as its trigger, and "both" doesn't get "other" back.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(p.cues[i].tcrunsource, "") << p.cues[i].id;
    EXPECT_EQ(p.cues[i].tctriggersource, "tc") << p.cues[i].id;
  }
  EXPECT_EQ(p.cues[3].tcrunsource, "other");
  EXPECT_EQ(p.cues[4].tctriggersource, "tc");  // lost "other"

  // An unknown id must leave the whole project equal to what it was, cues included.
  const model::Project before = p;
  toggle_control(p, "missing");
  EXPECT_EQ(p, before);
}

TEST(InterfaceEntries, NonLoopbackSortedByNameThenAddressText) {
  const InterfaceListing listed{{iface("eth1", 0x0A000009), iface("lo", 0x7F000001, true),
                                 iface("eth0", 0x0A00000A), iface("eth0", 0x0A000009),
                                 iface("Wlan", 0xC0000201)}};
  EXPECT_EQ(interface_entries(listed), (std::vector<InterfaceEntry>{{"Wlan", "192.0.2.1"},
                                                                    {"eth0", "10.0.0.10"},
                                                                    {"eth0", "10.0.0.9"},
                                                                    {"eth1", "10.0.0.9"}}));
  // A failed listing reads as no interfaces, not as an error for the caller to handle.
  EXPECT_TRUE(interface_entries(std::unexpected(std::string("no"))).empty());
}

// Set for the inner run of the namespace test. Its absence tells the outer run to start the inner
// one, and without it the test would launch itself without end.
constexpr const char* kInsideEnv = "QV_INTERFACE_SCAN_INSIDE";

// Returns what the command wrote to its standard output. It is empty when the pipe can't be
// opened, and the command's exit status is dropped, so callers judge by the text alone.
std::string output_of(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// What iproute2 lists: each IPv4 address of every interface but lo.
std::vector<InterfaceEntry> ip_addresses() {
  std::vector<InterfaceEntry> out;
  // Parsing is told not to throw. Empty or broken output becomes a discarded value, which isn't an
  // array, and the function returns an empty list.
  const auto listed = nlohmann::json::parse(output_of("ip -j -4 addr"), nullptr, false);
  if (!listed.is_array()) return out;
  for (const auto& link : listed) {
    if (link.value("ifname", "") == "lo") continue;
    // A link without address information falls back to an empty array and adds nothing.
    for (const auto& address : link.value("addr_info", nlohmann::json::array())) {
      out.push_back(InterfaceEntry{link.value("ifname", ""), address.value("local", "")});
    }
  }
  // Sorted by name, then address text, the same order interface_entries gives, so the two lists
  // can be compared directly.
  std::ranges::sort(out, [](const InterfaceEntry& a, const InterfaceEntry& b) {
    return std::tie(a.name, a.address) < std::tie(b.name, b.address);
  });
  return out;
}

// Runs itself again inside a new network namespace with two interfaces of
// IPv4 addresses (two on one) and one with IPv6 only.
TEST(InterfaceEntries, MatchIproute2InAPrivateNetwork) {
  // The outer run ends inside this branch. The code after it changes network interfaces and must
  // be reached only by the inner run, which has a namespace of its own.
  if (std::getenv(kInsideEnv) == nullptr) {
    // Tries the namespace with a command that does nothing, so a machine that can't make one is
    // told apart from a failure of the test itself.
    QV_REQUIRE_REAL(std::system((test::unshare_network() + " true 2>/dev/null").c_str()) == 0,
                    "no network namespace can be made here");
    // The link is resolved here because inside the shell command /proc/self would refer to another
    // process. The quotes added below keep a path with spaces in one piece.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    const std::string command = std::string(kInsideEnv) + "=1 " + test::unshare_network() + " '" +
                                self +
                                "' --gtest_filter=InterfaceEntries.MatchIproute2InAPrivateNetwork";
    // The test binary exits with a non-zero status when a test fails, which is how a failure
    // inside the namespace reaches this run.
    EXPECT_EQ(std::system(command.c_str()), 0) << "the test failed inside its namespace";
    return;
  }
  // Veth pairs stand in for dummies, which need a kernel module that a
  // container cannot load.
  ASSERT_EQ(
      std::system("ip link set lo up && "
                  "ip link add d0 type veth peer name d0p && "
                  "ip addr add 10.99.0.2/24 dev d0 && ip addr add 10.99.0.1/24 dev d0 && "
                  "ip link add d1 type veth peer name d1p && "
                  "ip addr add 10.98.0.1/24 dev d1 && "
                  "ip link add d6 type veth peer name d6p && ip addr add fd00::1/64 dev d6 && "
                  "ip link set d0 up && ip link set d1 up && ip link set d6 up"),
      0);
  // The addresses of d0 were added as .2 then .1 and are expected sorted. d6 is missing because
  // its address is IPv6, and the peer ends were given no IPv4 address.
  const std::vector<InterfaceEntry> expected{
      {"d0", "10.99.0.1"}, {"d0", "10.99.0.2"}, {"d1", "10.98.0.1"}};
  // Checks the reference first and stops on a mismatch, so a setup that went wrong isn't blamed on
  // interface_entries.
  ASSERT_EQ(ip_addresses(), expected);
  EXPECT_EQ(interface_entries(platform::ipv4_interfaces()), expected);
}

// A window that reports itself open, visible and neither fullscreen nor minimised, and ignores
// each request. The window context needs one, though no real window exists.
struct Desktop final : DesktopWindow {
  bool is_open() const override { return true; }
  platform::shell::WindowGeometry geometry() const override { return {}; }
  bool is_fullscreen() const override { return false; }
  void leave_fullscreen() override {}
  bool is_visible() const override { return true; }
  bool is_minimised() const override { return false; }
  void focus() override {}
  void close() override {}
  void set_keep_above(bool) override {}
};

// Creates nothing: the fixture mounts the window root on its own page, so the host needs a backend
// only to be constructed.
struct NoBackend final : WindowBackend {
  std::shared_ptr<DesktopWindow> create(WindowHost&, NewWindow) override { return nullptr; }
};

// The interfaces the tab's scan finds, set by the test, with a count of
// listings.
struct FakeInterfaces {
  // Guards the listing, which a scan can read on a pool thread while the test replaces it. The
  // counter is atomic because tests read it without taking the lock.
  std::mutex mutex;
  // Starts as a listing that succeeded and found nothing. A test can store an error here instead
  // to make the scan fail.
  InterfaceListing now{std::vector<platform::Ipv4Interface>{}};
  std::atomic<int> listings{0};
  InterfaceListing list() {
    std::lock_guard lock(mutex);
    ++listings;
    return now;
  }
  void set(InterfaceListing next) {
    std::lock_guard lock(mutex);
    now = std::move(next);
  }
};

// Mounts the real settings window on a headless page and drives it through clicks and keys. The
// store, the show registries and the fake interfaces are shared with the window, so a test can
// prepare them before open() and read back what the controls wrote.
class TimecodeTab : public ::testing::Test {
 protected:
  // Unmounts the window while the scope, host, page and store it was mounted with are still alive.
  void TearDown() override { root.reset(); }

  void open() {
    host = std::make_shared<WindowHost>(store, io.get_executor(), backend, WindowContents{});
    // The window uses the same registries object as the test, so a clock started by a button can
    // be found through show.
    host->registries = show;
    // The callback holds its own reference to the fake. The fixture's pointer is destroyed before
    // the pool, so a listing still running then needs that reference to stay valid.
    auto fake = interfaces;
    // The period is copied here, so a test that wants another one must set it before open(). The
    // pool is only borrowed and belongs to the fixture.
    auto scan = std::make_shared<InterfaceScan>(
        InterfaceScan{.pool = &pool, .list = [fake] { return fake->list(); }, .period = period});
    host->contents.set(WindowKind::settings, [scan](const WindowProps& p) {
      return settings_window(SettingsWindowProps{p.store, scan});
    });
    auto context = std::make_shared<WindowContext>(
        WindowContext{.host = host, .self = std::make_shared<Desktop>()});
    // The context must be in the scope before the mount below, which takes the scope as the tree's
    // parent.
    scope = std::make_unique<core::Scope>();
    scope->provide(context);
    auto links = std::make_shared<const WindowRootLinks>(WindowRootLinks{
        .host = host,
        .context = context,
        .kind = WindowKind::settings,
        .props = WindowProps{.store = store, .cue_index = 0, .cue_id = {}, .imports = nullptr},
        .window = nullptr,
        .centre_on = {},
    });
    root = renderer.mount(page, window_root(WindowRootProps{links}), scope.get());
    // The first render has to be done before the tab buttons can be found and clicked.
    settle();
    tab("Timecode");
  }
  // Returns straight after the click, because the click redraws the page and the remaining nodes
  // of the query may no longer exist.
  void tab(std::string_view title) {
    for (auto b : page->query("button.tab-btn")) {
      if (page->text_content(b) == title) return click(b);
    }
    ADD_FAILURE() << "no tab " << title;
  }
  // Runs what is due on the UI thread; returns the components drawn. One
  // handler at a time, each followed by a flush of our own, so every render
  // is counted here and not inside a posted flush.
  std::size_t settle() {
    std::size_t rendered = 0;
    // Several rounds, because a render or handler may post more work. Each round restarts the
    // context: once it has run out of work it counts as stopped, and polling it would run nothing.
    for (int i = 0; i < 10; ++i) {
      io.restart();
      // The flush comes before the poll, so a change the test made directly is drawn even when no
      // handler is waiting, and the last handler run is still followed by a flush.
      do {
        renderer.flush();
        rendered += renderer.last_flush().components_rendered;
      } while (io.poll_one() > 0);
    }
    return rendered;
  }
  void click(core::NodeId node) {
    page->fire(node, core::EventType::click, core::PointerEvent{});
    settle();
  }
  // Takes the first button on the page with exactly this text. Toggles are found by the text they
  // show now, such as "Off" before the click and "On" after it.
  void click(std::string_view text) {
    for (auto b : page->query("button")) {
      if (page->text_content(b) == text) return click(b);
    }
    ADD_FAILURE() << "no button " << text;
  }
  // The button that adds a source is found by its place in the layout, so the Timecode tab must be
  // showing.
  void add() { click(page->query(".grid-2.fill .horizontal.end button").front()); }
  void key(const char* code) {
    // Sends the key to each open channel it meets. Closed ones among the first eight are skipped,
    // so gaps are allowed there; from index 8 on, the first closed channel ends the loop.
    for (std::size_t i = 0; page->channel_open(i) || i < 8; ++i) {
      if (page->channel_open(i)) {
        page->send_on_channel(i, nlohmann::json{{"type", "keydown"},
                                                {"code", code},
                                                {"ctrl", false},
                                                {"shift", false},
                                                {"meta", false}});
      }
    }
    settle();
  }
  // The grid's own cells, in order.
  std::vector<core::NodeId> cells() const {
    // The query also returns elements nested inside a cell, which must be left out so that a
    // label's neighbour in the list is its control. Without the grid the list is empty.
    std::vector<core::NodeId> out;
    auto grid = page->query_one(".grid-2-stretch");
    if (!grid) return out;
    std::string top;
    for (auto n : page->query_within(*grid, "[class]")) {
      std::string html = page->html(n);
      // An element is nested if its HTML is shorter than the last kept cell's and occurs in it, as
      // a button inside its cell does. Requiring it to be shorter keeps two identical cells in a
      // row, and skipping leaves the kept cell as the one to compare with.
      if (!top.empty() && top.size() > html.size() && top.find(html) != std::string::npos) continue;
      out.push_back(n);
      top = std::move(html);
    }
    return out;
  }
  Strings labels() const {
    Strings out;
    for (auto n : cells()) {
      if (page->attribute(n, "class").value_or("") == "label") out.push_back(page->text_content(n));
    }
    return out;
  }
  // The cell beside the label.
  core::NodeId control(std::string_view label) const {
    // Stops one short of the end, since a label in last place has no cell beside it. A missing row
    // records a failure and returns node 0, and the test carries on.
    auto all = cells();
    for (std::size_t i = 0; i + 1 < all.size(); ++i) {
      if (page->attribute(all[i], "class").value_or("") == "label" &&
          page->text_content(all[i]) == label) {
        return all[i + 1];
      }
    }
    ADD_FAILURE() << "no row " << label;
    return 0;
  }
  // Joins the text of everything in the cell, so the Test row with its two buttons reads
  // "StartStop".
  std::string shown(std::string_view label) const { return page->text_content(control(label)); }
  void open_list(std::string_view label) {
    // The headless page has no layout of its own. The cell's rectangle and the answer to the
    // script query are supplied before the click, so they are ready when the list opens.
    const core::NodeId cell = control(label);
    page->set_rect(cell, core::Rect{10, 10, 100, 30});
    page->queue_eval_answer(nlohmann::json::array({1280, 800}));
    click(page->query_within(cell, "button").front());
  }
  // Reads the open list and closes it again with Escape, so the next step doesn't find these
  // entries still on the page.
  Strings entries(std::string_view label) {
    open_list(label);
    Strings out;
    for (auto entry : page->query(".dropdown-link")) out.push_back(page->text_content(entry));
    key("Escape");
    return out;
  }
  // Picks by the label shown, not by the stored value, which matters where two options share a
  // value. If no entry matches, the list is left open.
  void choose(std::string_view label, std::string_view entry) {
    open_list(label);
    for (auto e : page->query(".dropdown-link")) {
      if (page->text_content(e) == entry) return click(e);
    }
    ADD_FAILURE() << "no entry " << entry << " in " << label;
  }
  // Returns a copy, so a source a test holds doesn't change with later clicks.
  std::vector<model::TimecodeSource> sources() const {
    return store->project.peek().timecode_sources;
  }
  model::TimecodeSource source() const { return sources().at(0); }
  // Replaces the whole list with this one source. It also works before open(), when there is
  // nothing to draw yet.
  void set_source(model::TimecodeSource s) {
    store->project.update([&](model::Project& p) { p.timecode_sources = {std::move(s)}; });
    settle();
  }

  // The order of these members matters. The renderer is built from the io context above it, and
  // destruction runs from the bottom up, so the root goes before its scope and both before the
  // host, store, page and renderer.
  runtime::asio::io_context io;
  core::Renderer renderer{io.get_executor()};
  std::shared_ptr<core::HeadlessPage> page = std::make_shared<core::HeadlessPage>();
  std::shared_ptr<state::GlobalStore> store = window_tests::quiet_store();
  runtime::BlockingPool pool{1};
  std::shared_ptr<FakeInterfaces> interfaces = std::make_shared<FakeInterfaces>();
  // Long enough by default that few scans happen during a test; the scan test shortens it.
  std::chrono::milliseconds period{3000};
  NoBackend backend;
  std::shared_ptr<WindowHost> host;
  std::shared_ptr<state::ShowRegistries> show = std::make_shared<state::ShowRegistries>();
  std::unique_ptr<core::Scope> scope;
  std::unique_ptr<core::Root> root;
};

// The fixed id is what the tests' cues and clock specs refer to. An empty host means an input with
// no driver chosen.
model::TimecodeSource tc(model::TimecodeKind kind, std::string host = "") {
  model::TimecodeSource s;
  s.id = "tc-test";
  s.name = "Timecode 1";
  s.kind = kind;
  s.host = std::move(host);
  return s;
}

TEST_F(TimecodeTab, NewSourcesAreNumberedOutputsWithTheirDefaults) {
  open();
  EXPECT_FALSE(page->query_one(".grid-2-stretch").has_value());  // no sources: no detail
  for (int i = 0; i < 3; ++i) add();
  ASSERT_EQ(sources().size(), 3u);
  EXPECT_EQ(sources()[2].name, "Timecode 3");
  // The three keys together remove one source; the count is checked only after Enter.
  key("ArrowDown");
  key("Delete");
  key("Enter");
  ASSERT_EQ(sources().size(), 2u);
  add();
  EXPECT_EQ(sources()[2].name, "Timecode 3");

  const model::TimecodeSource made = sources()[2];
  EXPECT_EQ(made.kind, model::TimecodeKind::Output);
  EXPECT_EQ(made.fps, model::FrameRate::Fps25);
  EXPECT_EQ(made.control, model::TimecodeControl::Remote);
  EXPECT_FALSE(made.artnet);
  EXPECT_EQ(made.freewheel, model::Duration::from_seconds(1));

  EXPECT_EQ(labels(), (Strings{"Kind", "Frame Rate", "Audio Output", "Art-Net", "Control",
                               "Position", "Test"}));
  for (auto [row, text] : {std::pair{"Kind", "Output"},
                           {"Frame Rate", "25"},
                           {"Audio Output", "None"},
                           {"Art-Net", "Off"},
                           {"Control", "Remote"},
                           {"Position", "--:--:--:--"},
                           {"Test", "StartStop"}}) {
    EXPECT_EQ(shown(row), text) << row;
  }
  EXPECT_TRUE(page->query_one(".cue-row-separator.grid-track-span-2").has_value());
}

TEST_F(TimecodeTab, RowsFollowKindArtNetDriverAndControl) {
  const Strings output{"Kind",    "Frame Rate", "Audio Output", "Art-Net",
                       "Control", "Position",   "Test"};
  const Strings input{"Kind", "Frame Rate", "Driver", "Device", "Channel", "Freewheel", "Position"};
  // Each case changes one thing against the plain rows: Art-Net adds Interface to an output, Cue
  // Triggered takes Test away, and an Art-Net input has no Device or Channel. Lower-case "art-net"
  // gets the ordinary input rows, although audio host names match in any case.
  auto artnet_out = tc(model::TimecodeKind::Output);
  artnet_out.artnet = true;
  auto cue_triggered = tc(model::TimecodeKind::Output);
  cue_triggered.control = model::TimecodeControl::CueTriggered;
  const struct {
    const char* name;
    model::TimecodeSource source;
    Strings rows;
  } cases[] = {
      {"output", tc(model::TimecodeKind::Output), output},
      {"Art-Net output",
       artnet_out,
       {"Kind", "Frame Rate", "Audio Output", "Art-Net", "Interface", "Control", "Position",
        "Test"}},
      {"cue-triggered output",
       cue_triggered,
       {"Kind", "Frame Rate", "Audio Output", "Art-Net", "Control", "Position"}},
      {"input", tc(model::TimecodeKind::Input), input},
      {"Art-Net input",
       tc(model::TimecodeKind::Input, "Art-Net"),
       {"Kind", "Frame Rate", "Driver", "Freewheel", "Position"}},
      {"lower-case art-net input", tc(model::TimecodeKind::Input, "art-net"), input},
  };
  // The tab is opened once and the sources are swapped underneath it, so the rows must follow a
  // change and not just a fresh mount.
  open();
  for (const auto& c : cases) {
    set_source(c.source);
    EXPECT_EQ(labels(), c.rows) << c.name;
  }
}

TEST_F(TimecodeTab, OutputControlsWriteTheSource) {
  model::Output main;
  main.id = "out-1";
  main.name = "Main";
  store->project.update([&](model::Project& p) { p.outputs = {main}; });
  interfaces->set(std::vector{iface("eth0", 0x0A000001), iface("eth0", 0x0A000002)});
  auto s = tc(model::TimecodeKind::Output);
  // A name the fake doesn't list, to bring up the disconnected entry once Art-Net is on.
  s.artnetiface = "en5";
  set_source(s);
  open();
  // The count rises inside the listing itself, before its result is handed back. The settle after
  // the wait runs what has been posted since.
  ASSERT_TRUE(test::eventually([&] {
    settle();
    return interfaces->listings > 0;
  }));
  settle();

  EXPECT_EQ(entries("Audio Output"), (Strings{"None", "Main"}));
  choose("Audio Output", "Main");
  EXPECT_EQ(source().output, "out-1");
  choose("Frame Rate", "29.97 DF");
  EXPECT_EQ(source().fps, model::FrameRate::Fps2997Df);
  EXPECT_EQ(shown("Position"), "--:--:--:--");  // no clock for it

  click("Off");
  EXPECT_TRUE(source().artnet);
  EXPECT_EQ(shown("Interface"), "en5 (disconnected)");
  EXPECT_EQ(entries("Interface"), (Strings{"All", "en5 (disconnected)", "10.0.0.1", "10.0.0.2"}));
  choose("Interface", "10.0.0.2");
  EXPECT_EQ(source().artnetiface, "eth0");
  EXPECT_EQ(shown("Interface"), "10.0.0.1");  // the first option of that name
  click("On");
  EXPECT_FALSE(source().artnet);
  EXPECT_EQ(source().artnetiface, "eth0");  // kept while the row is hidden

  // A channel other than 0 is planted directly, so the reset caused by the change of kind can be
  // seen. The output is expected to survive that change.
  store->project.update([](model::Project& p) { p.timecode_sources[0].channel = 3; });
  choose("Kind", "Input");
  EXPECT_EQ(source().kind, model::TimecodeKind::Input);
  EXPECT_EQ(source().channel, 0);
  EXPECT_EQ(source().output, "out-1");
  EXPECT_TRUE(source().host.empty());
  EXPECT_EQ(shown("Driver"), "");
  EXPECT_TRUE(entries("Device").empty());
  EXPECT_TRUE(entries("Channel").empty());
}

TEST_F(TimecodeTab, InputControlsWriteTheSource) {
  store->input_devices.set(state::DevicesByHost{
      {"PulseAudio", {device("pulse:a", "Desk", 2), device("pulse:b", "Box", 8)}}});
  auto s = tc(model::TimecodeKind::Input, "pulseaudio");
  s.device = "pulse:b";
  // Stored from 0, so this is shown as channel 6 below.
  s.channel = 5;
  set_source(s);
  open();
  EXPECT_EQ(shown("Device"), "Box");  // the host matches in any case
  EXPECT_EQ(shown("Channel"), "6");
  EXPECT_EQ(entries("Driver"), (Strings{"Art-Net (UDP 6454)", "PulseAudio"}));

  // Changing the device resets the channel: the stored 5 would not exist on Desk, which has two.
  choose("Device", "Desk");
  EXPECT_EQ(source().device, "pulse:a");
  EXPECT_EQ(source().channel, 0);
  EXPECT_EQ(entries("Channel"), (Strings{"1", "2"}));
  choose("Channel", "2");
  EXPECT_EQ(source().channel, 1);

  store->input_devices.set(state::DevicesByHost{{"PulseAudio", {device("pulse:b", "Box", 8)}}});
  settle();
  EXPECT_TRUE(entries("Channel").empty());  // the device went; its choice stays
  EXPECT_EQ(source().device, "pulse:a");
  EXPECT_EQ(source().channel, 1);

  // Freewheel takes what is typed, below the clocks' 100 ms floor too.
  const auto fields = page->query(".grid-2-stretch input");  // Freewheel's alone
  ASSERT_EQ(fields.size(), 1u);
  // The field takes seconds, so 0.05 is stored as 50 ms.
  page->fire(fields.front(), core::EventType::input, core::TextEvent{"0.05"});
  settle();
  EXPECT_EQ(source().freewheel, model::Duration::from_millis(50));

  // A new driver clears the device and channel, which belonged to the old one.
  choose("Driver", "Art-Net (UDP 6454)");
  EXPECT_EQ(source().host, "Art-Net");
  EXPECT_TRUE(source().device.empty());
  EXPECT_EQ(source().channel, 0);
  EXPECT_EQ(labels(), (Strings{"Kind", "Frame Rate", "Driver", "Freewheel", "Position"}));

  choose("Kind", "Output");
  EXPECT_EQ(source().kind, model::TimecodeKind::Output);
  EXPECT_EQ(source().host, "Art-Net");  // stays
}

TEST_F(TimecodeTab, ControlToggleMovesCueReferencesAndHidesTest) {
  set_source(tc(model::TimecodeKind::Output));
  // One cue only triggers from the source, one also runs from "x", and one refers to neither and
  // must stay as it is.
  store->project.update([](model::Project& p) {
    p.cues = {cue("a", "", "tc-test"), cue("b", "x", "tc-test"), cue("c", "y", "z")};
  });
  open();
  click("Remote");
  EXPECT_EQ(source().control, model::TimecodeControl::CueTriggered);
  EXPECT_EQ(shown("Control"), "Cue Triggered");
  EXPECT_NE(page->attribute(page->query_within(control("Control"), "button").front(), "class")
                .value_or("")
                .find("toggled"),
            std::string::npos);
  // Looks for the text between tags, so it finds the Start button's caption and not the word
  // inside a longer text.
  EXPECT_FALSE(page->html().find(">Start<") != std::string::npos);
  // This reference is used only up to the next click. That click updates the project, so the cues
  // are peeked again afterwards.
  const auto& cues = store->project.peek().cues;
  EXPECT_EQ(cues[0].tcrunsource, "tc-test");
  EXPECT_EQ(cues[1].tcrunsource, "tc-test");
  EXPECT_EQ(cues[1].tctriggersource, "");
  EXPECT_EQ(cues[2].tcrunsource, "y");

  click("Cue Triggered");
  EXPECT_EQ(source().control, model::TimecodeControl::Remote);
  EXPECT_EQ(store->project.peek().cues[1].tctriggersource, "tc-test");
  // Cue b began with "x" here. The first toggle overwrote it, so the way back leaves the field
  // empty.
  EXPECT_EQ(store->project.peek().cues[1].tcrunsource, "");
  EXPECT_EQ(labels().back(), "Test");
}

TEST_F(TimecodeTab, TestStartRunsTheClockFromZeroAndStopStopsIt) {
  set_source(tc(model::TimecodeKind::Output));
  // The registry must hold a clock with the source's id before Start is clicked. The test
  // registers it by hand, with the source's default rate.
  const std::vector<timecode::ClockSpec> specs{{"tc-test", model::FrameRate::Fps25, {}}};
  show->clocks.sync(specs);
  open();
  click("Start");
  auto clock = show->clocks.state("tc-test");
  ASSERT_TRUE(clock);
  ASSERT_TRUE(clock->now_frames().has_value());
  // 125 frames are five seconds at 25 fps, which leaves room for a slow machine while still
  // showing that the count began near zero.
  EXPECT_LT(*clock->now_frames(), 25 * 5);  // started at 00:00:00:00 just now
  // The prefix accepts any position in the first ten seconds, so the check doesn't depend on which
  // frame was drawn.
  ASSERT_TRUE(test::eventually([&] {
    settle();
    return shown("Position").starts_with("00:00:0");
  })) << shown("Position");
  click("Stop");
  // A stopped clock has no position, and the row goes back to dashes once the tab has redrawn.
  EXPECT_FALSE(clock->now_frames().has_value());
  ASSERT_TRUE(test::eventually([&] {
    settle();
    return shown("Position") == "--:--:--:--";
  }));
}

TEST_F(TimecodeTab, ScanReplacesTheListOnlyWhenItChangesAndEndsWithTheTab) {
  // Must come before open(), which copies the period into the scan.
  period = std::chrono::milliseconds(5);
  auto s = tc(model::TimecodeKind::Output);
  s.artnet = true;
  s.artnetiface = "eth1";
  set_source(s);
  interfaces->set(std::vector{iface("eth1", 0x0A000001)});
  open();
  ASSERT_TRUE(test::eventually([&] {
    settle();
    return shown("Interface") == "10.0.0.1";
  })) << shown("Interface");

  // Unchanged scans draw nothing.
  const int before = interfaces->listings;
  // Adds up the renders over at least five further listings with the same result; a single redraw
  // among them would fail the test.
  std::size_t drawn = 0;
  ASSERT_TRUE(test::eventually([&] {
    drawn += settle();
    return interfaces->listings >= before + 5;
  }));
  EXPECT_EQ(drawn, 0u);

  // A failed scan counts as an empty list, so the saved interface turns disconnected on screen
  // while the source keeps its name.
  interfaces->set(std::unexpected(std::string("listing failed")));
  drawn = 0;
  ASSERT_TRUE(test::eventually([&] {
    drawn += settle();
    return shown("Interface") == "eth1 (disconnected)";
  }));
  EXPECT_GT(drawn, 0u);  // the counter sees the change it draws
  EXPECT_EQ(entries("Interface"), (Strings{"All", "eth1 (disconnected)"}));
  EXPECT_EQ(source().artnetiface, "eth1");

  tab("General");  // unmounts the tab
  settle();
  const int after = interfaces->listings;
  // Ten periods of 5 ms, so a scan that had outlived the tab would have listed several more times.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  settle();
  EXPECT_LE(interfaces->listings, after + 1);  // at most the one already running
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // By now a listing that was under way at the unmount has had time to finish, so from here the
  // count must not move at all.
  const int later = interfaces->listings;
  settle();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  settle();
  EXPECT_EQ(interfaces->listings, later);
}

}  // namespace
}  // namespace qv::ui::windows::settings
