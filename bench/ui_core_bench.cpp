// The UI core on a cue list of 5,000 cues drawn by the cue row, with an
// 80-row keyed window into them, rendered into the headless page; the rows
// read a playing-cue registry through a row playback keyed by cue id.
//
//   Scroll10  a 10-row scroll: render + diff time and ops per scroll.
//   Tick      a 50 ms playback tick with 32 playing cues among the rendered
//             rows: every playing row reads new times and renders (32 rows
//             per tick), and ops go out only for rows whose shown second
//             changed; at most 1 ms per tick. Arg 0 reads the registry per
//             cue id; arg 1 is the baseline in which every row subscribes to
//             the whole registry. The `whole_over_keyed` counter of TickRatio
//             is the baseline's time over the keyed one.
//   Meters    8 output devices x 32 channels published at 20 Hz, 10 % of the
//             bars (26 of 256) moving per publish, into the Meters window's
//             device meters: components rendered and ops per publish (goal:
//             the list, the changed devices' bars and one op per changed
//             cover or lamp) and render + diff time (goal: at most 0.3 ms).
//             Arg 1 is the baseline that draws every bar in one component;
//             MetersRatio's `whole_over_split` is its time over the split one.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "model/cue.h"
#include "model/row_playback.h"
#include "playback/meter_loop.h"
#include "reactive/derived.h"
#include "reactive/item_store.h"
#include "state/global_store.h"
#include "ui/core/component.h"
#include "ui/core/headless_page.h"
#include "ui/core/renderer.h"
#include "ui/rows/cue_items.h"
#include "ui/rows/cue_row.h"
#include "ui/widgets/device_meters.h"
#include "ui/widgets/meter_channels.h"
#include "ui_bench.h"

namespace {

using namespace qv::ui::core;
using qv::model::AnimationTiming;
using qv::model::Duration;
using qv::ui::rows::cue_row;
using qv::ui::rows::CueListType;
using qv::ui::rows::CueRowProps;
namespace asio = qv::runtime::asio;
namespace reactive = qv::reactive;

constexpr std::size_t kCues = 5000;
constexpr std::size_t kShown = 80;
constexpr std::size_t kPlaying = 32;
constexpr std::uint64_t kTickMs = 50;

struct Live {
  Duration elapsed, remaining;
  std::uint64_t start_ms = 0;
  bool operator==(const Live&) const = default;
};
using Registry = std::map<std::string, Live, std::less<>>;

// The rows' playback questions over the registry: per cue id, or (the
// baseline) subscribing every row to the whole registry.
class BenchPlayback final : public qv::model::RowPlayback {
 public:
  explicit BenchPlayback(const reactive::Signal<Registry>& registry) : registry_(registry) {}
  bool whole_registry = false;

  bool cue_is_playing(std::string_view id) const override { return live(id).has_value(); }
  Duration cue_get_length_playing(std::string_view id) const override {
    auto l = live(id);
    return l ? l->elapsed + l->remaining : Duration();
  }
  Duration cue_get_elapsed(std::string_view id) const override {
    return live(id).value_or(Live{}).elapsed;
  }
  Duration cue_get_remaining(std::string_view id) const override {
    return live(id).value_or(Live{}).remaining;
  }
  AnimationTiming cue_get_animation_timing(std::string_view id) const override {
    auto l = live(id);
    return l ? AnimationTiming{l->start_ms, 180'000} : AnimationTiming{};
  }
  bool track_is_playing(std::string_view) const override { return false; }
  bool track_is_finished(std::string_view) const override { return false; }
  Duration track_time_until_start(std::string_view) const override { return {}; }
  Duration track_elapsed(std::string_view) const override { return {}; }
  Duration track_remaining(std::string_view) const override { return {}; }
  AnimationTiming track_timing(std::string_view) const override { return {}; }
  bool project_tag_satisfies(std::string_view, bool) const override { return false; }
  bool track_marker_unresolved(std::string_view) const override { return false; }

 private:
  std::optional<Live> live(std::string_view id) const {
    if (whole_registry) {
      const auto& r = registry_.get();
      auto it = r.find(id);
      return it == r.end() ? std::nullopt : std::optional<Live>(it->second);
    }
    return live_.get(id);
  }
  const reactive::Signal<Registry>& registry_;
  reactive::KeyedDerived<std::optional<Live>> live_{
      [this](const std::string& id) -> std::optional<Live> {
        const auto& r = registry_.get();
        auto it = r.find(id);
        return it == r.end() ? std::nullopt : std::optional<Live>(it->second);
      }};
};

struct Show {
  reactive::Signal<std::vector<qv::model::Cue>> cues;
  reactive::ItemStores<qv::model::Cue> items{cues};
  reactive::Signal<std::size_t> first{0};
  reactive::Signal<Registry> registry;
  std::shared_ptr<BenchPlayback> playback = std::make_shared<BenchPlayback>(registry);

