// How long one output's feeder takes to fill every ring when many tracks
// start at once (a cue of N tracks on one output), with and without rate
// conversion. Each track is prepared (file opened, 100 ms prefilled) before
// the clock starts; the clock runs from the hand-over of the first track
// until every ring is full. "topped_up_ms" is when the last track's ring
// first held more than its prefill: beyond 100 ms that track ran dry at its
// start while the feeder was still busy with the tracks before it.
//
// The GO benchmark: 64 converted tracks are prepared on as many threads as
// the session's preparation pool has (half the cores, at least 2), and
// handed to the feeder together once every one is prefilled, as the GO
// hands its batch over. With prepared_ahead:1 the preparation is done before
// the clock starts, as for the selected cue, which is kept prepared and
// whose GO only hands the tracks over; with prepared_ahead:0 the clock
// starts before preparation, as a GO of a cue that was not kept prepared
// does. "prefilled_ms" is when the last ring held its 100 ms prefill (the
// cue could start), the time when every ring was full.
//
// The underrun benchmark plays 32 converted tracks for 5 s against a reader
// that takes one 512-frame block per track every 10.7 ms, as a device
// would, while `stress-ng --cpu <cores>` keeps every core busy, and counts
// the ring underruns.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "output/feeder.h"
#include "output/track_preparation.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kOutRateHz = 48000;
constexpr std::size_t kChannels = 2;

struct Files {
  std::filesystem::path dir;
  std::string at_48k, at_44k;

  Files() {
    dir = std::filesystem::temp_directory_path() / ("qv-feeder-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    at_48k = (dir / "48k.flac").string();
    at_44k = (dir / "44k.flac").string();
    for (const auto& [path, rate] : {std::pair{at_48k, 48000}, std::pair{at_44k, 44100}}) {
      const std::string command =
          "ffmpeg -nostdin -v error -y -f lavfi -i anoisesrc=r=" + std::to_string(rate) +
          ":d=10 -ac 2 -c:a flac '" + path + "'";
      if (std::system(command.c_str()) != 0) std::abort();
    }
  }
  ~Files() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

const Files& files() {
  static const Files instance;
  return instance;
}

void BM_FeederFillsEveryRingAfterAStart(benchmark::State& state) {
  const auto tracks = static_cast<std::size_t>(state.range(0));
  const bool resample = state.range(1) != 0;
  const std::string& file = resample ? files().at_44k : files().at_48k;
  const std::size_t prefill = qv::output::prefill_samples(kChannels, kOutRateHz);
  double topped_up_ms = 0;

  for (auto _ : state) {
    std::vector<std::unique_ptr<qv::output::FeederTrack>> prepared;
    std::vector<std::shared_ptr<qv::mixer::SpscRing>> rings;
    for (std::size_t i = 0; i < tracks; ++i) {
      auto feed = qv::output::open_track_feed(file, "T" + std::to_string(i),
                                              qv::model::Duration::from_seconds(3), 0, kOutRateHz);
      if (!feed) {
        state.SkipWithError("preparation failed");
        return;
      }
      rings.push_back(feed->ring);
      prepared.push_back(std::move(feed->feeder));
    }
    qv::output::FeederSender feeder = qv::output::spawn_feeder("bench", nullptr);

    const auto start = Clock::now();
    for (auto& track : prepared) (void)feeder.send(std::move(track));
    std::optional<Clock::time_point> topped_up;
    for (;;) {
      bool all_full = true, all_topped = true;
      for (const auto& ring : rings) {
        all_full = all_full && ring->writable() == 0;
        all_topped = all_topped && ring->write_position() > prefill;
      }
      if (all_topped && !topped_up) topped_up = Clock::now();
      if (all_full) break;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const auto full = Clock::now();
    state.SetIterationTime(std::chrono::duration<double>(full - start).count());
    topped_up_ms += std::chrono::duration<double, std::milli>(*topped_up - start).count();
    for (const auto& ring : rings) ring->request_stop();
  }
  state.counters["topped_up_ms"] =
      benchmark::Counter(topped_up_ms, benchmark::Counter::kAvgIterations);
  state.counters["tracks"] = static_cast<double>(tracks);
}

BENCHMARK(BM_FeederFillsEveryRingAfterAStart)
    ->ArgNames({"tracks", "resample"})
    ->ArgsProduct({{8, 32, 64}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_GoFillsConvertedRings(benchmark::State& state) {
  const bool prepared_ahead = state.range(0) == 1;
  constexpr std::size_t kTracks = 64;
  const std::size_t pool_threads = std::max(2u, std::thread::hardware_concurrency() / 2);
  const std::size_t prefill = qv::output::prefill_samples(kChannels, kOutRateHz);
  double prefilled_ms = 0;

  for (auto _ : state) {
    qv::output::FeederSender feeder = qv::output::spawn_feeder("bench", nullptr);
    std::vector<std::shared_ptr<qv::mixer::SpscRing>> rings(kTracks);
    std::vector<std::unique_ptr<qv::output::FeederTrack>> prepared(kTracks);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};

    auto go = Clock::now();
    std::vector<std::thread> pool;
    for (std::size_t t = 0; t < pool_threads; ++t)
      pool.emplace_back([&] {
        for (std::size_t i = next++; i < kTracks; i = next++) {
          auto feed =
              qv::output::open_track_feed(files().at_44k, "T" + std::to_string(i),
                                          qv::model::Duration::from_seconds(3), 0, kOutRateHz);
          if (!feed) {
            failed = true;
            continue;
          }
          rings[i] = feed->ring;
          prepared[i] = std::move(feed->feeder);
        }
      });
    for (auto& t : pool) t.join();
    if (failed) {
      state.SkipWithError("preparation failed");
      return;
    }
    if (prepared_ahead) go = Clock::now();
    // Every ring holds its prefill once its preparation returned.
    const auto prefilled = Clock::now();
    for (const auto& ring : rings) {
      if (ring->write_position() < prefill) state.SkipWithError("a ring missed its prefill");
    }
    for (auto& track : prepared) (void)feeder.send(std::move(track));
    for (;;) {
      if (std::ranges::all_of(rings, [](const auto& r) { return r->writable() == 0; })) break;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const auto full = Clock::now();
    state.SetIterationTime(std::chrono::duration<double>(full - go).count());
    prefilled_ms += std::chrono::duration<double, std::milli>(prefilled - go).count();
    for (const auto& ring : rings) ring->request_stop();
  }
  state.counters["prefilled_ms"] =
      benchmark::Counter(prefilled_ms, benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_GoFillsConvertedRings)
    ->ArgName("prepared_ahead")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// `stress-ng --cpu <cores>` for at most `seconds`, stopped with the object.
class CpuLoad {
 public:
  explicit CpuLoad(int seconds) {
    const std::string cores = std::to_string(std::max(1u, std::thread::hardware_concurrency()));
    const std::string limit = std::to_string(seconds) + "s";
    const char* argv[] = {"stress-ng", "--quiet",     "--cpu", cores.c_str(),
                          "--timeout", limit.c_str(), nullptr};
    if (posix_spawnp(&pid_, "stress-ng", nullptr, nullptr, const_cast<char* const*>(argv),
                     environ) != 0)
      pid_ = 0;
    // Let its workers start before the measured part.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  ~CpuLoad() {
    if (pid_ == 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  CpuLoad(const CpuLoad&) = delete;
  CpuLoad& operator=(const CpuLoad&) = delete;
  bool running() const { return pid_ != 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  pid_t pid_ = 0;
};

void BM_UnderrunsWithAllCoresBusy(benchmark::State& state) {
  const auto ahead = qv::model::Duration::from_millis(static_cast<std::uint64_t>(state.range(0)));
  constexpr std::size_t kTracks = 32;
  constexpr std::size_t kBlockFrames = 512;
  constexpr double kPlaySeconds = 5;
  std::uint64_t episodes = 0;

  for (auto _ : state) {
    CpuLoad load(static_cast<int>(kPlaySeconds) + 30);
    if (!load.running()) {
      state.SkipWithError("stress-ng did not start");
      return;
    }

    std::vector<std::shared_ptr<qv::mixer::SpscRing>> rings;
    qv::output::FeederSender feeder = qv::output::spawn_feeder("bench", nullptr);
    for (std::size_t i = 0; i < kTracks; ++i) {
      auto feed = qv::output::open_track_feed(files().at_44k, "T" + std::to_string(i), ahead, 0,
                                              kOutRateHz);
      if (!feed) {
        state.SkipWithError("preparation failed");
        return;
      }
      rings.push_back(feed->ring);
      (void)feeder.send(std::move(feed->feeder));
    }

    // The device's side: whole blocks on the device's clock; a block that
    // finds too few samples counts one episode, as the render routine does.
    const auto block = std::chrono::duration<double>(double(kBlockFrames) / kOutRateHz);
    const auto blocks = static_cast<std::size_t>(kPlaySeconds * kOutRateHz / kBlockFrames);
    const auto start = Clock::now();
    std::vector<float> scratch(kBlockFrames * kChannels);
    for (std::size_t b = 0; b < blocks; ++b) {
      std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(block * b));
      for (const auto& ring : rings) {
        const std::size_t got = ring->read(scratch);
        if (got < scratch.size() && !ring->finished())
          ring->count_underrun(scratch.size() - got, 1);
      }
    }
    for (const auto& ring : rings) {
      episodes += ring->underrun_episodes();
      ring->request_stop();
    }
  }
  state.counters["underrun_episodes"] =
      benchmark::Counter(static_cast<double>(episodes), benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_UnderrunsWithAllCoresBusy)
    ->ArgName("decode_ahead_ms")
    ->Arg(200)
    ->Arg(3000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
