// Device meters, output faders, the Meters window and the top bar's
// output-volume popup on the headless page, with the store as the meter loop
// leaves it.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "dsp/audio_fixtures.h"
#include "mixer/track_entry.h"
#include "platform/audio/audio_host.h"
#include "platform/audio/virtual_host.h"
#include "playback/meter_loop.h"
#include "runtime/task.h"
#include "show/session.h"
#include "state/alert_store.h"
#include "state/go_commands.h"
#include "state/meter_link.h"
#include "state/show_registries.h"
#include "ui/core/headless_page.h"
#include "ui/core/renderer.h"
#include "ui/widgets/device_meters.h"
#include "ui/widgets/icons.h"
#include "ui/widgets/meter_channels.h"
#include "ui/widgets/output_fader.h"
#include "ui/widgets/window_on_screen.h"
#include "ui/windows/main/top_bar.h"
#include "ui/windows/quiet_store.h"
#include "ui/windows/tone_show.h"
#include "ui/windows/window_openers.h"
#include "ui/windows/window_root.h"

namespace qv::ui::windows {
namespace {

using playback::ChannelMeter;
using playback::DeviceMeter;
using widgets::DeviceMetersProps;

// A headless page that also keeps the op batches it was sent.
class RecordingPage final : public core::PageHost {
 public:
  // The batch is copied into the log before it goes to the real page, so after a settle the log
  // and the page describe the same state: a test can read an op and then look up the node it
  // touched.
  void apply(const core::OpBatch& batch) override {
    batches.push_back(batch);
    page.apply(batch);
  }
  void set_event_sink(core::EventSink sink) override { page.set_event_sink(std::move(sink)); }
  void eval(std::string s) override { page.eval(std::move(s)); }
  runtime::Task<core::PageResult<nlohmann::json>> eval_await(std::string s,
                                                             std::stop_token stop) override {
    return page.eval_await(std::move(s), stop);
  }
  core::ScriptChannel eval_channel(std::string s) override {
    return page.eval_channel(std::move(s));
  }
  runtime::Task<core::PageResult<core::Rect>> client_rect(core::NodeId n,
                                                          std::stop_token stop) override {
    return page.client_rect(n, stop);
  }
  runtime::Task<core::PageResult<core::ScrollSize>> scroll_size(core::NodeId n,
                                                                std::stop_token stop) override {
    return page.scroll_size(n, stop);
  }
  runtime::Task<core::PageResult<void>> focus(core::NodeId n, std::stop_token stop) override {
    return page.focus(n, stop);
  }

  // Flattens the kept batches into one list in the order they arrived and empties the log, so each
  // call returns just the ops sent since the last one. The ops are moved out, which is fine
  // because the batches are cleared straight after.
  std::vector<core::Op> take_ops() {
    std::vector<core::Op> ops;
    for (auto& batch : batches) {
      for (auto& op : batch.ops) ops.push_back(std::move(op));
    }
    batches.clear();
    return ops;
  }

  // The page that does the work. Tests query it and fire events on it directly, while the renderer
  // reaches it through the forwarding methods above.
  core::HeadlessPage page;
  std::vector<core::OpBatch> batches;
};

// Builds an output with just the fields these tests look at; the others keep the model's defaults.
// The default volume of 1.0 is full level, which a fader shows as "0 db".
model::Output output(std::string id, std::string name, std::string device, double volume = 1.0) {
  model::Output o;
  o.id = std::move(id);
  o.name = std::move(name);
  o.device = std::move(device);
  o.volume = volume;
  return o;
}

// Channels left at their default values, which draw as a full cover ("width: 100.0%") and an unlit
// lamp.
std::vector<ChannelMeter> silent(std::size_t channels) {
  return std::vector<ChannelMeter>(channels);
}

// Device meters with both flags taken from signals, as the places that use
// it decide them.
struct PlaceProps {
  // Held as a pointer, so the defaulted comparison looks at which signal it is and not at its
  // value. A new value re-renders the place through the get() in render_place, not through changed
  // props.
  reactive::Signal<bool>* shown;
  reactive::Signal<bool>* show_meters;
  bool show_faders = false;
  bool operator==(const PlaceProps&) const = default;
};
core::VNode render_place(const PlaceProps& p) {
  // While hidden, the place returns a bare div, so the meters inside are unmounted and must give
  // up their count in the viewers. Writing `shown` is how a test opens and closes a place without
  // touching the root.
  if (!p.shown->get()) return core::el("div");
  return widgets::device_meters(
      DeviceMetersProps{.show_meters = p.show_meters->get(), .show_faders = p.show_faders});
}
const core::FunctionComponent<PlaceProps> place{"meters_place", render_place};

// A component beside the meters that renders whenever `tick` is written, so
// a publish that renders nothing else still ends in a flush to count.
struct TickProps {
  reactive::Signal<int>* tick;
  bool operator==(const TickProps&) const = default;
};
core::VNode render_tick(const TickProps& p) {
  // get() subscribes the component to `tick`, and the value lands in a single attribute. One write
  // therefore costs exactly one rendered component and one op, a known amount that a test can set
  // apart from what the meters do.
  return core::el("div").attr("class", "tick").attr("data-tick", std::to_string(p.tick->get()));
}
const core::FunctionComponent<TickProps> ticker{"tick", render_tick};

// Fixture for meters mounted on one recording page under one window scope. A test changes the
// store or a signal, settles, and then reads the page through rows(), covers() and lamps(), or the
// sent ops through take_ops(). Nothing renders until the io_context is run, so a change without a
// settle is not yet on the page.
class Meters : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(shared->meter_viewers.count(), 0);
    // The store and the registries go into the scope before any mount, since the components are
    // mounted with this scope and find both through it.
    window.provide(store);
    window.provide(shared);
  }
  // Roots are locals of the test body, so they are gone by now, and a count above zero means that
  // some bars were unmounted without being uncounted. Trees that live longer than the body, such
  // as those of opened windows, must be closed by the test itself.
  void TearDown() override { EXPECT_EQ(shared->meter_viewers.count(), 0); }
  // Runs the work that is ready without waiting for timers. An io_context that has run out of work
  // counts as stopped, and a further poll would do nothing until restart() is called, hence the
  // restart in each round. Code that depends on timers needs run_for instead.
  void settle() {
    for (int i = 0; i < 8; ++i) {
      io.restart();
      io.poll();
    }
  }
  // Discards the ops of the first render, so that a later take_ops() holds only what the test
  // itself caused.
  std::unique_ptr<core::Root> mount(core::VNode node) {
    auto root = renderer.mount(recording, std::move(node), &window);
    settle();
    recording->take_ops();
    return root;
  }
  std::unique_ptr<core::Root> mount_meters(bool show_meters, bool show_faders) {
    return mount(widgets::device_meters(
        DeviceMetersProps{.show_meters = show_meters, .show_faders = show_faders}));
  }
  void publish(std::vector<DeviceMeter> meters) {
    store->device_meters.set(std::move(meters));
    settle();
  }
  void set_outputs(std::vector<model::Output> outputs) {
    store->project.update([&](model::Project& p) { p.outputs = std::move(outputs); });
    settle();
  }
  // Each row's label, then "|" and its faders' names, then "|bars" when it
  // shows bars.
  std::vector<std::string> rows() const {
    // The pattern wants the quote right after the class name, so it finds a fader's name label and
    // skips its level label, whose class is "slider-overlay-label db".
    static const std::regex kFaderName(R"(class="slider-overlay-label">([^<]*)<)");
    std::vector<std::string> out;
    auto names = page().query(".output-meters .meter-device .label");
    for (auto name : names) {
      std::string line = page().text_content(name);
      // out grows by one for each label, so its size is the index of the row being read. This
      // pairs labels with rows only as long as a row has exactly one `.label`.
      const std::string row = page().html(page().query(".output-meters .meter-device")[out.size()]);
      // The iterator keeps pointing into `row`, which is why the HTML is held in a named string
      // and not passed as a temporary.
      for (std::sregex_iterator m(row.begin(), row.end(), kFaderName), end; m != end; ++m) {
        line += "|" + (*m)[1].str();
      }
      if (row.find("meter-channels") != std::string::npos) line += "|bars";
      out.push_back(line);
    }
    return out;
  }
  const core::HeadlessPage& page() const { return recording->page; }
  core::HeadlessPage& page() { return recording->page; }
  std::vector<std::string> covers() const {
    std::vector<std::string> out;
    for (auto cover : page().query(".meter-cover")) {
      out.push_back(page().attribute(cover, "style").value_or("<none>"));
    }
    return out;
  }
  // The whole class attribute of each lamp, in the same order as covers(). An unlit lamp reads
  // "meter-clip " with a trailing space, which the expected values have to include.
  std::vector<std::string> lamps() const {
    std::vector<std::string> out;
    for (auto lamp : page().by_class("meter-clip")) {
      out.push_back(page().attribute(lamp, "class").value_or("<none>"));
    }
    return out;
  }

