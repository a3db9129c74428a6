// The settings window's Outputs tab on the headless page, with the store's
// device lists filled as the device refresh and the bridge listener leave
// them, and device volumes through a scripted access on a real blocking pool;
// the Volume row also against a track playing through the real session on a
// Virtual device, measured on what the device renders.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "dsp/audio_fixtures.h"
#include "mixer/track_entry.h"
#include "model/ids.h"
#include "output/bridge_fake_instance.h"
#include "output/bridge_registry.h"
#include "output/output_errors.h"
#include "platform/audio/audio_host.h"
#include "platform/audio/virtual_host.h"
#include "platform/log.h"
#include "platform/pulse_server.h"
#include "runtime/asio.h"
#include "runtime/blocking_pool.h"
#include "runtime/task.h"
#include "show/session.h"
#include "state/global_store.h"
#include "state/go_commands.h"
#include "state/show_registries.h"
#include "ui/core/headless_page.h"
#include "ui/core/renderer.h"
#include "ui/widgets/device_meters.h"
#include "ui/windows/quiet_store.h"
#include "ui/windows/settings/device_volume_control.h"
#include "ui/windows/settings/output_choices.h"
#include "ui/windows/settings/settings_window.h"
#include "ui/windows/tone_show.h"
#include "ui/windows/window_host.h"
#include "ui/windows/window_root.h"

namespace qv::ui::windows::outputs_tests {
namespace {

using namespace std::chrono_literals;
using settings::DeviceVolumeAccess;

// A window without a screen: it reports itself open and visible and ignores commands, which is
// enough for the window host to work with it.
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

// Gives a new dummy window for each request, so a click that opens another window, such as the EQ,
// works without a display.
struct Backend final : WindowBackend {
  std::shared_ptr<DesktopWindow> create(WindowHost&, NewWindow) override {
    return std::make_shared<Desktop>();
  }
};

// The name differs from the id, so a test can tell which of the two a dropdown shows.
output::AudioDevice device(std::string id, std::uint16_t channels) {
  return output::AudioDevice{.id = id, .name = "Name " + id, .detail = {}, .channels = channels};
}

// By default a Virtual output on the two-channel device, so a test spells out just what matters to
// it. The id also goes into the name, as in "Out a".
model::Output output(std::string id, std::string type = "Virtual", std::string dev = "virtual:st") {
  model::Output o;
  o.id = id;
  o.name = "Out " + id;
  o.type = std::move(type);
  o.device = std::move(dev);
  return o;
}

// What the scripted device volumes did.
struct Volumes {
  // Guards the map, which pool threads and the test both touch. The counters are atomic, so the
  // test can watch them without the lock.
  std::mutex mutex;
  // A device missing here has no volume, and a read of it gives no value.
  std::map<std::string, double> values;
  std::chrono::milliseconds read_delay{0};
  std::chrono::milliseconds write_delay{0};
  // While set, a read waits (at most 10 s) before it answers.
  std::atomic<bool> reads_held{false};
  // Counts finished reads, those without a value included, so a held read is not counted yet.
  std::atomic<int> reads_done{0};
  std::atomic<int> running{0};
  // The largest number of writes that were under way together; 1 proves that they did not overlap.
  std::atomic<int> most_running{0};
  std::atomic<int> writes{0};
};

// Both functions share ownership of the record, so a call still on a pool thread finds it alive.
// The pool is held by a bare pointer and has to outlive the access.
std::shared_ptr<const DeviceVolumeAccess> scripted(runtime::BlockingPool& pool,
                                                   std::shared_ptr<Volumes> v) {
  auto access = std::make_shared<DeviceVolumeAccess>();
  access->pool = &pool;
  access->read = [v](const std::string& device) -> std::optional<double> {
    std::this_thread::sleep_for(v->read_delay);
    // Polls the flag and gives up after 10 s, so a test that fails while holding reads cannot
    // block the pool for good.
    for (const auto until = std::chrono::steady_clock::now() + 10s;
         v->reads_held && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(1ms);
    }
    // Taken after the waits, so a slow read does not keep the test or a write from the map.
    std::lock_guard lock(v->mutex);
    ++v->reads_done;
    auto found = v->values.find(device);
    if (found == v->values.end()) return std::nullopt;
    return found->second;
  };
  access->write = [v](const std::string& device, double volume) {
    const int now = ++v->running;
    int most = v->most_running.load();
    // Raises the maximum without a lock. A failed exchange loads the current value into most, and
    // the loop ends once that is no smaller. With two writes together, now is 2 and a maximum of 1
    // becomes 2.
    while (now > most && !v->most_running.compare_exchange_weak(most, now)) {
    }
    // Slept without the lock, so that a second write running at the same time would show in the
    // counters instead of queueing at the mutex.
    std::this_thread::sleep_for(v->write_delay);
    {
      std::lock_guard lock(v->mutex);
      v->values[device] = volume;
    }
    // Counted after the value is stored: a test that sees the count can rely on the map holding
    // that write.
    ++v->writes;
    --v->running;
  };
  return access;
}

// Mounts the settings window's page as the window host would. Tests fill the store and set access
// first, then call open(), then act on the page through the helpers, which let the UI settle after
// an action.
class OutputsTab : public ::testing::Test {
 protected:
  void SetUp() override {
    // Keeps each saved copy of the settings, so a test can look at the last one and also count the
    // saves.
    state::SettingsPlace place{[] { return project::Settings{}; },
                               [this](const project::Settings& s) { saved.push_back(s); }};
    store = state::GlobalStore::create(std::make_shared<window_tests::NoRemoteServer>(),
                                       std::move(place));
    // One, two and eight channels cover the cases that the mix and channel choices depend on.
    store->devices.set(state::DevicesByHost{
        {"Virtual", {device("virtual:mono", 1), device("virtual:st", 2), device("virtual:8", 8)}},
        {"PulseAudio", {device("pulse:a", 2)}}});
    store->bridge_devices.set({device("b1", 2), device("b2", 2)});
  }
  // Unmounts here and not in the destructor: members of a derived fixture, such as its pool, are
  // destroyed before this class's members, and the page's components may still use them.
  void TearDown() override { root.reset(); }

