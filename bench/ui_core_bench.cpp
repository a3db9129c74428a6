// The UI core on a stand-in cue list: 5,000 cue records, an 80-row keyed
// window into them, rows that show a playing cue's whole elapsed and
// remaining seconds, rendered into the headless page.
//
//   Scroll10  a 10-row scroll: render + diff time and ops per scroll.
//   Tick      a 50 ms playback tick with 32 playing cues among the rendered
//             rows: rows re-rendered and ops per tick (goal: 32 rows when
//             their shown second changes, none otherwise; at most 1 ms).
//             Arg 0 reads the registry per cue id; arg 1 is the baseline in
//             which every row subscribes to the whole registry. The
//             `whole_over_keyed` counter of TickRatio is the baseline's time
//             over the keyed one.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "ui/core/component.h"
#include "ui/core/derived.h"
#include "ui/core/headless_page.h"
#include "ui/core/renderer.h"

namespace {

using namespace qv::ui::core;
namespace asio = qv::runtime::asio;

constexpr std::size_t kCues = 5000;
constexpr std::size_t kShown = 80;
constexpr std::size_t kPlaying = 32;
constexpr std::uint64_t kTickMs = 50;

struct Live {
  std::uint64_t elapsed_s = 0;
  std::uint64_t remaining_s = 0;
  bool operator==(const Live&) const = default;
};
using Registry = std::map<std::string, Live, std::less<>>;

struct Show {
  std::vector<std::string> ids;
  std::vector<std::string> names;
  Signal<std::size_t> first{0};
  Signal<Registry> registry;
  KeyedDerived<Live> live{[this](const std::string& id) {
    const auto& r = registry.get();
    auto it = r.find(id);
    return it == r.end() ? Live{} : it->second;
  }};
  bool whole_registry = false;
  std::size_t rows_rendered = 0;

  Show() {
    for (std::size_t i = 0; i < kCues; ++i) {
      ids.push_back("cue-" + std::to_string(i));
      names.push_back("Cue " + std::to_string(i + 1));
    }
  }

  // One tick at `now_ms`: each playing cue (every other one of the first
  // 64) is 3 minutes long and started at a different time.
  void tick(std::uint64_t now_ms) {
    registry.update([&](Registry& r) {
      for (std::size_t k = 0; k < kPlaying; ++k) {
        const std::uint64_t start_ms = k * 137;
        const std::uint64_t elapsed_ms = now_ms > start_ms ? now_ms - start_ms : 0;
        r[ids[2 * k]] =
            Live{elapsed_ms / 1000, 180 - std::min<std::uint64_t>(180, elapsed_ms / 1000)};
      }
    });
  }
};

struct RowProps {
  Show* show;
  std::size_t index;
  bool operator==(const RowProps&) const = default;
};

VNode render_row(const RowProps& p) {
  Show& show = *p.show;
  ++show.rows_rendered;
  const std::string& id = show.ids[p.index];
  Live live;
  if (show.whole_registry) {
    const auto& r = show.registry.get();
    if (auto it = r.find(id); it != r.end()) live = it->second;
  } else {
    live = show.live.get(id);
  }
  const bool playing = live.elapsed_s + live.remaining_s > 0;
  return el("div")
      .attr("class", playing ? "cue-row playing" : "cue-row")
      .on(EventType::click, [](const PageEvent&) {})
      .child(el("span").attr("class", "name").child(text(show.names[p.index])))
      .child(el("span").attr("class", "elapsed").child(text(std::to_string(live.elapsed_s))))
      .child(el("span").attr("class", "remaining").child(text(std::to_string(live.remaining_s))));
}
const FunctionComponent<RowProps> cue_row{"cue_row", render_row};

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
    list.append(cue_row(RowProps{&show, i}).key(show.ids[i]));
  }
  list.append(
      el("div").key("bottom").style("height: " + std::to_string((kCues - last) * 24) + "px"));
  return list;
}
const FunctionComponent<ListProps> cue_list{"cue_list", render_list};

struct Bench {
  explicit Bench(bool whole) { show.whole_registry = whole; }
  ~Bench() { root.reset(); }
  asio::io_context io;
  Renderer renderer{io.get_executor()};
  std::shared_ptr<HeadlessPage> page = std::make_shared<HeadlessPage>();
  Show show;
  std::unique_ptr<Root> root = renderer.mount(page, cue_list(ListProps{&show}));
};

void Scroll10(benchmark::State& state) {
  Bench b(false);
  std::size_t ops = 0, scrolls = 0;
  for (auto _ : state) {
    b.show.first.set(b.show.first.peek() == 0 ? 10 : 0);
    b.renderer.flush();
    ops += b.renderer.last_flush().ops;
    ++scrolls;
  }
  state.counters["ops_per_scroll"] = static_cast<double>(ops) / static_cast<double>(scrolls);
}
BENCHMARK(Scroll10)->Unit(benchmark::kMicrosecond);

void Tick(benchmark::State& state) {
  Bench b(state.range(0) == 1);
  std::uint64_t now_ms = 10'000;
  b.show.tick(now_ms);
  b.renderer.flush();
  std::size_t ticks = 0, ops = 0, rows = 0, quiet_rows = 0, quiet_ticks = 0;
  for (auto _ : state) {
    now_ms += kTickMs;
    const std::size_t before = b.show.rows_rendered;
    b.show.tick(now_ms);
    b.renderer.flush();
    const std::size_t rendered = b.show.rows_rendered - before;
    rows += rendered;
    ops += b.renderer.last_flush().ops;
    ++ticks;
    // The shown second of every playing cue changes on different ticks; a
    // tick on which none changed must render nothing.
    if (b.renderer.last_flush().ops == 0) {
      quiet_rows += rendered;
      ++quiet_ticks;
    }
  }
  const auto per_tick = [&](std::size_t n) {
    return static_cast<double>(n) / static_cast<double>(ticks);
  };
  state.counters["rows_per_tick"] = per_tick(rows);
  state.counters["ops_per_tick"] = per_tick(ops);
  state.counters["rows_on_quiet_ticks"] =
      quiet_ticks ? static_cast<double>(quiet_rows) / static_cast<double>(quiet_ticks) : 0.0;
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

}  // namespace