  runtime::asio::io_context io;
  // Takes its executor from `io`, so `io` has to stay declared above it: members are built in
  // order of declaration and destroyed in reverse.
  core::Renderer renderer{io.get_executor()};
  std::shared_ptr<RecordingPage> recording = std::make_shared<RecordingPage>();
  core::Scope window;
  std::shared_ptr<state::GlobalStore> store = window_tests::quiet_store();
  // Holds the meter_viewers count. Whatever is mounted under a scope with these registries adds to
  // the same number, which is how a popup and a window can be counted together.
  std::shared_ptr<state::ShowRegistries> shared = std::make_shared<state::ShowRegistries>();
};

// The cover hides the unlit part, so its width is one minus the level, held to the range 0 to 1. A
// level of 0.5004 leaves 0.4996, or 49.96 %, which prints as 50.0%. NaN has to read as silence,
// and infinity as a fully lit bar.
TEST(MeterText, CoverWidthIsTheUnlitShareWithOneDecimalAndNeverNaN) {
  struct Case {
    float level;
    const char* style;
  };
  for (auto c :
       {Case{0.0f, "width: 100.0%"}, Case{1.0f, "width: 0.0%"}, Case{0.75f, "width: 25.0%"},
        Case{0.5004f, "width: 50.0%"}, Case{1.7f, "width: 0.0%"}, Case{-0.3f, "width: 100.0%"},
        Case{std::numeric_limits<float>::quiet_NaN(), "width: 100.0%"},
        Case{std::numeric_limits<float>::infinity(), "width: 0.0%"}}) {
    EXPECT_EQ(widgets::meter_cover_style(c.level), c.style) << c.level;
  }
  EXPECT_EQ(widgets::meter_clip_class(true), "meter-clip lit");
  EXPECT_EQ(widgets::meter_clip_class(false), "meter-clip ");
}