  void open() {
    host = std::make_shared<WindowHost>(store, io.get_executor(), backend, WindowContents{});
    host->registries = show;
    // The content reads access when the window renders, so a test has to set it before open().
    host->contents.set(WindowKind::settings, [this](const WindowProps& p) {
      return settings::settings_window(settings::SettingsWindowProps{
          .store = p.store, .interfaces = nullptr, .device_volume = access});
    });
    // The context carries the host and the window's own handle; it is provided through the scope,
    // which must exist before the mount.
    auto context = std::make_shared<WindowContext>(
        WindowContext{.host = host, .self = std::make_shared<Desktop>()});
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
    settle();
  }
  // Runs what is ready and flushes the renderer, in several rounds because a flush can start tasks
  // and a task can ask for a render. It does not wait for pool threads; settle_until does.
  void settle() {
    for (int i = 0; i < 10; ++i) {
      io.restart();
      io.poll();
      renderer.flush();
    }
  }
  // Runs the UI until `done` or 5 s.
  template <class F>
  bool settle_until(F done) {
    // The condition is tested before the first round, so one that already holds costs no waiting.
    // Results from the pool are picked up by run_for, which sleeps up to 5 ms for them.
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      io.restart();
      io.run_for(5ms);
      renderer.flush();
    }
    // Lets the work that follows from the awaited change finish too, so the caller sees a page at
    // rest.
    settle();
    return true;
  }
  // Uses up the whole span whatever happens, for tests that must show that nothing more comes.
  void run_for(std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
      io.restart();
      io.run_for(5ms);
      renderer.flush();
    }
  }
  void set_outputs(std::vector<model::Output> list) {
    // Replaces the whole list; outputs that are not passed again are gone.
    store->project.update([&](model::Project& p) { p.outputs = std::move(list); });
    settle();
  }
  // A reference into the store's present value: call it again after an edit instead of keeping it.
  // An index past the end throws.
  const model::Output& out(std::size_t i) const { return store->project.peek().outputs.at(i); }
  // Selects the list's row `i` (a drag's ghost row is no row).
  void select(std::size_t i) {
    std::vector<core::NodeId> rows;
    for (auto r : page->query(".cue-row")) {
      if (page->attribute(r, "class").value_or("").find("ghost") == std::string::npos) {
        rows.push_back(r);
      }
    }
    ASSERT_LT(i, rows.size());
    click(rows[i]);
  }
  // Fires the click and settles, so the caller finds the page already changed.
  void click(core::NodeId node) {
    page->fire(node, core::EventType::click, core::PointerEvent{});
    settle();
  }
  // Finds a button by its title or, failing that, by hovering over it and reading the tooltip. The
  // hover events are real to the page, so a test should not call this while it depends on a
  // tooltip's state.
  core::NodeId hinted(std::string_view hint) {
    for (auto b : page->query("button")) {
      if (page->attribute(b, "title").value_or("") == hint) return b;
      page->fire(b, core::EventType::pointerenter, core::PointerEvent{});
      settle();
      auto tip = page->query_one(".tooltip");
      // The text alone is not enough: a tooltip that is on the page but transparent is not
      // showing.
      const bool match =
          tip && page->text_content(*tip) == hint &&
          page->attribute(*tip, "style").value_or("").find("opacity: 1") != std::string::npos;
      // Ends the hover before returning, also on a match, so that no tooltip stays behind for the
      // next button.
      page->fire(b, core::EventType::pointerleave, core::PointerEvent{});
      settle();
      if (match) return b;
    }
    ADD_FAILURE() << "no button with the hint " << hint;
    // Zero stands for no node; the failure has been recorded already.
    return 0;
  }
  // The grid's own cells, in order.
  std::vector<core::NodeId> cells() const {
    std::vector<core::NodeId> result;
    std::string top;
    // The query also returns nested elements, in document order, while the rows need the outer
    // cells.
    for (auto n : page->query(".grid-2-stretch [class]")) {
      std::string html = page->html(n);
      // A node whose HTML is a shorter part of the last kept cell is taken as lying inside it. For
      // a div holding an input the div is kept and the input skipped; a neighbour with equal HTML
      // has the same size and is kept.
      if (!top.empty() && top.size() > html.size() && top.find(html) != std::string::npos) continue;
      result.push_back(n);
      top = std::move(html);
    }
    return result;
  }
  std::vector<std::string> labels() const {
    std::vector<std::string> result;
    for (auto n : cells()) {
      const auto cls = page->attribute(n, "class").value_or("");
      // Values shown as plain text carry the label class as well, which is why "48000 Hz" appears
      // among the labels that the tests expect.
      if (cls.starts_with("label")) result.push_back(page->text_content(n));
    }
    return result;
  }
  core::NodeId control(std::string_view label) const {
    auto all = cells();
    // The control is the cell right after its label, so the loop stops one short of the end.
    for (std::size_t i = 0; i + 1 < all.size(); ++i) {
      if (page->attribute(all[i], "class").value_or("").starts_with("label") &&
          page->text_content(all[i]) == label) {
        return all[i + 1];
      }
    }
    ADD_FAILURE() << "no row " << label;
    return 0;
  }
  // Returns 0 without recording a failure, which lets a test check that a row is absent.
  core::NodeId label_cell(std::string_view label) const {
    for (auto n : cells()) {
      if (page->text_content(n) == label) return n;
    }
    return 0;
  }
  // The nodes matching `selector` inside the row's control.
  std::vector<core::NodeId> inside(std::string_view label, std::string_view selector) const {
    const auto cell = control(label);
    auto found = page->query_within(cell, selector);
    // The search covers what lies below the cell. If the control is itself the element looked for,
    // it is returned instead.
    if (found.empty() && std::ranges::count(page->query(selector), cell) > 0) found.push_back(cell);
    return found;
  }
  // The open dropdown's entries after a click on the row's dropdown.
  std::vector<std::string> options(std::string_view label) {
    // Opens the dropdown and leaves it open, since choose() clicks an entry next. The entries are
    // looked up on the whole page because the open list is not part of the row.
    auto buttons = inside(label, ".dropdown-container button");
    if (buttons.empty()) return {"<no dropdown>"};
    click(buttons[0]);
    std::vector<std::string> shown;
    for (auto e : page->query(".dropdown-global .dropdown-link")) {
      shown.push_back(page->text_content(e));
    }
    return shown;
  }
  std::vector<std::string> offered(std::string_view label) {
    auto shown = options(label);
    // A click on the overlay closes the list, so the next step starts with no dropdown open.
    if (auto overlay = page->query_one(".dropdown-global-overlay")) click(*overlay);
    return shown;
  }
  void choose(std::string_view label, std::string_view entry) {
    // The texts and the nodes come from the same open list in the same order, so the index of the
    // text also picks the node.
    const auto shown = options(label);
    auto entries = page->query(".dropdown-global .dropdown-link");
    for (std::size_t i = 0; i < shown.size(); ++i) {
      if (shown[i] == entry) return click(entries[i]);
    }
    ADD_FAILURE() << label << " offers no " << entry;
  }
  // The field is counted among the row's inputs: in the Volume and Buffer rows 0 is the slider and
  // 1 the stepper. Sliders are driven with input events and steppers with change events.
  void input(std::string_view label, std::size_t which, core::EventType type, std::string text) {
    auto fields = inside(label, "input");
    ASSERT_GT(fields.size(), which) << label;
    page->fire(fields[which], type, core::TextEvent{std::move(text)});
    settle();
  }

