// From a keystroke in a cue's name field to the main window drawn again, on
// a project of 2,000 cues and 10,000 audio tracks, on the headless page: the
// name goes into the store as the cue editor writes it, then one renderer
// flush runs the window-title effect, the status bar's walk over every
// track, and the re-render of the top bar, group tabs, cue list and status
// bar. Baseline: the same write and flush without the title effect and the
// status bar's walk. Counters p50_ms and p99_ms per run; budget p50 under
// 16 ms and p99 under 50 ms. Measured on a loaded 8-core machine (release
// preset): p50 1.06 ms and p99 1.77 ms, against 0.97 ms and 1.49 ms for the
// baseline.
//
//   build/release/bench/qv_keystroke_render_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "model/row_playback.h"
#include "state/global_store.h"
#include "state/row_playback_impl.h"
#include "ui/core/headless_page.h"
#include "ui/core/renderer.h"
#include "ui/rows/cue_items.h"
#include "ui/rows/cue_list.h"
#include "ui/rows/items_store.h"
#include "ui/widgets/tooltip.h"
#include "ui/windows/main/group_tabs.h"
#include "ui/windows/main/status_bar.h"
#include "ui/windows/main/top_bar.h"
#include "ui/windows/main/window_title.h"

namespace {

namespace core = qv::ui::core;
namespace rows = qv::ui::rows;
namespace state = qv::state;
namespace windows = qv::ui::windows;
namespace asio = qv::runtime::asio;

constexpr std::size_t kCues = 2000;
constexpr std::size_t kTracksPerCue = 5;

class NoServer final : public state::RemoteServer {
 public:
  void serve(qv::runtime::CancelToken, state::ServerLinks) override {}
};

qv::model::Project big_project() {
  qv::model::Project project = state::empty_project();
  project.groups = {{"g1", "Act 1", 0}, {"g2", "Act 2", 1}};
  for (std::size_t c = 0; c < kCues; ++c) {
    qv::model::Cue cue;
    cue.id = "cue-" + std::to_string(c);
    cue.name = "Cue " + std::to_string(c);
    cue.number = static_cast<std::uint32_t>(c + 1);
    cue.group = c % 3 == 0 ? "" : (c % 3 == 1 ? "g1" : "g2");
    for (std::size_t t = 0; t < kTracksPerCue; ++t) {
      qv::model::AudioTrack audio;
      audio.path = "/shows/gala/audio/take-" + std::to_string(c) + "-" + std::to_string(t) + ".wav";
      qv::model::Track track;
      track.id = cue.id + "-t" + std::to_string(t);
      track.name = "Take " + std::to_string(t);
      track.kind = std::move(audio);
      cue.tracks.push_back(std::move(track));
    }
    project.cues.push_back(std::move(cue));
  }
  return project;
}

struct SceneLinks {
  std::shared_ptr<state::GlobalStore> store;
  std::shared_ptr<const windows::TopBarLinks> top_bar;
  std::shared_ptr<const windows::StatusBarLinks> status_bar;
  std::shared_ptr<rows::ItemsStore<qv::model::Cue>> cues;
  bool title_and_walk = true;
};

struct SceneProps {
  std::shared_ptr<const SceneLinks> links;
  bool operator==(const SceneProps&) const = default;
};

// The main window's screen as far as a name change reaches it.
core::VNode render_scene(const SceneProps& props) {
  const auto& links = *props.links;
  auto store = links.store;
  if (links.title_and_walk) {
    core::use_effect([store] {
      auto title = windows::main_window_title(store->project.get(), store->project_path.get());
      benchmark::DoNotOptimize(title);
      return core::Cleanup{};
    });
  }
  rows::CueListProps<qv::model::Cue> list;
  list.list_type = rows::CueListType::Main;
  list.items = links.cues;
  list.selected_index = &store->selected_cue;
  list.multi_selected = store->multi_selected.get();
  for (const auto& g : store->project.get().groups) {
    list.groups.push_back({g.id, g.name, static_cast<std::uint8_t>(g.color)});
  }
  list.group_filter = store->active_group.get();
  auto container = core::el("div").attr("class", "container");
  container.append(windows::top_bar(windows::TopBarProps{links.top_bar}).key("top-bar"));
  container.append(windows::group_tabs(windows::GroupTabsProps{store}).key("group-tabs"));
  container.append(rows::cue_list<qv::model::Cue>(std::move(list)).key("cue-list"));
  if (links.title_and_walk) {
    container.append(
        windows::status_bar(windows::StatusBarProps{links.status_bar}).key("bottom-bar"));
  }
  return container;
}
const core::FunctionComponent<SceneProps> scene{"scene", render_scene};

void run_keystrokes(benchmark::State& bench, bool title_and_walk) {
  asio::io_context io;
  core::Renderer renderer{io.get_executor()};
  auto page = std::make_shared<core::HeadlessPage>();
  state::SettingsPlace place{[] { return qv::project::Settings{}; },
                             [](const qv::project::Settings&) {}};
  auto store = state::GlobalStore::create(std::make_shared<NoServer>(), std::move(place));
  store->project.set(big_project());
  core::Scope window;
  window.provide(std::make_shared<qv::ui::widgets::TooltipStore>());
  window.provide<qv::model::RowPlayback>(std::make_shared<state::GlobalRowPlayback>(store));

  auto links = std::make_shared<SceneLinks>();
  links->store = store;
  links->top_bar = std::make_shared<const windows::TopBarLinks>(
      windows::TopBarLinks{.store = store, .imports = {}, .go_links = {}, .dialogs = nullptr});
  links->status_bar = std::make_shared<const windows::StatusBarLinks>(windows::StatusBarLinks{
      .store = store, .pool = nullptr, .list_addresses = {}, .notices = nullptr});
  links->cues = std::make_shared<rows::ItemsStore<qv::model::Cue>>(
      [store]() -> const std::vector<qv::model::Cue>& { return store->project.get().cues; });
  links->title_and_walk = title_and_walk;
  auto settle = [&io] {
    io.restart();
    io.poll();
  };
  auto root = renderer.mount(page, scene(SceneProps{links}), &window);
  settle();

  std::vector<double> ms;
  std::string typed = "Cue 1000 ";
  for (auto _ : bench) {
    typed.push_back(static_cast<char>('a' + ms.size() % 26));
    const auto start = std::chrono::steady_clock::now();
    // The cue editor's name field: every keystroke writes the whole name.
    store->project.update([&](qv::model::Project& p) { p.cues[1000].name = typed; });
    settle();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
    if (typed.size() > 40) typed.resize(9);
  }
  std::sort(ms.begin(), ms.end());
  if (!ms.empty()) {
    bench.counters["p50_ms"] = ms[ms.size() / 2];
    bench.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  }
}

void BM_KeystrokeToRender(benchmark::State& bench) {
  run_keystrokes(bench, true);
}
BENCHMARK(BM_KeystrokeToRender)->Unit(benchmark::kMillisecond)->Iterations(300);

void BM_KeystrokeToRenderWithoutTitleAndWalk(benchmark::State& bench) {
  run_keystrokes(bench, false);
}
BENCHMARK(BM_KeystrokeToRenderWithoutTitleAndWalk)->Unit(benchmark::kMillisecond)->Iterations(300);

}  // namespace