// The text is 20 * log10(volume) and the slider stands at the square root: 0.25 gives -12.04,
// shown as "-12 db", and a position of 0.5. The floor applies to the text alone, so 1e-7 (-140 dB)
// reads "-60 db" while its position is still its square root. A volume of 0.9999 must read "0 db",
// without a minus sign.
TEST(FaderText, LevelInWholeDecibelsFloorsAtMinusSixty) {
  struct Case {
    double volume;
    const char* text;
    double position;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (auto c :
       {Case{1.0, "0 db", 1.0}, Case{0.25, "-12 db", 0.5}, Case{0.0, "-60 db", 0.0},
        Case{0.9999, "0 db", std::sqrt(0.9999)}, Case{1e-7, "-60 db", std::sqrt(1e-7)},
        Case{0.5, "-6 db", std::sqrt(0.5)}, Case{-0.5, "-60 db", 0.0}, Case{nan, "-60 db", 0.0}}) {
    EXPECT_EQ(widgets::fader_db_text(c.volume), c.text) << c.volume;
    EXPECT_DOUBLE_EQ(widgets::fader_position(c.volume), c.position) << c.volume;
  }
}

// Who is listed where: the window (bars, no faders) against the popup (bars
// and faders, or faders only while the window is open).
TEST_F(Meters, RowsPerPlace) {
  // "dev-b" is a device that no output uses, and "gone" is a device that no row reports. Between
  // them they cover both ways in which the two lists can fail to match.
  store->device_meters.set({{"dev-a", "Desk", silent(2)}, {"dev-b", "Spare", silent(2)}});
  store->project.update([](model::Project& p) {
    p.outputs = {output("o1", "Main", "dev-a"), output("o2", "Lost", "gone"),
                 output("o3", "Fill", "dev-a")};
  });
  struct Case {
    bool show_meters;
    bool show_faders;
    std::vector<std::string> rows;
  };
  // With bars both devices are listed; without bars only the one that an output uses, so Spare
  // drops out. The "Not connected" row needs faders, since it has nothing else to show, and it
  // comes last. With neither flag just the name of the used device is left.
  for (const auto& c : std::vector<Case>{
           {true, false, {"Desk|bars", "Spare|bars"}},
           {true, true, {"Desk|Main|Fill|bars", "Spare|bars", "Not connected|Lost"}},
           {false, true, {"Desk|Main|Fill", "Not connected|Lost"}},
           {false, false, {"Desk"}},
       }) {
    // The root lives for one round of the loop, so the previous case's tree is off the page before
    // the next one is mounted and rows() never sees two lists.
    auto root = mount_meters(c.show_meters, c.show_faders);
    ASSERT_TRUE(page().query_one(".output-meters.vertical.stretch-2"));
    EXPECT_EQ(rows(), c.rows) << c.show_meters << c.show_faders;
  }
}

TEST_F(Meters, NoDevicesNoOutputsGiveAnEmptyList) {
  auto root = mount_meters(true, true);
  auto list = page().query_one(".output-meters");
  ASSERT_TRUE(list);
  // Compares the whole element, so a stray "Not connected" row or an empty device row would fail
  // here too.
  EXPECT_EQ(page().html(*list), "<div class=\"output-meters vertical stretch-2\"></div>");
}

TEST_F(Meters, AVanishingDeviceTakesItsRowAndItsOutputsMoveUnderNotConnected) {
  store->device_meters.set({{"dev-a", "Desk", silent(2)}, {"dev-b", "Booth", silent(1)}});
  store->project.update([](model::Project& p) { p.outputs = {output("o1", "Main", "dev-b")}; });
  auto root = mount_meters(true, true);
  EXPECT_EQ(rows(), (std::vector<std::string>{"Desk|bars", "Booth|Main|bars"}));
  // Only the device list changes; the project still names "dev-b". Where a fader stands is worked
  // out from both lists when rendering, so the output changes rows without any write to the
  // project.
  publish({{"dev-a", "Desk", silent(2)}});
  EXPECT_EQ(rows(), (std::vector<std::string>{"Desk|bars", "Not connected|Main"}));
}

TEST_F(Meters, EightChannelsGiveEightBarsInChannelOrder) {
  std::vector<ChannelMeter> channels;
  // Levels run from 0/8 to 7/8, so each cover is 12.5 points narrower than the one before. Channel
  // 7 has its clip flag set at a level of only 0.875, which shows that the lamp follows the flag
  // and not the level.
  for (int i = 0; i < 8; ++i) channels.push_back({static_cast<float>(i) / 8.0f, i == 7});
  store->device_meters.set({{"dev-a", "Desk", channels}});
  auto root = mount_meters(true, false);
  EXPECT_EQ(covers(), (std::vector<std::string>{"width: 100.0%", "width: 87.5%", "width: 75.0%",
                                                "width: 62.5%", "width: 50.0%", "width: 37.5%",
                                                "width: 25.0%", "width: 12.5%"}));
  std::vector<std::string> expected(7, "meter-clip ");
  expected.push_back("meter-clip lit");
  EXPECT_EQ(lamps(), expected);
  // The nesting: channel > track > cover, then the lamp.
  auto channel = page().query(".meter-channels .meter-channel")[0];
  // The exact markup is compared because the order and nesting of these elements are part of what
  // is tested, and the lists of covers and lamps would not notice a change there.
  EXPECT_EQ(page().html(channel),
            "<div class=\"meter-channel\"><div class=\"meter-track\"><div class=\"meter-cover\" "
            "style=\"width: 100.0%\"></div></div><div class=\"meter-clip \"></div></div>");
}

// Levels arrive many times a second, so what one publish costs matters. The test counts both
// rendered components and ops for three publishes: equal values, one moved level, and one changed
// clip flag.
TEST_F(Meters, AMovedBarIsOneStyleWriteOnItsDeviceOnly) {
  store->device_meters.set({{"dev-a", "Desk", silent(4)}, {"dev-b", "Booth", silent(4)}});
  store->project.update([](model::Project& p) { p.outputs = {output("o1", "Main", "dev-a")}; });
  reactive::Signal<int> tick{0};
  auto root = mount(core::fragment([&] {
    std::vector<core::VNode> both;
    both.push_back(
        widgets::device_meters(DeviceMetersProps{.show_meters = true, .show_faders = true})
            .key("meters"));
    both.push_back(ticker(TickProps{&tick}).key("tick"));
    return both;
  }()));

  // Not settled on its own, so this write and the publish below end up in the same flush, and its
  // count covers both.
  tick.set(1);
  // New vectors with the same values: they must compare equal and render nothing.
  publish({{"dev-a", "Desk", silent(4)}, {"dev-b", "Booth", silent(4)}});
  EXPECT_EQ(renderer.last_flush().components_rendered, 1u);  // the ticker alone
  EXPECT_EQ(recording->take_ops().size(), 1u);               // its data-tick

  // Channel 2 of the second device is the only value that differs from the previous publish.
  auto booth = silent(4);
  booth[2].level = 0.75f;
  publish({{"dev-a", "Desk", silent(4)}, {"dev-b", "Booth", booth}});
  // The list and the one device's bars; neither the other device nor a fader.
  EXPECT_EQ(renderer.last_flush().components_rendered, 2u);
  auto ops = recording->take_ops();
  ASSERT_EQ(ops.size(), 1u);
  // Points into `ops`, so it is valid only until that vector is replaced and has to be fetched
  // again after the next take_ops().
  const auto* write = std::get_if<core::op::SetAttr>(&ops[0]);
  ASSERT_NE(write, nullptr);
  EXPECT_EQ(write->name, "style");
  EXPECT_EQ(write->value, "width: 25.0%");
  // Covers are numbered across devices: Desk has 0 to 3 and Booth 4 to 7, so Booth's channel 2 is
  // cover 6.
  EXPECT_EQ(write->id, page().query(".meter-cover")[6]);

  // The level stays at 0.75, so the cover must not be written again and the lamp's class is the
  // only op.
  booth[2].clip = true;
  publish({{"dev-a", "Desk", silent(4)}, {"dev-b", "Booth", booth}});
  ops = recording->take_ops();
  ASSERT_EQ(ops.size(), 1u);
  write = std::get_if<core::op::SetAttr>(&ops[0]);
  ASSERT_NE(write, nullptr);
  EXPECT_EQ(write->name, "class");
  EXPECT_EQ(write->value, "meter-clip lit");
}

TEST_F(Meters, FaderShowsNameLevelAndTheWarningWhileUnavailable) {
  auto lost = output("o1", "Main", "dev-a", 0.25);
  // The warning comes from the output's own flag and not from its device: "dev-a" is in the device
  // list, so the fader stands in the Desk row and still shows the icon.
  lost.unavailable = true;
  store->device_meters.set({{"dev-a", "Desk", silent(2)}});
  store->project.update([&](model::Project& p) { p.outputs = {lost}; });
  auto root = mount_meters(false, true);

  auto area = page().query_one(".meter-device .horizontal .slider-labeled.fill");
  ASSERT_TRUE(area);
  auto labels = page().query(".slider-labeled .slider-overlay-label");
  // The name comes first and the level second, and the checks below rely on that order.
  ASSERT_EQ(labels.size(), 2u);
  EXPECT_EQ(page().text_content(labels[0]), "Main");
  EXPECT_EQ(page().attribute(labels[1], "class"), "slider-overlay-label db");
  EXPECT_EQ(page().text_content(labels[1]), "-12 db");
  auto input = page().query_one(".slider-labeled input");
  ASSERT_TRUE(input);
  // The slider holds the position, not the volume: the square root of 0.25 is 0.5.
  EXPECT_EQ(std::get<std::string>(page().property(*input, "value").value()), "0.5");
  auto icon = page().query_one(".slider-warning-icon.icon-error");
  ASSERT_TRUE(icon);
  const std::string url(widgets::icons::VOLUME_MISSING);
  EXPECT_EQ(page().attribute(*icon, "style"),
            "mask: url(" + url + ") center / contain no-repeat; -webkit-mask: url(" + url +
                ") center / contain no-repeat");
  // No EQ button: the fader is the slider area alone.
  EXPECT_EQ(page().query(".meter-device .horizontal button").size(), 0u);

  // The flag alone is changed on the mounted fader, so the icon has to go through a re-render and
  // not through a new mount.
  store->project.update([](model::Project& p) { p.outputs[0].unavailable = false; });
  settle();
  EXPECT_FALSE(page().query_one(".slider-warning-icon"));
}

// No device rows are published, so both faders stand under "Not connected". The slider must get
// "0" and not the text of a NaN or of the root of a negative number.
TEST_F(Meters, NaNOrNegativeVolumeReadsMinusSixtyWithTheSliderAtZero) {
  store->project.update([](model::Project& p) {
    p.outputs = {output("o1", "A", "x", std::numeric_limits<double>::quiet_NaN()),
                 output("o2", "B", "x", -1.0)};
  });
  auto root = mount_meters(false, true);
  for (auto label : page().query(".slider-overlay-label.db")) {
    EXPECT_EQ(page().text_content(label), "-60 db");
  }
  for (auto input : page().query(".slider-labeled input")) {
    EXPECT_EQ(std::get<std::string>(page().property(input, "value").value()), "0");
  }
}

// A moved fader has two readers: the project, which keeps the volume, and the tracks already
// playing, which hold their own copy in output_volume. Both must change, and only for the output
// that was moved.
TEST_F(Meters, MovingAFaderStoresTheSquareAndTellsThePlayingTracksAtOnce) {
  store->project.update([](model::Project& p) {
    p.outputs = {output("o1", "Main", "dev-a"), output("o2", "Side", "dev-a")};
  });
  auto on_main = std::make_shared<mixer::AudioTrackEntry>();
  on_main->output_id = "o1";
  auto on_side = std::make_shared<mixer::AudioTrackEntry>();
  on_side->output_id = "o2";
  // Two playing tracks in one cue, each bound to a different output by output_id. The test keeps
  // its own shared pointers to the entries so that it can read their volume after the cue manager
  // has taken them.
  store->cue_manager.update([&](playback::CueManager& m) {
    m.cues["cue"].tracks.insert_or_assign(
        "t1", playback::TrackEntry::make_audio(on_main, {}, model::Duration{}, {}, 0));
    m.cues["cue"].tracks.insert_or_assign(
        "t2", playback::TrackEntry::make_audio(on_side, {}, model::Duration{}, {}, 0));
  });
  auto root = mount_meters(false, true);
  auto inputs = page().query(".slider-labeled input");
  ASSERT_EQ(inputs.size(), 2u);

  // The slider reports a position, and its square is stored: 0.5 becomes 0.25, which the label
  // then shows as "-12 db". "Side" and its track must stay at 1.0.
  page().fire(inputs[0], core::EventType::input, core::TextEvent{"0.5"});
  settle();
  EXPECT_DOUBLE_EQ(store->project.peek().outputs[0].volume, 0.25);
  EXPECT_DOUBLE_EQ(on_main->output_volume.load(), 0.25);
  EXPECT_DOUBLE_EQ(store->project.peek().outputs[1].volume, 1.0);
  EXPECT_DOUBLE_EQ(on_side->output_volume.load(), 1.0);
  EXPECT_EQ(page().text_content(page().query(".slider-overlay-label.db")[0]), "-12 db");

  // Not a number: the slider reports nothing.
  page().fire(inputs[0], core::EventType::input, core::TextEvent{"NaN"});
  settle();
  EXPECT_DOUBLE_EQ(store->project.peek().outputs[0].volume, 0.25);

  // The end of the range maps onto itself, 1 squared being 1, so a fader at the top gives back
  // exactly full level. It also shows that the refused value before it did not leave the slider
  // stuck.
  page().fire(inputs[0], core::EventType::input, core::TextEvent{"1"});
  settle();
  EXPECT_DOUBLE_EQ(store->project.peek().outputs[0].volume, 1.0);
  EXPECT_EQ(page().text_content(page().query(".slider-overlay-label.db")[0]), "0 db");
}

TEST_F(Meters, AnOutputRemovedWhileShownLeavesWithNoWrite) {
  store->project.update([](model::Project& p) {
    p.outputs = {output("o1", "Main", "dev-a"), output("o2", "Side", "dev-a")};
  });
  auto root = mount_meters(false, true);
  auto first = page().query(".slider-labeled input")[0];
  // An input the page sent before the patch that removes the fader arrived.
  auto late = page().messages_for(first, core::EventType::input, core::TextEvent{"0.5"});
  // By now the messages for the old fader have been made, which has to happen while it is still on
  // the page. Delivering them after this patch replays an event that crossed with the removal.
  set_outputs({output("o2", "Side", "dev-a")});
  EXPECT_EQ(rows(), (std::vector<std::string>{"Not connected|Side"}));
  for (const auto& message : late) page().deliver(message);
  settle();
  ASSERT_EQ(store->project.peek().outputs.size(), 1u);
  // "Side" now has the index that "Main" had, so a late write that went by position would land
  // here. Its volume must still be 1.0.
  EXPECT_DOUBLE_EQ(store->project.peek().outputs[0].volume, 1.0);
}

// The count has to follow each place as it is shown or hidden and as its bars come and go,
// independently of the other place and of how often either renders.
TEST_F(Meters, ViewersCountEachInstanceShowingBarsOnce) {
  reactive::Signal<bool> popup_shown{true}, popup_bars{true}, window_shown{false},
      window_bars{true};
  auto& viewers = shared->meter_viewers;
  auto root = mount(core::fragment([&] {
    std::vector<core::VNode> both;
    both.push_back(place(PlaceProps{&popup_shown, &popup_bars, true}).key("popup"));
    both.push_back(place(PlaceProps{&window_shown, &window_bars, false}).key("window"));
    return both;
  }()));
  EXPECT_EQ(viewers.count(), 1);  // the popup with bars
  window_shown.set(true);
  settle();
  EXPECT_EQ(viewers.count(), 2);  // the window opens
  popup_bars.set(false);
  settle();
  EXPECT_EQ(viewers.count(), 1);  // the popup drops its bars
  // Re-renders of either count nothing twice.
  for (int i = 0; i < 3; ++i) {
    // The level differs on each round, so the meters do re-render, while the two flags are written
    // with the values they already have.
    store->device_meters.set({{"dev", "Desk", {{0.1f * static_cast<float>(i), false}}}});
    popup_bars.set(false);
    window_bars.set(true);
    settle();
  }
  EXPECT_EQ(viewers.count(), 1);
  window_shown.set(false);
  popup_shown.set(false);
  settle();
  EXPECT_EQ(viewers.count(), 0);  // both closed
  // popup_bars is still false here, so the popup opens without bars and adds nothing. Closing it
  // must then subtract nothing either.
  popup_shown.set(true);
  settle();
  popup_shown.set(false);
  settle();
  EXPECT_EQ(viewers.count(), 0);  // never below zero
}

// A window minimised or covered shows no one its bars: they leave the
// viewers, so the loop slows down and nothing is drawn, and come back with
// the levels of the moment.
TEST_F(Meters, BarsOffTheScreenLeaveTheViewersAndReturnWithTheLevelsOfTheMoment) {
  auto screen = std::make_shared<widgets::WindowOnScreen>();
  // Provided before the mount, so the bars find it in their scope. The other tests provide none,
  // and their bars count as viewers all the same.
  window.provide(screen);
  store->device_meters.set({{"dev", "Desk", {{0.5f, false}}}});
  auto root = mount_meters(true, false);
  auto& viewers = shared->meter_viewers;
  EXPECT_EQ(viewers.count(), 1);
  EXPECT_EQ(covers(), (std::vector<std::string>{"width: 50.0%"}));
  screen->shown.set(false);
  settle();
  EXPECT_EQ(viewers.count(), 0);
  // Published while the window is off the screen: the cover has to keep its old 50.0% until the
  // window is shown again.
  publish({{"dev", "Desk", {{0.75f, false}}}});
  EXPECT_EQ(covers(), (std::vector<std::string>{"width: 50.0%"}));
  screen->shown.set(true);
  settle();
  EXPECT_EQ(viewers.count(), 1);
  // The level of 0.75 arrived while hidden, so the bar returns at 25.0% without needing another
  // publish.
  EXPECT_EQ(covers(), (std::vector<std::string>{"width: 25.0%"}));
  root.reset();
  settle();
}

// The meter loop's passes into the store, as the loop makes them from the
// peaks of an 8-channel device: silence, then a -3 dBFS sine played at gain
// 2 (peaks of 1.41), then silence again past the clip hold.
TEST_F(Meters, TheMeterLoopsLevelsDrawEightBarsAndLightTheLampsForTheHold) {
  using namespace std::chrono_literals;
  platform::audio::Hosts hosts({.pulse_server = std::nullopt, .use_pulse = false});
  state::StoreMeters sink(*store, hosts);
  // The instants are made up and handed to step(), so the clip hold is tested without waiting for
  // it. The start lies an hour past the clock's epoch instead of at zero.
  const auto t0 = playback::MeterState::Instant{} + 1h;
  playback::MeterState loop(t0);
  // One pass: step() turns eight equal peaks into device rows for the given moment, and the store
  // is written only if the rows differ from those it has. The order of calls matters, since the
  // loop keeps state from one pass to the next.
  auto pass = [&](float peak, std::chrono::milliseconds at) {
    auto rows = loop.step({{"virtual:stage", std::vector<float>(8, peak)}}, t0 + at, sink);
    if (rows != sink.device_meters()) sink.set_device_meters(std::move(rows));
    settle();
  };
  auto root = mount_meters(true, false);

  pass(0.0f, 50ms);
  EXPECT_EQ(covers(), std::vector<std::string>(8, "width: 100.0%"));
  EXPECT_EQ(lamps(), std::vector<std::string>(8, "meter-clip "));

  // 10^(-3/20) is about 0.708, and doubled it is about 1.416. That is above full scale, so the
  // covers close to 0.0% and the lamps light.
  pass(2.0f * std::pow(10.0f, -3.0f / 20.0f), 100ms);
  EXPECT_EQ(covers(), std::vector<std::string>(8, "width: 0.0%"));
  EXPECT_EQ(lamps(), std::vector<std::string>(8, "meter-clip lit"));

  // 1.4 s after the clip the lamps are still lit although the peaks are silent; at 1.6 s, in the
  // next pass, they are out. The hold therefore ends somewhere between the two.
  pass(0.0f, 1500ms);  // held
  EXPECT_EQ(lamps(), std::vector<std::string>(8, "meter-clip lit"));
  pass(0.0f, 1700ms);  // the hold is over: the loop clears `clip`
  EXPECT_EQ(lamps(), std::vector<std::string>(8, "meter-clip "));
  EXPECT_EQ(covers(), std::vector<std::string>(8, "width: 100.0%"));
}

// A MeterSink that keeps nothing.
class NoSink final : public playback::MeterSink {
 public:
  const std::vector<DeviceMeter>& device_meters() const override { return rows; }
  // Stored so that device_meters() gives back what the loop wrote last.
  void set_device_meters(std::vector<DeviceMeter> r) override { rows = std::move(r); }
  void notify(playback::NoticeLevel, std::string) override {}
  std::optional<std::string> listed_name(std::string_view) const override { return std::nullopt; }
  std::string resolve_name(std::string_view device) override { return std::string(device); }
  std::vector<DeviceMeter> rows;
};

TEST_F(Meters, BarsThatAppearWakeTheWaitingMeterLoopAtOnce) {
  playback::Scheduler sched;
  NoSink sink;
  int passes = 0;
  std::stop_source stop;
  // The clock is passed in, so counting its readings shows whether the loop is running without
  // looking inside it. The time returned is the real one, because the loop's sleeps are real too.
  playback::SteadyNow now = [&passes] {
    ++passes;
    return std::chrono::steady_clock::now();
  };
  runtime::spawn(io.get_executor(), [&](std::stop_token) {
    return playback::meter_loop(sched, shared->meter_viewers, sink, now, stop.get_token());
  });
  // A wake-up left over from elsewhere is used up, then the loop sleeps out
  // its slow period.
  io.restart();
  io.run_for(std::chrono::milliseconds(40));
  // The count after the first 40 ms, once any early passes are done. The next 40 ms must add
  // nothing, otherwise a later rise could not be put down to the bars.
  const int asleep = passes;
  io.restart();
  io.run_for(std::chrono::milliseconds(40));
  ASSERT_EQ(passes, asleep);

  auto root = mount_meters(true, false);  // counts itself and wakes the loop
  io.restart();
  io.run_for(std::chrono::milliseconds(40));
  // The slow period had just been shown to outlast a stretch of this length, so a new pass this
  // soon comes from the wake-up.
  EXPECT_GT(passes, asleep);
  root.reset();
  settle();
  // The loop runs on references to the scheduler, the sink and the counter, which are locals here.
  // It is told to stop and then given time on the io_context to finish before they go out of
  // scope.
  stop.request_stop();
  io.restart();
  io.run_for(std::chrono::milliseconds(100));
}

// The same through the real session: the meter loop reads the peaks of an
// 8-channel Virtual device that a stereo output uses, while a track of gain
// 2 plays a -3 dBFS sine on it for half a second.
TEST_F(Meters, TheRealMeterLoopOnAnEightChannelDeviceLightsTheLampsOfItsPlayingChannels) {
  using namespace std::chrono_literals;
  dsp::testing::TempDir dir;
  const auto tone = dir / "tone.wav";
  // A peak of 0.70795 is -3 dBFS; with the cue's gain of 2 it comes to about 1.416, past full
  // scale.
  ASSERT_TRUE(window_tests::make_tone(tone, 0.70795, 0.5));
  const model::Cue cue = window_tests::tone_cue(tone, "o1", 24000, 2.0);
  auto main = output("o1", "Main", "virtual:stage");
  main.type = "Virtual";
  store->project.update([&](model::Project& p) {
    p.outputs = {main};
    p.cues = {cue};
  });
  show::ShowSession session(store, io.get_executor(),
                            show::SessionOptions{.hosts = {.use_pulse = false},
                                                 .meter_viewing = show::MeterViewing::always});
  // The device goes in before the session starts. It is added as "stage", while outputs and meter
  // rows name it "virtual:stage".
  session.hosts().virtual_host().add_device(window_tests::real_time_device("stage", "Stage", 8));
  // Runs the loop in 5 ms slices until the condition holds or the limit passes. Real time has to
  // go by here, since the audio and the meter loop's sleeps depend on it, so settle() alone would
  // not do. The condition is checked once more after the last settle, and that answer is the one
  // returned.
  const auto settle_until = [&](auto done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) {
      io.restart();
      io.run_for(5ms);
    }
    settle();
    return done();
  };
  auto starting =
      runtime::spawn(io.get_executor(), [&](std::stop_token) { return session.start(); });
  ASSERT_TRUE(settle_until([&] { return starting.is_finished(); }, 30s));
  auto root = mount_meters(true, false);

  // Silence: eight full covers and no lamp.
  const std::vector<std::string> dark(8, "meter-clip ");
  // The bars appear only once the meter loop has published the device, so their number is what to
  // wait for.
  ASSERT_TRUE(settle_until([&] { return covers().size() == 8; }, 10s)) << covers().size();
  EXPECT_EQ(covers(), std::vector<std::string>(8, "width: 100.0%"));
  EXPECT_EQ(lamps(), dark);

  auto going = runtime::spawn(io.get_executor(), [&](std::stop_token) {
    return state::play_cue_safe(*store, session.go_links(), 0, std::nullopt, 0.0,
                                state::SelectNext::no);
  });
  std::vector<std::string> lit = dark;
  // The output is stereo, so only the first two of the eight channels carry the tone.
  lit[0] = lit[1] = "meter-clip lit";
  // Waits for the exact pattern, so a lamp lit on a third channel would time out here and be
  // printed.
  ASSERT_TRUE(settle_until([&] { return lamps() == lit; }, 10s))
      << ::testing::PrintToString(lamps());
  EXPECT_TRUE(going.is_finished());
  // Only the six silent channels are compared below. The level of the first two moves with the
  // tone and depends on the moment of reading.
  const auto shown = covers();
  for (std::size_t c = 2; c < 8; ++c) EXPECT_EQ(shown[c], "width: 100.0%") << "channel " << c;
  // Past the tone and the clip hold, the loop clears the lamps.
  EXPECT_TRUE(settle_until([&] { return lamps() == dark; }, 10s))
      << ::testing::PrintToString(lamps());

  // The tree goes first, then the session is stopped and waited for, because the stopping task
  // refers to the session, a local of this test.
  root.reset();
  auto stopping =
      runtime::spawn(io.get_executor(), [&](std::stop_token) { return session.stop(); });
  ASSERT_TRUE(settle_until([&] { return stopping.is_finished(); }, 30s));
}