  // Declared first and so destroyed last, after the renderer, host and root that run on it.
  runtime::asio::io_context io;
  core::Renderer renderer{io.get_executor()};
  std::shared_ptr<core::HeadlessPage> page = std::make_shared<core::HeadlessPage>();
  std::shared_ptr<state::GlobalStore> store;
  std::vector<project::Settings> saved;
  // Null unless a test or a derived fixture sets it before open().
  std::shared_ptr<const DeviceVolumeAccess> access;
  Backend backend;
  std::shared_ptr<WindowHost> host;
  std::shared_ptr<state::ShowRegistries> show = std::make_shared<state::ShowRegistries>();
  std::unique_ptr<core::Scope> scope;
  std::unique_ptr<core::Root> root;
};

// Driver names match without regard to case, bridge included. A driver that is unknown or empty
// has no devices, and a device that is not in the driver's list has 0 channels.
TEST_F(OutputsTab, DriversListTheirDevicesInAnyAsciiCase) {
  using settings::device_channels;
  using settings::devices_for_driver;
  auto ids = [&](std::string_view driver) {
    std::vector<std::string> result;
    for (const auto& d : devices_for_driver(*store, driver)) result.push_back(d.id);
    return result;
  };
  using Ids = std::vector<std::string>;
  EXPECT_EQ(ids("VST Bridge"), (Ids{"b1", "b2"}));
  EXPECT_EQ(ids("vst BRIDGE"), (Ids{"b1", "b2"}));
  EXPECT_EQ(ids("virtual"), (Ids{"virtual:mono", "virtual:st", "virtual:8"}));
  EXPECT_EQ(ids("PULSEAUDIO"), (Ids{"pulse:a"}));
  EXPECT_EQ(ids("CoreAudio"), Ids{});
  EXPECT_EQ(ids(""), Ids{});
  EXPECT_EQ(device_channels(*store, "Virtual", "virtual:8"), 8);
  EXPECT_EQ(device_channels(*store, "Virtual", "VIRTUAL:8"), 0);  // ids match exactly
  // The device exists, but under another driver.
  EXPECT_EQ(device_channels(*store, "PulseAudio", "virtual:8"), 0);
}

TEST_F(OutputsTab, TopRowRefreshesAndAddsWithTheFirstAsDefault) {
  open();
  EXPECT_TRUE(page->html().find("Default Output:") != std::string::npos);
  click(hinted("Add new output"));
  click(hinted("Add new output"));
  ASSERT_EQ(store->project.peek().outputs.size(), 2u);
  EXPECT_EQ(out(0).name, "New Output 1");
  EXPECT_EQ(out(1).name, "New Output 2");
  // The first output added becomes the default; adding the second leaves that alone.
  EXPECT_EQ(store->project.peek().settings.defaultoutput, out(0).id);

  auto buttons = page->query(".horizontal .dropdown-container button");
  ASSERT_FALSE(buttons.empty());
  click(buttons[0]);  // the default-output dropdown comes first
  auto entries = page->query(".dropdown-global .dropdown-link");
  ASSERT_EQ(entries.size(), 2u);
  click(entries[1]);
  EXPECT_EQ(store->project.peek().settings.defaultoutput, out(1).id);

  // Takes the receiving end out of the store, so the test itself reads what the refresh button
  // sends.
  auto rx = std::move(*store->comms_rx);
  store->comms_rx.reset();
  click(hinted("Refresh audio devices"));
  auto got = rx.try_recv();
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(std::holds_alternative<state::comms::RefreshDevices>(*got));
  { auto gone = std::move(rx); }
  // The receiver was destroyed with the block above, so this click has no reader for its message.
  click(hinted("Refresh audio devices"));  // nobody listens: ignored
}

TEST_F(OutputsTab, RowsFollowTheDriver) {
  // A known rate is what brings the status rows; the first output has none and shows the common
  // rows.
  auto status = output("s");
  status.device_rate = 48000;
  status.device_format = "f32";
  status.errors = {.buffer = 1, .network = 2, .disk = 3};
  auto bridge = output("b", "VST Bridge", "b1");
  bridge.device_rate = 48000;
  bridge.bridge_status = "Connected";
  bridge.errors = status.errors;
  // The same bridge output with its type in lower case: it finds the bridge's devices but does not
  // get the bridge's own rows.
  auto variant = bridge;
  variant.id = "v";
  variant.type = "vst bridge";
  // Has a rate and errors like the second output, but is unavailable, which hides the status rows
  // again.
  auto closed = status;
  closed.id = "c";
  closed.unavailable = true;
  set_outputs({output("plain"), status, bridge, variant, closed});
  open();
  using Labels = std::vector<std::string>;
  const Labels common{"Driver", "Device", "Mix", "Channel", "Backup", "Volume", "Device Volume"};
  EXPECT_EQ(labels(), common);
  EXPECT_EQ(page->query(".grid-2-stretch .cue-row-separator.grid-track-span-2").size(), 1u);

  select(1);
  Labels with_status = common;
  for (const char* l : {"Sample Rate", "48000 Hz", "Bit Depth", "f32", "Errors"}) {
    with_status.emplace_back(l);
  }
  EXPECT_EQ(labels(), with_status);
  // The angle brackets make this the whole text of the element: an ordinary output shows its disk
  // errors without the buffer and network counts.
  EXPECT_NE(page->html().find(">3 disk<"), std::string::npos);

  select(2);
  // The empty text after "Bit Depth" is right for this output: it was given a rate but no format.
  EXPECT_EQ(labels(), (Labels{"Driver", "Device", "Rename", "Buffer", "Mix", "Channel", "Backup",
                              "Volume", "Device Volume", "Sample Rate", "48000 Hz", "Bit Depth", "",
                              "Bridge", "Connected", "Errors"}));
  EXPECT_NE(page->html().find(">1 buffer, 2 network, 3 disk<"), std::string::npos);
  EXPECT_EQ(offered("Device"), (std::vector<std::string>{"Name b1", "Name b2"}));

  select(3);  // a case variant lists the bridge's devices, no more
  EXPECT_EQ(offered("Device"), (std::vector<std::string>{"Name b1", "Name b2"}));
  EXPECT_EQ(label_cell("Rename"), 0u);
  EXPECT_NE(page->html().find(">3 disk<"), std::string::npos);

  select(4);
  EXPECT_EQ(labels(), common);
  EXPECT_EQ(offered("Driver"), (std::vector<std::string>{"PulseAudio", "Virtual", "VST Bridge"}));
}