  Show() {
    std::vector<qv::model::Cue> all(kCues);
    for (std::size_t i = 0; i < kCues; ++i) {
      all[i].id = "cue-" + std::to_string(i);
      all[i].name = "Cue " + std::to_string(i + 1);
      all[i].number = static_cast<std::uint32_t>(i + 1);
    }
    cues.set(std::move(all));
  }

  // One tick at `now_ms`: each playing cue (every other one of the first
  // 64) is 3 minutes long and started at a different time; its times move
  // by the tick, its shown second now and then.
  void tick(std::uint64_t now_ms) {
    registry.update([&](Registry& r) {
      for (std::size_t k = 0; k < kPlaying; ++k) {
        const std::uint64_t start_ms = k * 137;
        const std::uint64_t elapsed_ms =
            std::min<std::uint64_t>(180'000, now_ms > start_ms ? now_ms - start_ms : 0);
        r["cue-" + std::to_string(2 * k)] =
            Live{Duration::from_millis(elapsed_ms), Duration::from_millis(180'000 - elapsed_ms),
                 start_ms};
      }
    });
  }
};

struct ListProps {
  Show* show;
  bool operator==(const ListProps&) const = default;
};

VNode render_list(const ListProps& p) {
  Show& show = *p.show;
  const std::size_t first = show.first.get();
  const std::size_t last = std::min(kCues, first + kShown);
  auto list = el("div").attr("class", "cue-list");
  list.append(el("div").key("top").style("height: " + std::to_string(first * 24) + "px"));
  for (std::size_t i = first; i < last; ++i) {
    CueRowProps<qv::model::Cue> row;
    row.list_type = CueListType::Main;
    row.item = show.items.at(i);
    row.index = i;
    list.append(cue_row<qv::model::Cue>(std::move(row)).key(show.cues.peek()[i].id));
  }
  list.append(
      el("div").key("bottom").style("height: " + std::to_string((kCues - last) * 24) + "px"));
  return list;
}
const FunctionComponent<ListProps> cue_list{"cue_list", render_list};

struct Bench {
  explicit Bench(bool whole) {
    show.playback->whole_registry = whole;
    window.provide<qv::model::RowPlayback>(show.playback);
    root = renderer.mount(page, cue_list(ListProps{&show}), &window);
  }
  ~Bench() { root.reset(); }
  asio::io_context io;
  Renderer renderer{io.get_executor()};
  std::shared_ptr<HeadlessPage> page = std::make_shared<HeadlessPage>();
  Show show;
  Scope window;
  std::unique_ptr<Root> root;
};

void Scroll10(benchmark::State& state) {
  Bench b(false);
  qv::bench::FlushTally scrolls;
  for (auto _ : state) {
    b.show.first.set(b.show.first.peek() == 0 ? 10 : 0);
    b.renderer.flush();
    scrolls.add(b.renderer.last_flush());
  }
  state.counters["ops_per_scroll"] = scrolls.per_step(scrolls.ops);
}
BENCHMARK(Scroll10)->Unit(benchmark::kMicrosecond);

void Tick(benchmark::State& state) {
  Bench b(state.range(0) == 1);
  std::uint64_t now_ms = 10'000;
  b.show.tick(now_ms);
  b.renderer.flush();
  qv::bench::FlushTally ticks;
  std::size_t rows_with_ops = 0;
  for (auto _ : state) {
    now_ms += kTickMs;
    b.show.tick(now_ms);
    b.renderer.flush();
    ticks.add(b.renderer.last_flush());
    // Each row whose shown second changed sends two text ops (elapsed and
    // remaining); no other row sends any.
    rows_with_ops += b.renderer.last_flush().ops / 2;
  }
  state.counters["rows_per_tick"] = ticks.per_step(ticks.components);
  state.counters["ops_per_tick"] = ticks.per_step(ticks.ops);
  state.counters["rows_with_ops_per_tick"] = ticks.per_step(rows_with_ops);
}
BENCHMARK(Tick)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Both ways on the same ticks, timed apart.
void TickRatio(benchmark::State& state) {
  Bench keyed(false), whole(true);
  std::uint64_t now_ms = 10'000;
  std::chrono::nanoseconds keyed_time{}, whole_time{};
  for (auto _ : state) {
    now_ms += kTickMs;
    auto t0 = std::chrono::steady_clock::now();
    keyed.show.tick(now_ms);
    keyed.renderer.flush();
    auto t1 = std::chrono::steady_clock::now();
    whole.show.tick(now_ms);
    whole.renderer.flush();
    auto t2 = std::chrono::steady_clock::now();
    keyed_time += t1 - t0;
    whole_time += t2 - t1;
  }
  state.counters["whole_over_keyed"] = static_cast<double>(whole_time.count()) /
                                       static_cast<double>(std::max<long>(1, keyed_time.count()));
}
BENCHMARK(TickRatio)->Unit(benchmark::kMicrosecond);

// --- Device meters ------------------------------------------------------------

constexpr std::size_t kDevices = 8;
constexpr std::size_t kChannels = 32;
constexpr std::size_t kMovedPerPublish = kDevices * kChannels / 10;

class NoServer final : public qv::state::RemoteServer {
 public:
  void serve(qv::runtime::CancelToken, qv::state::ServerLinks) override {}
};

// The baseline: every device's bars drawn by one component from the whole
// list on each publish.
struct WholeProps {
  qv::state::GlobalStore* store;
  bool operator==(const WholeProps&) const = default;
};
VNode render_whole(const WholeProps& p) {
  auto list = el("div").attr("class", "output-meters vertical stretch-2");
  for (const auto& device : p.store->device_meters.get()) {
    auto bars = el("div").attr("class", "meter-channels");
    for (const auto& channel : device.channels) {
      bars.append(
          el("div")
              .attr("class", "meter-channel")
              .child(el("div")
                         .attr("class", "meter-track")
                         .child(el("div")
                                    .attr("class", "meter-cover")
                                    .style(qv::ui::widgets::meter_cover_style(channel.level))))
              .child(el("div").attr("class", qv::ui::widgets::meter_clip_class(channel.clip))));
    }
    list.append(el("div")
                    .key(device.device)
                    .attr("class", "meter-device")
                    .child(el("div").attr("class", "label").child(text(device.name)))
                    .child(std::move(bars)));
  }
  return list;
}
const FunctionComponent<WholeProps> whole_meters{"whole_meters", render_whole};

struct MetersBench {
  explicit MetersBench(bool whole) {
    std::vector<qv::playback::DeviceMeter> meters(kDevices);
    for (std::size_t d = 0; d < kDevices; ++d) {
      meters[d].device = "pulse:device-" + std::to_string(d);
      meters[d].name = "Device " + std::to_string(d + 1);
      meters[d].channels.resize(kChannels, {0.5f, false});
    }
    store->device_meters.set(std::move(meters));
    window.provide(store);
    root = whole ? renderer.mount(page, whole_meters(WholeProps{store.get()}), &window)
                 : renderer.mount(page,
                                  qv::ui::widgets::device_meters(qv::ui::widgets::DeviceMetersProps{
                                      .show_meters = true, .show_faders = false}),
                                  &window);
  }
  ~MetersBench() { root.reset(); }

  // One publish: 10 % of the bars move (a fixed pseudo-random walk), every
  // 16th of them also flips its lamp.
  void publish() {
    auto meters = store->device_meters.peek();
    for (std::size_t i = 0; i < kMovedPerPublish; ++i) {
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      const std::size_t bar = (seed >> 33) % (kDevices * kChannels);
      auto& channel = meters[bar / kChannels].channels[bar % kChannels];
      channel.level = static_cast<float>((seed >> 20) % 1000) / 1000.0f;
      if (i % 16 == 0) channel.clip = !channel.clip;
    }
    store->device_meters.set(std::move(meters));
  }

  asio::io_context io;
  Renderer renderer{io.get_executor()};
  std::shared_ptr<HeadlessPage> page = std::make_shared<HeadlessPage>();
  std::shared_ptr<qv::state::GlobalStore> store = qv::state::GlobalStore::create(
      std::make_shared<NoServer>(), qv::state::SettingsPlace{[] { return qv::project::Settings{}; },
                                                             [](const qv::project::Settings&) {}});
  Scope window;
  std::unique_ptr<Root> root;
  std::uint64_t seed = 42;
};

void Meters(benchmark::State& state) {
  MetersBench b(state.range(0) == 1);
  qv::bench::FlushTally publishes;
  for (auto _ : state) {
    b.publish();
    b.renderer.flush();
    publishes.add(b.renderer.last_flush());
  }
  state.counters["components_per_publish"] = publishes.per_step(publishes.components);
  state.counters["ops_per_publish"] = publishes.per_step(publishes.ops);
}
BENCHMARK(Meters)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Both ways on the same publishes, timed apart.
void MetersRatio(benchmark::State& state) {
  MetersBench split(false), whole(true);
  std::chrono::nanoseconds split_time{}, whole_time{};
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    split.publish();
    split.renderer.flush();
    auto t1 = std::chrono::steady_clock::now();
    whole.publish();
    whole.renderer.flush();
    auto t2 = std::chrono::steady_clock::now();
    split_time += t1 - t0;
    whole_time += t2 - t1;
  }
  state.counters["whole_over_split"] = static_cast<double>(whole_time.count()) /
                                       static_cast<double>(std::max<long>(1, split_time.count()));
}
BENCHMARK(MetersRatio)->Unit(benchmark::kMicrosecond);

}  // namespace