// --- The Meters window and the top bar's popup -------------------------------

struct MetersDesk final : DesktopWindow {
  bool open = true;
  // Each call to set_keep_above in order, so a test can check the whole sequence and not just the
  // last state.
  std::vector<bool> above;
  std::function<void()> on_close;
  bool is_open() const override { return open; }
  platform::shell::WindowGeometry geometry() const override { return {}; }
  bool is_fullscreen() const override { return false; }
  void leave_fullscreen() override {}
  bool is_visible() const override { return true; }
  bool is_minimised() const override { return false; }
  void focus() override {}
  void close() override {
    // The flag is cleared before the callback runs, and a second close returns here, so on_close
    // runs at most once even if it leads back to close().
    if (!std::exchange(open, false)) return;
    if (on_close) on_close();
  }
  void set_keep_above(bool a) override { above.push_back(a); }
};

// Builds each window's root tree on a headless page of its own, as the
// shell does in a page window; a closed window's tree goes once the close
// has returned.
struct MountingBackend final : WindowBackend {
  struct Made {
    std::shared_ptr<MetersDesk> window = std::make_shared<MetersDesk>();
    std::shared_ptr<core::HeadlessPage> page = std::make_shared<core::HeadlessPage>();
    // Declared above `root`, which is mounted with a bare pointer to this scope. Members are
    // destroyed in reverse order, so the tree goes before the scope it uses.
    std::unique_ptr<core::Scope> scope = std::make_unique<core::Scope>();
    std::unique_ptr<core::Root> root;
    NewWindow request;
  };
  explicit MountingBackend(core::Renderer& r) : renderer(r) {}

  std::shared_ptr<DesktopWindow> create(WindowHost& host, NewWindow request) override {
    auto made = std::make_shared<Made>();
    made->request = request;
    auto context =
        std::make_shared<WindowContext>(WindowContext{host.shared_from_this(), made->window});
    // Has to come before the mount, so that the window's components find their own context, with
    // this window in it, and not the main window's.
    made->scope->provide(context);
    auto links = std::make_shared<const WindowRootLinks>(WindowRootLinks{
        .host = context->host,
        .context = context,
        .kind = request.kind,
        .props = request.props,
        .window = nullptr,
        .centre_on = {},
    });
    made->root = renderer.mount(made->page, window_root(WindowRootProps{links}), made->scope.get());
    // The callback is stored in the window, which this entry owns; a strong pointer would keep the
    // two alive through each other.
    std::weak_ptr<Made> weak = made;
    made->window->on_close = [weak, ui = host.ui] {
      // close() can be called from a handler inside the very tree that is to go, as with the
      // Escape key, so the reset is posted and runs after that handler has returned. A test must
      // therefore settle before it looks for the tree to be gone.
      runtime::asio::post(ui, [weak] {
        if (auto m = weak.lock()) m->root.reset();
      });
    };
    // Entries stay here after their window has closed. The list thus counts the windows ever
    // created, and a test can still inspect a closed one.
    windows.push_back(made);
    return made->window;
  }