// The offset is the zero-based first channel. In stereo, offset 3 reads "4-5" and eight channels
// give seven pairs; in mono, offset 7 reads "8". Changes of mix, device or driver put the offset
// back to 0.
TEST_F(OutputsTab, ChannelsFollowDeviceAndMix) {
  auto o = output("o", "Virtual", "virtual:8");
  o.offset = 3;
  set_outputs({o});
  open();
  EXPECT_EQ(offered("Channel"),
            (std::vector<std::string>{"1-2", "2-3", "3-4", "4-5", "5-6", "6-7", "7-8"}));
  choose("Channel", "4-5");
  choose("Mix", "Mono");
  EXPECT_EQ(out(0).mix, model::OutputMix::Mono);
  EXPECT_EQ(out(0).offset, 0);
  EXPECT_EQ(offered("Channel"), (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8"}));
  choose("Channel", "8");
  EXPECT_EQ(out(0).offset, 7);

  choose("Mix", "Stereo");
  // Moves the offset to 1, so that the reset by the next choice can be seen.
  choose("Channel", "2-3");
  choose("Device", "Name virtual:mono");  // one channel: mono, first channel
  EXPECT_EQ(out(0).device, "virtual:mono");
  EXPECT_EQ(out(0).mix, model::OutputMix::Mono);
  EXPECT_EQ(out(0).offset, 0);
  EXPECT_EQ(offered("Mix"), (std::vector<std::string>{"Mono"}));
  EXPECT_EQ(offered("Channel"), (std::vector<std::string>{"1"}));

  choose("Device", "Name virtual:st");
  choose("Mix", "Stereo");
  choose("Channel", "1-2");
  // The two-channel device offers just "1-2" in stereo, so the dropdown cannot lead to offset 1.
  // It is written directly, to show that the change of driver resets it.
  set_outputs({[&] {
    auto x = out(0);
    x.offset = 1;
    return x;
  }()});
  choose("Driver", "PulseAudio");  // the device stays, unknown to this driver
  EXPECT_EQ(out(0).type, "PulseAudio");
  EXPECT_EQ(out(0).device, "virtual:st");
  EXPECT_EQ(out(0).offset, 0);
  // The kept device is not in PulseAudio's list and so has 0 channels: nothing to choose, and mono
  // as the one mix left.
  EXPECT_EQ(offered("Channel"), std::vector<std::string>{});
  EXPECT_EQ(offered("Mix"), (std::vector<std::string>{"Mono"}));
}

TEST(OutputChoices, ChannelTextParsesAsSigned32Bits) {
  struct Case {
    const char* text;
    std::int32_t offset;
  };
  // The text must be a number as a whole: "1-2" gives 0, not 1. One sign is accepted, and both
  // ends of the 32-bit range still parse, while 2147483648, one past the end, falls back to 0.
  for (const Case& c :
       {Case{"0", 0}, Case{"7", 7}, Case{"+7", 7}, Case{"-3", -3}, Case{"2147483647", 2147483647},
        Case{"-2147483648", INT32_MIN}, Case{"2147483648", 0}, Case{"", 0}, Case{"+", 0},
        Case{"-", 0}, Case{"+-1", 0}, Case{"1-2", 0}, Case{" 1", 0}, Case{"0x10", 0}}) {
    EXPECT_EQ(settings::parse_offset(c.text), c.offset) << c.text;
  }
}

TEST_F(OutputsTab, BackupOffersNoneThenTheOthers) {
  auto a = output("a");
  // Starts with a backup set, so that choosing another one and then none are both real changes.
  a.backup = "c";
  set_outputs({a, output("b"), output("c")});
  open();
  EXPECT_EQ(offered("Backup"), (std::vector<std::string>{"None", "Out b", "Out c"}));
  choose("Backup", "Out b");
  EXPECT_EQ(out(0).backup, "b");
  choose("Backup", "None");
  // "None" is stored as an empty id.
  EXPECT_EQ(out(0).backup, "");
}

TEST_F(OutputsTab, VolumeControlsStoreTheGainAndReachPlayingTracks) {
  auto a = output("a");
  a.volume = 0.0;
  a.equalizer.enabled = true;
  a.equalizer.bands.resize(1);
  a.equalizer.bands[0].enabled = false;
  set_outputs({a, output("b")});
  // A track playing on output a. A change of the gain has to reach its atomic volume as well as
  // the project, or the sound would not follow until the next start.
  auto playing = std::make_shared<mixer::AudioTrackEntry>();
  playing->output_id = "a";
  store->cue_manager.update([&](playback::CueManager& m) {
    m.cues["cue"].tracks.insert_or_assign(
        "t", playback::TrackEntry::make_audio(playing, {}, model::Duration{}, {}, 0));
  });
  open();
  // Looks both in the scripts sent to the page and in the row's HTML, since a field's text may
  // arrive by either way.
  auto shows = [&](std::string_view text) {
    for (const auto& s : page->scripts()) {
      if (s.text.find(text) != std::string::npos) return true;
    }
    return page->html(control("Volume")).find(text) != std::string::npos;
  };
  // A gain of 0 has no finite level, so the field shows its lower end, -60 dB.
  EXPECT_TRUE(shows("\"-60.0\""));  // the stepper's field for a silent output

  input("Volume", 0, core::EventType::input, "0.5");  // the slider's middle
  // The gain is the square of the slider's position: 0.5 * 0.5 = 0.25.
  EXPECT_DOUBLE_EQ(out(0).volume, 0.25);
  EXPECT_DOUBLE_EQ(playing->output_volume.load(), 0.25);
  struct Case {
    const char* db;
    double volume;
  };
  // The stepper's dB become 10^(dB/20), so -6 gives about 0.501. Values above 0 dB are held at a
  // gain of 1, and -60 or less is stored as exact silence.
  for (const Case& c : {Case{"6", 1.0}, Case{"-6", 0.50118723362727224}, Case{"-60", 0.0},
                        Case{"0", 1.0}, Case{"-61", 0.0}}) {
    input("Volume", 1, core::EventType::change, c.db);
    EXPECT_NEAR(out(0).volume, c.volume, 1e-12) << c.db;
    EXPECT_NEAR(playing->output_volume.load(), c.volume, 1e-12) << c.db;
  }
  input("Volume", 0, core::EventType::input, "NaN");
  EXPECT_DOUBLE_EQ(out(0).volume, 0.0);
  // The edits went to the selected output; the second one still has its full gain.
  EXPECT_DOUBLE_EQ(out(1).volume, 1.0);

  auto eq = inside("Volume", "button");
  ASSERT_FALSE(eq.empty());
  // The EQ button is the last one in the row. It is looked up anew on each call, because a render
  // may have replaced the node.
  auto eq_class = [&] { return page->attribute(inside("Volume", "button").back(), "class"); };
  EXPECT_EQ(eq_class().value_or("").find("toggled"), std::string::npos);
  // The button lights up when the equalizer is on and a band in it is on. Before this line the
  // equalizer was on with its single band off.
  store->project.update([](model::Project& p) { p.outputs[0].equalizer.bands[0].enabled = true; });
  settle();
  EXPECT_NE(eq_class().value_or("").find("toggled"), std::string::npos);
  store->project.update([](model::Project& p) { p.outputs[0].equalizer.enabled = false; });
  settle();
  EXPECT_EQ(eq_class().value_or("").find("toggled"), std::string::npos);
  // A click opens that output's EQ window.
  log::Capture logs;
  click(inside("Volume", "button").back());
  const auto opened = logs.find("window opened");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].field("title"), "Quorvelle - EQ - " + out(0).name);
}

// The level a Virtual device renders of a track that plays through the real
// session, in dB (the RMS of the left channel over the last 100 ms), while
// the tab's Volume slider and stepper change the output's gain.
class HeardOutput : public OutputsTab {
 protected:
  void TearDown() override {
    if (session) {
      // Stopping is a task on this thread's io_context, so it finishes only while settle_until
      // runs it. The session is released after that and before the page is unmounted.
      auto stopping =
          runtime::spawn(io.get_executor(), [this](std::stop_token) { return session->stop(); });
      EXPECT_TRUE(settle_until([&] { return stopping.is_finished(); }));
      session.reset();
    }
    OutputsTab::TearDown();
  }

  std::vector<float> captured() const {
    // Interleaved samples of both channels, left first, from what the device has rendered so far.
    return session->hosts().virtual_host().captured("hear").f32();
  }
  // Waits until the level of the last 100 ms satisfies `holds`: a change
  // the UI thread of a busy machine takes late is heard later in the
  // render, but whole. The level last measured.
  template <class Holds>
  double level_once(Holds holds) {
    double level = last_level();
    // The result is not checked: after 5 s without a match the last level is returned, and the
    // caller's check then reports the real number.
    settle_until([&] {
      level = last_level();
      return holds(level);
    });
    return level;
  }
  double last_level() const {
    const auto samples = captured();
    // A tenth of a second, 4800 frames. The device must have rendered at least that many, since
    // the loop counts back from the end; the test waits for the tone before it measures.
    const std::size_t n = kRate / 10;
    double sum = 0.0;
    for (std::size_t k = samples.size() / 2 - n; k < samples.size() / 2; ++k) {
      // Index 2 * k picks the left sample of frame k.
      sum += double{samples[2 * k]} * samples[2 * k];
    }
    // The floor replaces the logarithm of zero: pure silence reads -300 dB.
    return 10.0 * std::log10(std::max(sum / n, 1e-30));
  }

  static constexpr std::size_t kRate = 48000;
  dsp::testing::TempDir dir;
  std::unique_ptr<show::ShowSession> session;
};

TEST_F(HeardOutput, TheGainSetInTheTabIsWhatTheDeviceRenders) {
  // A 1 kHz sine of amplitude 0.5: −9.03 dB RMS.
  const auto tone = dir / "tone.wav";
  ASSERT_TRUE(window_tests::make_tone(tone, 0.5, 8));
  // The reference level; the cases below are measured as differences from it.
  const double full = 20.0 * std::log10(0.5 / std::sqrt(2.0));
  const model::Cue cue = window_tests::tone_cue(tone, "a", 8 * kRate);
  store->project.update([&](model::Project& p) {
    p.outputs = {output("a", "Virtual", "virtual:hear")};
    p.cues = {cue};
  });

  // PulseAudio is switched off, so the sound goes to the Virtual device and needs no server on the
  // machine.
  session = std::make_unique<show::ShowSession>(
      store, io.get_executor(), show::SessionOptions{.hosts = {.use_pulse = false}});
  // Added before the session starts, under the uid that the output's device "virtual:hear" names.
  // It keeps what it renders in memory.
  session->hosts().virtual_host().add_device(
      window_tests::real_time_device("hear", "Hear", 2, platform::audio::Capture::memory));
  auto starting =
      runtime::spawn(io.get_executor(), [this](std::stop_token) { return session->start(); });
  ASSERT_TRUE(settle_until([&] { return starting.is_finished(); }));
  auto going = runtime::spawn(io.get_executor(), [this](std::stop_token) {
    return state::play_cue_safe(*store, session->go_links(), 0, std::nullopt, 0.0,
                                state::SelectNext::no);
  });
  ASSERT_TRUE(settle_until([&] { return going.is_finished(); }));
  open();
  ASSERT_TRUE(settle_until([&] {
    const auto samples = captured();
    // Waits for 28800 samples that are not zero, 0.3 s of both channels, so the first 100 ms
    // window lies well inside the tone.
    return std::ranges::count_if(samples, [](float x) { return x != 0.0f; }) > 0.3 * 2 * kRate;
  })) << "the tone was never heard";
  EXPECT_NEAR(last_level(), full, 0.05);

  struct Case {
    const char* what;
    std::size_t field;  // the slider, or the dB stepper
    core::EventType event;
    const char* text;
    double db;  // the change heard
  };
  // The slider at 0.5 stands for a gain of 0.25, and 20 * log10(0.25) is -12.04 dB. The stepper's
  // values are heard as typed.
  for (const Case& c : {Case{"stepper -6", 1, core::EventType::change, "-6", -6.0},
                        Case{"slider middle", 0, core::EventType::input, "0.5", -12.0412},
                        Case{"stepper 0", 1, core::EventType::change, "0", 0.0},
                        Case{"stepper -20", 1, core::EventType::change, "-20", -20.0}}) {
    input("Volume", c.field, c.event, c.text);
    const double level = level_once([&](double l) { return std::abs(l - full - c.db) <= 0.05; });
    EXPECT_NEAR(level - full, c.db, 0.05) << c.what;
  }
  // The output's fader under the meters (the Meters window, the top bar's
  // popup): half-way is a quarter, -12 dB, heard at once too.
  input("Volume", 1, core::EventType::change, "0");
  // The faders get a page and a scope of their own, as they would in another window, but the same
  // store and registries, through which their edits reach the session.
  core::Scope faders_scope;
  faders_scope.provide(store);
  faders_scope.provide(show);
  auto faders_page = std::make_shared<core::HeadlessPage>();
  auto faders = renderer.mount(
      faders_page,
      widgets::device_meters(widgets::DeviceMetersProps{.show_meters = false, .show_faders = true}),
      &faders_scope);
  settle();
  const auto fader = faders_page->query(".slider-labeled input");
  ASSERT_EQ(fader.size(), 1u);
  faders_page->fire(fader[0], core::EventType::input, core::TextEvent{"0.5"});
  const double half_way =
      level_once([&](double l) { return std::abs(l - full + 12.0412) <= 0.05; });
  EXPECT_NEAR(half_way - full, -12.0412, 0.05) << "fader half-way";
  faders.reset();
  settle();

  input("Volume", 1, core::EventType::change, "-60");
  // -60 dB is stored as a gain of 0, so the samples are zero and the measured level falls to the
  // -300 dB floor; a true -60 dB would miss this limit by far.
  EXPECT_LT(level_once([](double l) { return l < -200.0; }), -200.0) << "−60 dB is silence";
}

TEST(OutputChoices, DecibelsOfTheVolume) {
  EXPECT_EQ(settings::volume_db(0.0), -60.0);
  // A gain of 1e-9 would be -180 dB; whatever is below the stepper's range reads -60.
  EXPECT_EQ(settings::volume_db(1e-9), -60.0);
  EXPECT_NEAR(settings::volume_db(0.25), -12.0412, 1e-4);
  EXPECT_EQ(settings::volume_db(1.0), 0.0);
}

TEST_F(OutputsTab, EditsOfARemovedOutputWriteNothing) {
  set_outputs({output("a")});
  open();
  // The name field is looked up while the output still exists and is used after its removal.
  auto name = page->query(".text-center");
  ASSERT_FALSE(name.empty());
  store->project.update([](model::Project& p) { p.outputs.clear(); });
  // The detail's handlers, reached before the page saw the removal.
  page->fire(name[0], core::EventType::input, core::TextEvent{"x"});
  settle();
  EXPECT_TRUE(store->project.peek().outputs.empty());
  // Once settled, the detail of the removed output is gone as well.
  EXPECT_FALSE(page->query_one(".grid-2-stretch").has_value());
}

TEST_F(OutputsTab, ResetClearsTheCountersAtOnce) {
  auto o = output("a", "Virtual", "virtual:st");
  o.device_rate = 44100;
  o.errors = {.buffer = 0, .network = 0, .disk = 9};
  set_outputs({o});
  // The errors are held twice, in the project's output and in counters kept by device id. The
  // reset has to clear both, and the test checks both.
  output::note_output_error("virtual:st", output::OutputErrorKind::disk, 9);
  open();
  EXPECT_NE(page->html().find(">9 disk<"), std::string::npos);
  click(hinted("Reset error counters"));
  EXPECT_EQ(out(0).errors, model::OutputErrors{});
  EXPECT_NE(page->html().find(">0 disk<"), std::string::npos);
  EXPECT_EQ(output::output_errors("virtual:st"), output::OutputErrors{});
}

TEST_F(OutputsTab, RenameSendsEachEditToTheRegisteredInstanceOnly) {
  test::FakeInstance fake;
  const std::string id = model::new_id();
  proto::Announce a;
  a.instance_id = *output::parse_instance_id(id);
  a.port = fake.port();
  a.channels = 2;
  a.name = "Stage";
  // Registers the fake under its id, as an announcement from the network would. The endpoint's
  // port 1 is not where the fake listens; the rename reaches it at the port named in the
  // announcement.
  show->bridges.note_announce(a, output::udp::endpoint(boost::asio::ip::address_v4::loopback(), 1));
  store->bridge_devices.set(
      {output::AudioDevice{.id = id, .name = "Stage", .detail = {}, .channels = 2},
       device("b2", 2)});
  // One registered instance, one id that is no UUID, and one well-formed UUID that was not
  // announced. The last two have nowhere to send a rename.
  set_outputs({output("a", "VST Bridge", id), output("b", "VST Bridge", "not-a-uuid"),
               output("c", "VST Bridge", "00000000-0000-4000-8000-000000000000")});
  open();
  input("Rename", 0, core::EventType::input, "Front fill ");
  auto got = fake.receive_a<proto::Rename>(1000ms);
  ASSERT_TRUE(got);
  // The blank at the end was trimmed before sending.
  EXPECT_EQ(got->name, "Front fill");
  input("Rename", 0, core::EventType::input, "  ");  // blank: nothing
  for (std::size_t row : {1u, 2u}) {
    select(row);
    input("Rename", 0, core::EventType::input, "Other");
  }
  // Covers the blank name and both unregistered rows at once, and shows that the first edit was
  // sent a single time.
  EXPECT_FALSE(fake.receive_a<proto::Rename>(200ms));
}

TEST_F(OutputsTab, RenameLoadsEachBridgeDevicesNameOnceUntilAnotherWasLoaded) {
  store->bridge_devices.set({device("b1", 2), device("b2", 2)});
  set_outputs({output("x", "VST Bridge", "b1"), output("y", "VST Bridge", "b2"),
               output("z", "VST Bridge", "b1"), output("p")});
  open();
  // Reads the field's value property, which holds the text the user sees. The marker texts tell a
  // missing row from a value that is not a text.
  auto field = [&] {
    auto fields = inside("Rename", "input");
    if (fields.empty()) return std::string("<none>");
    auto value = page->property(fields[0], "value");
    const auto* text = value ? std::get_if<std::string>(&*value) : nullptr;
    return text ? *text : std::string("<no text>");
  };
  EXPECT_EQ(field(), "Name b1");
  input("Rename", 0, core::EventType::input, "typed");
  select(3);  // not a bridge: nothing changes
  select(2);  // the same device as last loaded: the typed text stays
  EXPECT_EQ(field(), "typed");
  select(1);
  EXPECT_EQ(field(), "Name b2");
  select(0);  // another device was loaded in between
  EXPECT_EQ(field(), "Name b1");
}

