// A burst of engine messages on the UI executor while the window renders:
// 1,000 messages, half notifications and half go tracks that select a cue,
// sent at once on the store's channel and carried out by the engine-message
// loop, with a render (the browser remote's snapshot of a 200-cue show,
// written as JSON) every 16 ms on the same executor. Reported: messages per
// second and the oldest message's age when it was done. Goal: none older than
// 50 ms, about one render tick. The floor is a bare post round trip on the
// same executor.
//
//   build/release/bench/qv_engine_messages_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/project.h"
#include "model/row_playback.h"
#include "runtime/asio.h"
#include "state/engine_messages.h"
#include "state/global_store.h"
#include "state/go_track_actions.h"
#include "state/remote_snapshot.h"
#include "state/row_playback_impl.h"
#include "support/recording_control.h"
#include "timecode/clock.h"

namespace {

namespace state = qv::state;
namespace asio = qv::runtime::asio;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kBurst = 1000;
constexpr std::size_t kCues = 200;
constexpr auto kRenderPeriod = std::chrono::milliseconds(16);

class NoServer final : public state::RemoteServer {
 public:
  void serve(qv::runtime::CancelToken, state::ServerLinks) override {}
};

std::shared_ptr<state::GlobalStore> make_store() {
  state::SettingsPlace settings{[] { return qv::project::Settings{}; },
                                [](const qv::project::Settings&) {}};
  auto store = state::GlobalStore::create(std::make_shared<NoServer>(), std::move(settings));
  store->project.update([](qv::model::Project& p) {
    for (std::size_t i = 0; i < kCues; ++i) {
      qv::model::Cue cue;
      cue.id = "cue-" + std::to_string(i);
      cue.name = "Cue " + std::to_string(i);
      cue.text = "Stand by for cue " + std::to_string(i);
      p.cues.push_back(std::move(cue));
    }
  });
  return store;
}

// Go tracks select cues on the store; nothing plays or stops.
class StoreSelection final : public state::GoTrackCommands {
 public:
  StoreSelection(state::GlobalStore& store, const qv::model::RowPlayback& rows)
      : store_(store), rows_(rows) {}
  const qv::model::Project& project() const override { return store_.project.peek(); }
  const qv::model::RowPlayback& playback() const override { return rows_; }
  qv::runtime::Task<void> play_cue(std::size_t, double) override { co_return; }
  state::ShowControl& control() override { return control_; }
  void select_cue(std::size_t index) override { store_.selected_cue.set(index); }
  void raise_go_select_seq() override {
    store_.go_select_seq.update([](std::uint64_t& n) { ++n; });
  }

 private:
  state::GlobalStore& store_;
  const qv::model::RowPlayback& rows_;
  state::testing::RecordingControl control_;
};

// Notes when the last message of the burst was done.
class TimedActions final : public state::EngineMessageActions {
 public:
  TimedActions(state::GlobalStore& store, StoreSelection& selection)
      : store_(store), selection_(selection) {}

  qv::runtime::Task<void> refresh_audio_devices() override { co_return; }
  qv::runtime::Task<void> dispatch_go_track(qv::model::GoTrack track) override {
    auto acting = state::dispatch_go_track(selection_, clocks_, std::move(track));
    co_await std::move(acting);
    done();
  }
  qv::runtime::Task<void> play_selected_cue() override { co_return; }
  qv::runtime::Task<void> stop_all_cues() override { co_return; }
  qv::runtime::Task<void> handle_remote_action(state::RemoteAction,
                                               state::comms::RemoteReply reply) override {
    reply.send(false);
    co_return;
  }
  void wake_reconcile() override {}
  void notify(state::NotificationLevel level, std::string text) override {
    store_.notify(level, std::move(text));
    done();
  }
  void set_path_for_audio_track(state::comms::AudioTrackPathInfo) override {}
  void select_adjacent_cue(int) override {}
  void server_failed(std::string) override {}

  std::size_t handled = 0;
  Clock::time_point last_done;

 private:
  void done() {
    ++handled;
    last_done = Clock::now();
  }

  state::GlobalStore& store_;
  StoreSelection& selection_;
  qv::timecode::ClockRegistry clocks_;
};

// The window's render: the remote snapshot of the whole show, as the tick
// writes it.
class Renders {
 public:
  Renders(asio::io_context& io, const state::GlobalStore& store, const qv::model::RowPlayback& rows)
      : timer_(io), store_(store), rows_(rows) {
    arm();
  }
  void stop() {
    stopped_ = true;  // a wait that already ended still runs its handler
    timer_.cancel();
  }
  std::size_t count = 0;

 private:
  void arm() {
    timer_.expires_after(kRenderPeriod);
    timer_.async_wait([this](const boost::system::error_code& ec) {
      if (ec || stopped_) return;
      benchmark::DoNotOptimize(state::to_json(state::remote_snapshot(store_, rows_)));
      ++count;
      arm();
    });
  }

  asio::steady_timer timer_;
  bool stopped_ = false;
  const state::GlobalStore& store_;
  const qv::model::RowPlayback& rows_;
};

void BM_EngineMessageBurst(benchmark::State& bench) {
  asio::io_context io;
  auto store = make_store();
  state::GlobalRowPlayback rows(store);
  StoreSelection selection(*store, rows);
  TimedActions actions(*store, selection);
  std::stop_source stop;
  asio::co_spawn(io, state::run_engine_messages(store->comms_rx, actions, stop.get_token()),
                 asio::detached);
  Renders renders(io, *store, rows);

  double oldest_ms = 0;
  for (auto _ : bench) {
    actions.handled = 0;
    const Clock::time_point sent = Clock::now();
    for (std::size_t i = 0; i < kBurst; ++i) {
      if (i % 2 == 0) {
        (void)store->comms_tx.send(state::comms::Notify{
            "Audio device connected: Desk " + std::to_string(i), state::NotificationLevel::info});
      } else {
        qv::model::GoTrack go;
        go.mode = qv::model::GoMode::SelectCue;
        go.target = "cue-" + std::to_string(i % kCues);
        (void)store->comms_tx.send(state::comms::GoTrack{go});
      }
    }
    while (actions.handled < kBurst) io.run_one();
    const std::chrono::duration<double> took = actions.last_done - sent;
    oldest_ms = std::max(oldest_ms, took.count() * 1000.0);
    bench.SetIterationTime(took.count());
  }
  renders.stop();
  stop.request_stop();
  io.run();
  bench.counters["messages_per_s"] = benchmark::Counter(
      static_cast<double>(kBurst * bench.iterations()), benchmark::Counter::kIsRate);
  bench.counters["oldest_ms"] = oldest_ms;
  bench.counters["renders"] = static_cast<double>(renders.count);
}
BENCHMARK(BM_EngineMessageBurst)->UseManualTime()->Unit(benchmark::kMillisecond);

// The floor: the same number of bare posts to the same kind of executor.
void BM_PostRoundTrip(benchmark::State& bench) {
  asio::io_context io;
  for (auto _ : bench) {
    std::size_t handled = 0;
    for (std::size_t i = 0; i < kBurst; ++i) asio::post(io, [&handled] { ++handled; });
    io.restart();
    while (handled < kBurst) io.run_one();
  }
  bench.counters["posts_per_s"] = benchmark::Counter(
      static_cast<double>(kBurst * bench.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PostRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace
