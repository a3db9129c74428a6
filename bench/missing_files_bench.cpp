// The missing-file search over a show whose files moved: 10 000 audio tracks
// (2 000 cues of 5) on 2 000 files in 40 folders, the whole tree moved from
// old/ to moved/ under the cache folder's missing-files/. A scripted dialog
// answers the first question with that file's new place; the one pick
// relinks every track, and the search checks again and ends. Each check
// runs on the blocking pool; the relink stores the path as the program's
// does (its analysis is left out).
//
// Reported: the whole search, the time to the first dialog (every stored
// path checked) and from the pick to the end (the candidates checked, the
// 10 000 relinks, the check that nothing is missing). scripts/bench.sh runs
// the peers on the same tree: `find ROOT -type f | wc -l`, and a Python
// os.path.isfile loop over the paths a per-track check would test, the
// stored and the new ones (missing-files/paths.txt). Goal: within 2x of the
// Python loop.
//
//   build/release/bench/qv_missing_files_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "fixtures.h"
#include "model/project.h"
#include "runtime/asio.h"
#include "runtime/blocking_pool.h"
#include "runtime/task.h"
#include "state/global_store.h"
#include "state/missing_file_search.h"
#include "state/track_analysis.h"

namespace {

namespace fs = std::filesystem;
namespace state = qv::state;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFolders = 40;
constexpr std::size_t kFiles = 2000;
constexpr std::size_t kTracksPerFile = 5;

class NoServer final : public state::RemoteServer {
 public:
  void serve(qv::runtime::CancelToken, state::ServerLinks) override {}
};

std::string file_name(std::size_t file) {
  return "file_" + std::to_string(file) + ".wav";
}

fs::path relative_path(std::size_t file) {
  return fs::path("folder_" + std::to_string(file % kFolders)) / file_name(file);
}

fs::path tree_root() {
  return qv::bench::cache_dir() / "missing-files";
}

// The moved tree (empty files: only their being there counts) and the peer's
// path list, made once.
bool make_tree() {
  const fs::path root = tree_root();
  const fs::path list = root / "paths.txt";
  std::error_code ec;
  if (fs::exists(list, ec)) return true;
  fs::create_directories(root / "moved", ec);
  std::ofstream paths(root / "paths.tmp");
  for (std::size_t file = 0; file < kFiles; ++file) {
    const fs::path moved = root / "moved" / relative_path(file);
    fs::create_directories(moved.parent_path(), ec);
    std::ofstream(moved).flush();
  }
  for (const char* side : {"old", "moved"}) {
    for (std::size_t file = 0; file < kFiles; ++file) {
      for (std::size_t t = 0; t < kTracksPerFile; ++t) {
        paths << (root / side / relative_path(file)).string() << '\n';
      }
    }
  }
  paths.close();
  fs::rename(root / "paths.tmp", list, ec);
  return !ec && paths.good();
}

// Cue c: tracks c*5 .. c*5+4 on file c, stored under old/.
qv::model::Project moved_show() {
  qv::model::Project project;
  for (std::size_t file = 0; file < kFiles; ++file) {
    qv::model::Cue cue;
    cue.id = "cue-" + std::to_string(file);
    for (std::size_t t = 0; t < kTracksPerFile; ++t) {
      qv::model::AudioTrack audio;
      audio.path = (tree_root() / "old" / relative_path(file)).string();
      qv::model::Track track;
      track.id = cue.id + "-" + std::to_string(t);
      track.kind = std::move(audio);
      cue.tracks.push_back(std::move(track));
    }
    project.cues.push_back(std::move(cue));
  }
  return project;
}

// Answers the first question with the file's new place, found from the name
// in its title; closes any later one.
class ScriptedDialog final : public state::OpenFileDialog {
 public:
  qv::runtime::Task<std::optional<fs::path>> pick_file(std::string title, std::optional<fs::path>,
                                                       state::FileFilter) override {
    if (asked_at) co_return std::nullopt;
    asked_at = Clock::now();
    // Locate "file_N.wav"
    const std::size_t open = title.find('"');
    const std::string name = title.substr(open + 1, title.size() - open - 2);
    const std::size_t file = std::stoul(name.substr(5));
    co_return tree_root() / "moved" / relative_path(file);
  }
  std::optional<Clock::time_point> asked_at;
};

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

void BM_FindMovedFiles(benchmark::State& bench) {
  if (!make_tree()) {
    bench.SkipWithError("could not make the moved tree");
    return;
  }
  const qv::model::Project show = moved_show();
  state::SettingsPlace settings{[] { return qv::project::Settings{}; },
                                [](const qv::project::Settings&) {}};
  auto store = state::GlobalStore::create(std::make_shared<NoServer>(), std::move(settings));
  qv::runtime::asio::io_context io;
  qv::runtime::BlockingPool pool(2);
  double first_dialog_ms = 0;
  double after_pick_ms = 0;
  std::size_t relinked = 0;
  for (auto _ : bench) {
    bench.PauseTiming();
    store->project.set(show);
    store->notifications.set({});
    ScriptedDialog dialog;
    relinked = 0;
    state::MissingFileLinks links{
        .store = store,
        .pool = pool,
        .dialog = dialog,
        .relink =
            [&](state::comms::AudioTrackPathInfo info) {
              store->project.update([&](qv::model::Project& p) {
                if (auto* audio = state::resolve_audio(p, info.cue_id, info.track_id)) {
                  audio->path = std::move(info.path);
                  ++relinked;
                }
              });
            },
    };
    bench.ResumeTiming();
    const auto start = Clock::now();
    qv::runtime::spawn(io.get_executor(),
                       [&links](std::stop_token) { return state::find_missing_files(links); });
    io.restart();
    io.run();
    const auto end = Clock::now();
    if (!dialog.asked_at || relinked != kFiles * kTracksPerFile) {
      bench.SkipWithError("the search did not relink every track");
      return;
    }
    first_dialog_ms += ms_between(start, *dialog.asked_at);
    after_pick_ms += ms_between(*dialog.asked_at, end);
  }
  const auto runs = static_cast<double>(bench.iterations());
  bench.counters["first_dialog_ms"] = first_dialog_ms / runs;
  bench.counters["after_pick_ms"] = after_pick_ms / runs;
  bench.counters["tracks"] = static_cast<double>(kFiles * kTracksPerFile);
}
BENCHMARK(BM_FindMovedFiles)->Unit(benchmark::kMillisecond);

}  // namespace