TEST_F(OutputsTab, BufferStoresWholeMillisecondsAndSavesThem) {
  set_outputs({output("a", "VST Bridge", "b1")});
  open();
  struct Case {
    std::size_t field;  // 0 slider, 1 stepper
    const char* typed;
    std::uint32_t ms;
  };
  // Values are rounded to the nearest millisecond and held between 0 and 1000: 7.5 gives 8, 999.6
  // gives 1000 and 1500 is cut to 1000.
  for (const Case& c : {Case{0, "120.4", 120}, Case{0, "-5", 0}, Case{1, "1500", 1000},
                        Case{1, "-3", 0}, Case{1, "7.5", 8}, Case{0, "999.6", 1000}}) {
    input("Buffer", c.field, c.field == 0 ? core::EventType::input : core::EventType::change,
          c.typed);
    // The running registry has the value at once, and the settings keep it under the device's id,
    // not the output's.
    EXPECT_EQ(show->bridges.extra_ms("b1"), c.ms) << c.typed;
    ASSERT_FALSE(saved.empty());
    EXPECT_EQ(saved.back().bridge_extra_ms.at("b1"), c.ms) << c.typed;
  }
  const auto saves = saved.size();
  input("Buffer", 1, core::EventType::change, "NaN");
  // An entry that is no number causes no save.
  EXPECT_EQ(saved.size(), saves);
}

// The device volume row, over scripted device volumes on a real pool.
class DeviceVolumeRow : public OutputsTab {
 protected:
  void SetUp() override {
    OutputsTab::SetUp();
    // Has to be in place before open(), where the page picks it up.
    access = scripted(pool, volumes);
  }
  // Takes the first match without a check, so the row must be on the page.
  std::string percent() { return page->text_content(inside("Device Volume", ".width-60")[0]); }
  std::string row_class() {
    return page->attribute(control("Device Volume"), "class").value_or("");
  }
  std::string label_class() {
    return page->attribute(label_cell("Device Volume"), "class").value_or("");
  }

  // Four threads, so overlapping writes would be possible; that the tests see one at a time is the
  // row's doing.
  runtime::BlockingPool pool{4};
  std::shared_ptr<Volumes> volumes = std::make_shared<Volumes>();
};

TEST_F(DeviceVolumeRow, ShowsWhatTheDeviceHasAndWritesTheSlider) {
  // Percentages are rounded: 0.756 shows as 76% and 0.004 as 0%, which is still a volume and not
  // the empty text of a device without one.
  volumes->values = {{"virtual:st", 0.756}, {"virtual:8", 0.004}};
  set_outputs({output("a", "Virtual", "virtual:st"), output("b", "Virtual", "virtual:8"),
               output("c", "VST Bridge", "b1"), output("d", "Virtual", "virtual:gone")});
  open();
  ASSERT_TRUE(settle_until([&] { return !percent().empty(); }));
  EXPECT_EQ(percent(), "76%");
  EXPECT_EQ(label_class(), "label ");
  EXPECT_EQ(row_class(), "horizontal ");

  input("Device Volume", 0, core::EventType::input, "0.4");
  EXPECT_EQ(percent(), "40%");  // at once
  // The slider's write runs on the pool, so it is awaited, while the percentage above had changed
  // already.
  ASSERT_TRUE(settle_until([&] { return volumes->writes.load() == 1; }));
  EXPECT_EQ(volumes->values["virtual:st"], 0.4);

  select(1);
  ASSERT_TRUE(settle_until([&] { return percent() == "0%"; }));

  // A bridge output and a device without a volume: both leave the row empty and disabled.
  for (std::size_t row : {2u, 3u}) {
    select(row);
    ASSERT_TRUE(settle_until([&] { return percent().empty(); })) << row;
    EXPECT_EQ(label_class(), "label disabled");
    EXPECT_EQ(row_class(), "horizontal disabled");
    input("Device Volume", 0, core::EventType::input, "0.9");  // nothing to set
  }
  // Gives a write that should not have started the time to show up in the count.
  run_for(200ms);
  EXPECT_EQ(volumes->writes.load(), 1);
}

// Every way a device has no volume to show leaves the row inert: no
// server, a device that cannot set its volume, a read that throws, a
// reading that is no number. None of them reaches the user.
TEST_F(DeviceVolumeRow, NoServerOrAFailedReadLeavesTheRowDisabled) {
  // The socket's folder does not exist, so connecting to PulseAudio fails.
  platform::audio::Hosts hosts(
      {.pulse_server = "unix:" + std::string(::testing::TempDir()) + "no-pulse-here/native",
       .use_pulse = true});
  hosts.virtual_host().add_device({.uid = "st", .name = "St", .volume = 0.6});
  hosts.virtual_host().add_device({.uid = "fixed", .name = "F", .volume_settable = false});
  hosts.virtual_host().add_device(
      {.uid = "nan", .name = "N", .volume = std::numeric_limits<double>::quiet_NaN()});
  auto real = DeviceVolumeAccess::over_hosts(&pool, hosts);
  // A copy of the real access with its read wrapped: one device throws, and the others go through
  // to the hosts.
  auto failing = std::make_shared<DeviceVolumeAccess>(*real);
  failing->read = [real](const std::string& device) -> std::optional<double> {
    if (device == "virtual:throws") throw std::runtime_error("device went away");
    return real->read(device);
  };
  access = failing;
  set_outputs({output("a", "Virtual", "virtual:st"), output("b", "PulseAudio", "pulse:qvtest"),
               output("c", "Virtual", "virtual:fixed"), output("d", "Virtual", "virtual:throws"),
               output("e", "Virtual", "virtual:nan")});
  open();
  ASSERT_TRUE(settle_until([&] { return percent() == "60%"; }));
  for (std::size_t row : {1u, 2u, 3u, 4u}) {
    select(row);
    ASSERT_TRUE(settle_until([&] { return percent().empty(); })) << row;
    EXPECT_EQ(label_class(), "label disabled") << row;
    EXPECT_EQ(row_class(), "horizontal disabled") << row;
    auto slider = inside("Device Volume", "input");
    ASSERT_FALSE(slider.empty());
    EXPECT_EQ(std::get<std::string>(page->property(slider[0], "value").value()), "0") << row;
    // Going back to a working device fills the row again, so the next empty percentage must come
    // from the next row and not be left over from this one.
    select(0);  // shown again between the absent ones
    ASSERT_TRUE(settle_until([&] { return percent() == "60%"; })) << row;
  }
  EXPECT_TRUE(store->notifications.peek().empty());
}