  core::Renderer& renderer;
  std::vector<std::shared_ptr<Made>> windows;
};

class MetersWindow : public Meters {
 protected:
  void SetUp() override {
    // Runs first, since it puts the store and the registries into the scope that the top bar is
    // mounted with.
    Meters::SetUp();
    host = std::make_shared<WindowHost>(store, io.get_executor(), backend,
                                        program_window_contents(nullptr));
    // The same registries that the top bar sees, so the bars of the window and of the popup add to
    // one count.
    host->registries = shared;
    host->main_desktop = main;
    main_context = std::make_shared<WindowContext>(WindowContext{host, main});
    window.provide(main_context);
    // The starting state of the tests below: one device with two silent channels, one output on
    // it, and one output whose device is absent.
    store->device_meters.set({{"dev-a", "Desk", silent(2)}});
    store->project.update([](model::Project& p) {
      p.outputs = {output("o1", "Main", "dev-a"), output("o2", "Lost", "gone")};
    });
  }
  std::unique_ptr<core::Root> mount_bar() {
    auto links = std::make_shared<const TopBarLinks>(
        TopBarLinks{.store = store, .imports = {}, .go_links = {}, .dialogs = nullptr});
    return mount(top_bar(TopBarProps{links}));
  }
  // Finds a button by its title, which also serves to check that a button is absent: nullopt means
  // that the page has none with this hint.
  std::optional<core::NodeId> bar_button(std::string_view hint) const {
    for (auto button : page().query("button")) {
      if (page().attribute(button, "title") == hint) return button;
    }
    return std::nullopt;
  }
  void click(std::string_view hint) {
    auto button = bar_button(hint);
    // A failed ASSERT in a helper leaves the helper only, not the test, but the test is still
    // marked as failed.
    ASSERT_TRUE(button) << hint;
    page().fire(*button, core::EventType::click, core::PointerEvent{});
    settle();
  }
  // The page of the window opened last, so at least one must have been created.
  core::HeadlessPage& meters_page() { return *backend.windows.back()->page; }
  void key(const char* code) {
    meters_page().send_on_channel(0, {{"type", "keydown"}, {"code", code}});
    settle();
  }
  void open_meters() {
    // A copy of the context goes into the task, and the opener is a coroutine, so the window
    // exists only after the settle below.
    auto context = *main_context;
    runtime::spawn(io.get_executor(), [context](std::stop_token) -> runtime::Task<void> {
      co_await show_meters_window(context);
    });
    settle();
  }