// The write goes out optimistically; when the device refuses it, the layer
// logs the warning and the row keeps the value it showed.
TEST_F(DeviceVolumeRow, AFailedWriteKeepsTheShownValueAndIsLoggedOnly) {
  platform::audio::Hosts hosts({.pulse_server = std::nullopt, .use_pulse = false});
  hosts.virtual_host().add_device({.uid = "st", .name = "St", .volume = 0.6});
  access = DeviceVolumeAccess::over_hosts(&pool, hosts);
  set_outputs({output("a", "Virtual", "virtual:st")});
  open();
  ASSERT_TRUE(settle_until([&] { return percent() == "60%"; }));
  // The device stops taking writes while the row is shown.
  hosts.virtual_host().add_device(
      {.uid = "st", .name = "St", .volume = 0.6, .volume_settable = false});
  log::Capture logs;
  // The page still believes the volume can be set, since it read the device before the change
  // above.
  input("Device Volume", 0, core::EventType::input, "0.3");
  EXPECT_EQ(percent(), "30%");
  ASSERT_TRUE(settle_until([&] { return logs.contains("failed to set device volume"); }));
  const auto warnings = logs.find("failed to set device volume");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].level, log::Level::warn);
  // The log names the device by its uid, without the driver's prefix.
  EXPECT_EQ(warnings[0].field("device_id"), "st");
  // Time for the row to fall back to 60%, which it must not do.
  run_for(100ms);
  EXPECT_EQ(percent(), "30%");
  EXPECT_EQ(label_class(), "label ");
  auto slider = inside("Device Volume", "input");
  ASSERT_FALSE(slider.empty());
  EXPECT_EQ(std::get<std::string>(page->property(slider[0], "value").value()), "0.3");
  EXPECT_TRUE(store->notifications.peek().empty());
}

TEST_F(DeviceVolumeRow, ASlowReadBlocksNothingAndTheOldValueStaysMeanwhile) {
  volumes->values = {{"virtual:st", 0.5}, {"virtual:8", 0.25}};
  set_outputs({output("a", "Virtual", "virtual:st"), output("b", "Virtual", "virtual:8")});
  open();
  ASSERT_TRUE(settle_until([&] { return percent() == "50%"; }));
  // Set after the first read has landed, so it holds back the read that the next selection starts.
  volumes->reads_held = true;
  int ticks = 0;
  runtime::asio::steady_timer timer(io);
  // A timer on the UI's own io_context that starts itself again. It can count only while the UI
  // thread is free, so the count shows that nothing blocks it.
  std::function<void()> tick = [&] {
    timer.expires_after(10ms);
    timer.async_wait([&](auto ec) {
      if (ec) return;
      ++ticks;
      tick();
    });
  };
  tick();
  const int done = volumes->reads_done;
  select(1);
  // However long a busy machine took over it, the select did not wait for
  // the read it started: that one is still held.
  EXPECT_EQ(volumes->reads_done.load(), done);
  EXPECT_EQ(percent(), "50%");  // until the read lands
  // The UI runs on while the read is held.
  EXPECT_TRUE(settle_until([&] { return ticks > 50; }));
  EXPECT_EQ(volumes->reads_done.load(), done);
  EXPECT_EQ(percent(), "50%");
  volumes->reads_held = false;
  ASSERT_TRUE(settle_until([&] { return percent() == "25%"; }));
  // The cancelled wait reports an error, and the handler then returns without starting the timer
  // again.
  timer.cancel();
}

TEST_F(DeviceVolumeRow, QuickMovesWriteOneAtATimeEndingAtTheLast) {
  volumes->values = {{"virtual:st", 0.9}};
  // Slow enough that new positions arrive while a write is under way; 200 writes in a row would
  // take 4 s.
  volumes->write_delay = 20ms;
  set_outputs({output("a", "Virtual", "virtual:st")});
  open();
  ASSERT_TRUE(settle_until([&] { return percent() == "90%"; }));
  for (int i = 1; i <= 200; ++i) {
    // The positions run from 0.0025 up to 0.5, so the last one is easy to tell from the rest.
    input("Device Volume", 0, core::EventType::input, std::to_string(i / 400.0));
  }
  EXPECT_EQ(percent(), "50%");
  // Done when the last position is stored and no write is running. More than one write is
  // demanded, so the moves in between were not simply held back until the end.
  ASSERT_TRUE(settle_until([&] {
    std::lock_guard lock(volumes->mutex);
    return volumes->values["virtual:st"] == 0.5 && volumes->running == 0 &&
           volumes->writes.load() > 1;
  }));
  EXPECT_EQ(volumes->most_running.load(), 1);
  EXPECT_LT(volumes->writes.load(), 200);  // values that waited were replaced
}

// The same row against a private PulseAudio server's null sink.
class PulseDeviceVolumeRow : public OutputsTab {
 protected:
  int pactl_percent() {
    std::string out;
    server.pactl({"get-sink-volume", "qvtest"}, &out);
    // "Volume: front-left: 26214 /  40% / …"
    const auto slash = out.find('/');
    // stoi skips the blanks after the slash and stops at the percent sign; an output without a
    // slash gives -1.
    return slash == std::string::npos ? -1 : std::stoi(out.substr(slash + 1));
  }
  std::string percent() { return page->text_content(inside("Device Volume", ".width-60")[0]); }

  // Comes before the hosts, which take its address when they are built.
  test::PulseServer server{{"sink_name=qvtest channels=2"}};
  platform::audio::Hosts hosts{{.pulse_server = server.address()}};
  runtime::BlockingPool pool{2};  // ends before the hosts
};

TEST_F(PulseDeviceVolumeRow, ReadsAndWritesTheSinkVolume) {
  QV_REQUIRE_PULSE(server);
  access = DeviceVolumeAccess::over_hosts(&pool, hosts);
  // A start that differs from both targets below, 40% and 80%.
  ASSERT_EQ(server.pactl({"set-sink-volume", "qvtest", "75%"}), 0);
  set_outputs({output("a", "PulseAudio", "pulse:qvtest")});
  open();
  ASSERT_TRUE(settle_until([&] { return !percent().empty(); }));
  EXPECT_EQ(percent(), "75%");

  input("Device Volume", 0, core::EventType::input, "0.4");
  ASSERT_TRUE(settle_until([&] { return pactl_percent() == 40; }));

  for (int i = 1; i <= 200; ++i) {
    // The last position is 200 / 250 = 0.8, so the sink has to end at 80%.
    input("Device Volume", 0, core::EventType::input, std::to_string(i / 250.0));
  }
  ASSERT_TRUE(settle_until([&] { return pactl_percent() == 80; })) << pactl_percent();
  run_for(300ms);  // nothing older lands after it
  EXPECT_EQ(pactl_percent(), 80);
  EXPECT_EQ(percent(), "80%");
}

}  // namespace
}  // namespace qv::ui::windows::outputs_tests