  // The renderer belongs to the base class and is therefore ready when this member is built.
  // Opened windows are drawn by the same renderer as the top bar.
  MountingBackend backend{renderer};
  std::shared_ptr<MetersDesk> main = std::make_shared<MetersDesk>();
  std::shared_ptr<WindowHost> host;
  std::shared_ptr<WindowContext> main_context;
};

TEST_F(MetersWindow, TheWindowShowsAllBarsWithoutFadersAndFloatsWhileTheMainWindowHasTheFocus) {
  open_meters();
  ASSERT_EQ(backend.windows.size(), 1u);
  EXPECT_EQ(backend.windows[0]->request.options.title, "Quorvelle - Meters");
  auto& p = meters_page();
  auto container = p.query_one(".meters-window");
  ASSERT_TRUE(container);
  EXPECT_EQ(p.attribute(*container, "class"), "meters-window full overflow-hidden");
  EXPECT_EQ(p.query(".meters-window .output-meters .meter-device").size(), 1u);
  // One cover for each of Desk's two channels. The output without a device brings no row, since
  // this window shows no faders.
  EXPECT_EQ(p.query(".meter-cover").size(), 2u);
  EXPECT_EQ(p.query(".slider-labeled").size(), 0u);
  EXPECT_EQ(p.query("link").empty(), false);  // the stylesheets
  EXPECT_EQ(shared->meter_viewers.count(), 1);

  store->main_window_focused.set(false);
  settle();
  store->main_window_focused.set(true);
  settle();
  // The window is put above when it opens, let go when the main window loses the focus, and put
  // above again when the focus returns.
  EXPECT_EQ(backend.windows[0]->window->above, (std::vector<bool>{true, false, true}));

  // The backend would keep this tree past the end of the test body, and its bars would still be
  // counted in TearDown, so the window is closed here.
  backend.windows[0]->window->close();
  settle();
}

TEST_F(MetersWindow, EscapeClosesOtherKeysDoNothingAndClosingUncountsAndFreesTheSlot) {
  open_meters();
  // Refers to the entry itself and not to its place in the list, so it stays valid when a second
  // window is added below.
  auto& made = *backend.windows.back();
  key("KeyA");
  key("Space");
  EXPECT_TRUE(made.window->open);

  EXPECT_EQ(shared->meter_viewers.count(), 1);

  key("Escape");
  EXPECT_FALSE(made.window->open);
  // The tree is already gone because key() settles, and that runs the reset posted by the close.
  EXPECT_FALSE(made.root);
  EXPECT_EQ(shared->meter_viewers.count(), 0);
  EXPECT_EQ(host->in_slot(WindowSlot::meters_window), nullptr);
  EXPECT_FALSE(host->meters_open.peek());
  open_meters();
  // Two because the closed window stays in the list: the freed slot led to a new window instead of
  // bringing back the old one.
  EXPECT_EQ(backend.windows.size(), 2u);
  backend.windows.back()->window->close();
  settle();
}

TEST_F(MetersWindow, ThePopupLeavesTheBarsAndItsButtonToAnOpenWindow) {
  auto root = mount_bar();
  // The button is part of the popup's content, so it is not on the page until the popup is open.
  EXPECT_FALSE(bar_button("Show meters window"));
  click("Output volume");
  EXPECT_EQ(shared->meter_viewers.count(), 1);
  EXPECT_EQ(page().query(".popup-button-content .output-meters .meter-cover").size(), 2u);
  EXPECT_EQ(rows(), (std::vector<std::string>{"Desk|Main|bars", "Not connected|Lost"}));
  auto show = page().query_one(".popup-button-content .horizontal.end button");
  ASSERT_TRUE(show);
  EXPECT_EQ(page().attribute(*show, "title"), "Show meters window");

  click("Show meters window");
  ASSERT_EQ(backend.windows.size(), 1u);
  // Still one, but a different one: the popup dropped its bars and the window added its own. Two
  // would mean that both draw the same levels.
  EXPECT_EQ(shared->meter_viewers.count(), 1);  // the window's bars only
  EXPECT_EQ(rows(), (std::vector<std::string>{"Desk|Main", "Not connected|Lost"}));
  EXPECT_FALSE(bar_button("Show meters window"));
  // The call must find the window in its slot and create no second one.
  open_meters();  // the opener while one is open
  EXPECT_EQ(backend.windows.size(), 1u);

  backend.windows[0]->window->close();
  settle();
  EXPECT_EQ(shared->meter_viewers.count(), 1);  // the popup's bars again
  EXPECT_EQ(rows(), (std::vector<std::string>{"Desk|Main|bars", "Not connected|Lost"}));
  EXPECT_TRUE(bar_button("Show meters window"));
  root.reset();
  settle();
}

// The main window gives the popup's faders an EQ button: toggled while the
// output's EQ and one of its bands are on, and a click opens that output's
// EQ window.
TEST_F(MetersWindow, ThePopupsFadersOpenTheirOutputsEq) {
  // The two flags are set apart, so that the cases below can tell an EQ that is on without an
  // active band from one that is off with an active band.
  auto eq = [](bool on, bool band_on) {
    model::Equalizer e;
    e.enabled = on;
    e.bands.resize(1);
    e.bands[0].enabled = band_on;
    return e;
  };
  store->project.update([&](model::Project& p) {
    p.outputs.push_back(output("o3", "Fill", "dev-a"));
    p.outputs[0].equalizer = eq(true, true);
    p.outputs[1].equalizer = eq(true, false);
    p.outputs[2].equalizer = eq(false, true);
  });
  // Provided before the bar is mounted, because the faders get their EQ button from the opener in
  // their scope. The earlier fader test provides none and finds no button.
  window.provide(output_eq_opener(main_context));
  auto root = mount_bar();
  click("Output volume");
  ASSERT_EQ(rows(), (std::vector<std::string>{"Desk|Main|Fill|bars", "Not connected|Lost"}));
  auto toggled = [&] {
    std::vector<bool> out;
    // Buttons come in page order, which differs from project order: Main and Fill share the Desk
    // row, and Lost follows under "Not connected".
    for (auto b : page().query(".output-meters .horizontal button")) {
      EXPECT_EQ(page().attribute(b, "title"), "Output EQ");
      out.push_back(page().attribute(b, "class").value_or("").find("toggled") != std::string::npos);
    }
    return out;
  };
  EXPECT_EQ(toggled(), (std::vector<bool>{true, false, false}));  // Main, Fill, Lost
  // Index 1 in the project is Lost, whose EQ was on without an active band. Turning the band on
  // toggles the third button on the page.
  store->project.update([](model::Project& p) { p.outputs[1].equalizer.bands[0].enabled = true; });
  settle();
  EXPECT_EQ(toggled(), (std::vector<bool>{true, false, true}));

  // The second button on the page is Fill's, although Fill is third in the project. The title and
  // the target checked below show that the click went by the output and not by its position.
  page().fire(page().query(".output-meters .horizontal button")[1], core::EventType::click,
              core::PointerEvent{});
  settle();
  ASSERT_EQ(backend.windows.size(), 1u);
  EXPECT_EQ(backend.windows[0]->request.options.title, "Quorvelle - EQ - Fill");
  EXPECT_EQ(backend.windows[0]->request.props.eq_target, state::EqTarget::output("o3"));
  backend.windows[0]->window->close();
  settle();
  root.reset();
  settle();
}

}  // namespace
}  // namespace qv::ui::windows
