#include "output/feeder.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "eventually.h"
#include "model/ids.h"
#include "output/output_errors.h"
#include "platform/log.h"
#include "platform/thread_priority.h"

namespace qv::output {
namespace {

using namespace std::chrono_literals;

// Packet p holds `size` samples p * 1000 + i, so every sample says where it
// came from.
struct Script {
  std::vector<std::vector<float>> packets;
  std::size_t reads = 0;
  bool source_alive = true;
};

std::vector<float> packet(std::size_t p, std::size_t size) {
  std::vector<float> out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<float>(p * 1000 + i);
  return out;
}

class ScriptedSource final : public PacketSource {
 public:
  explicit ScriptedSource(Script& script) : script_(script) {}
  ~ScriptedSource() override { script_.source_alive = false; }
  std::span<const float> read() override {
    const std::size_t n = script_.reads++;
    if (n >= script_.packets.size()) return {};
    return script_.packets[n];
  }

 private:
  Script& script_;
};

// Negates every sample; fails on the call numbered `fail_at` (from 0); its
// flush yields `tail`.
class ScriptedConverter final : public PacketConverter {
 public:
  ScriptedConverter(std::size_t fail_at, std::vector<float> tail)
      : fail_at_(fail_at), tail_(std::move(tail)) {}
  std::expected<std::span<const float>, std::string_view> process(
      std::span<const float> input) override {
    if (calls_++ == fail_at_) return std::unexpected("scripted failure");
    out_.assign(input.begin(), input.end());
    for (float& s : out_) s = -s;
    return std::span<const float>(out_);
  }
  std::expected<std::span<const float>, std::string_view> flush() override {
    return std::span<const float>(tail_);
  }

 private:
  std::size_t fail_at_;
  std::size_t calls_ = 0;
  std::vector<float> out_;
  std::vector<float> tail_;
};

constexpr std::size_t kNeverFails = static_cast<std::size_t>(-1);

std::unique_ptr<FeederTrack> scripted_track(Script& script, std::size_t ring_samples,
                                            std::unique_ptr<PacketConverter> converter = nullptr,
                                            std::string id = "T1") {
  return std::make_unique<FeederTrack>(std::move(id), std::make_unique<ScriptedSource>(script),
                                       std::move(converter), mixer::SpscRing::create(ring_samples),
                                       1, 1.0);
}

std::vector<float> drain(mixer::SpscRing& ring) {
  std::vector<float> out(ring.readable());
  ring.read(out);
  return out;
}

std::vector<float> joined(std::initializer_list<std::vector<float>> parts) {
  std::vector<float> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(FeederFill, ABudgetSmallerThanAPacketWritesExactlyTheBudgetAndKeepsTheRestFirst) {
  Script script{{packet(0, 100), packet(1, 50)}};
  auto track = scripted_track(script, 1024);
  mixer::SpscRing& ring = *track->ring();

  fill(*track, 30);
  EXPECT_EQ(ring.readable(), 30u);
  EXPECT_EQ(track->pending_samples(), 70u);
  EXPECT_EQ(script.reads, 1u);

  fill(*track, kUnlimitedBudget);
  EXPECT_EQ(drain(ring), joined({packet(0, 100), packet(1, 50)}));
  EXPECT_TRUE(ring.finished());
  EXPECT_TRUE(track->ended());
  EXPECT_EQ(script.reads, 3u);  // two packets and the end
}

TEST(FeederFill, ARingThatIsFullStoppedOrFinishedReadsNothing) {
  enum class Ring { full, stopped, finished };
  for (const Ring state : {Ring::full, Ring::stopped, Ring::finished}) {
    SCOPED_TRACE(static_cast<int>(state));
    Script script{{packet(0, 8), packet(1, 8), packet(2, 8)}};
    auto track = scripted_track(script, 8);
    mixer::SpscRing& ring = *track->ring();
    if (state == Ring::full) fill(*track, kUnlimitedBudget);
    if (state == Ring::stopped) ring.request_stop();
    if (state == Ring::finished) ring.mark_finished();
    const std::size_t reads = script.reads;
    const std::size_t readable = ring.readable();

    fill(*track, kUnlimitedBudget);
    EXPECT_EQ(script.reads, reads);
    EXPECT_EQ(ring.readable(), readable);
    EXPECT_EQ(track->pending_samples(), 0u);
  }
}

TEST(FeederFill, PendingSamplesWaitForRoomAndComeFirst) {
  Script script{{packet(0, 12), packet(1, 4)}};
  auto track = scripted_track(script, 8);
  mixer::SpscRing& ring = *track->ring();

  fill(*track, kUnlimitedBudget);
  EXPECT_EQ(ring.readable(), 8u);
  EXPECT_EQ(track->pending_samples(), 4u);
  EXPECT_EQ(script.reads, 1u);

  std::vector<float> got = drain(ring);
  fill(*track, kUnlimitedBudget);
  const auto rest = drain(ring);
  got.insert(got.end(), rest.begin(), rest.end());
  fill(*track, kUnlimitedBudget);
  EXPECT_EQ(drain(ring).size(), 0u);
  EXPECT_EQ(got, joined({packet(0, 12), packet(1, 4)}));
  EXPECT_TRUE(ring.finished());
}

TEST(FeederFill, TheConvertersTailIsWrittenBeforeFinished) {
  Script script{{packet(0, 6)}};
  const std::vector<float> tail = {0.5f, 0.25f, 0.125f, 0.0625f};
  auto track = scripted_track(script, 8, std::make_unique<ScriptedConverter>(kNeverFails, tail));
  mixer::SpscRing& ring = *track->ring();

  fill(*track, kUnlimitedBudget);
  // Six converted samples and two of the tail fit; two wait.
  EXPECT_FALSE(ring.finished());
  EXPECT_TRUE(track->ended());
  std::vector<float> got = drain(ring);

  fill(*track, kUnlimitedBudget);
  EXPECT_TRUE(ring.finished());
  const auto rest = drain(ring);
  got.insert(got.end(), rest.begin(), rest.end());
  std::vector<float> expected = {-0.0f, -1.0f, -2.0f, -3.0f, -4.0f, -5.0f};
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(got, expected);
}

TEST(FeederFill, AConverterFailureMidFileWarnsOnceAndFinishesWhileTheRingStillPlays) {
  log::Capture log;
  Script script{{packet(0, 4), packet(1, 4), packet(2, 4), packet(3, 4)}};
  auto track =
      scripted_track(script, 64, std::make_unique<ScriptedConverter>(1, std::vector<float>{9.0f}));
  mixer::SpscRing& ring = *track->ring();

  fill(*track, kUnlimitedBudget);
  EXPECT_TRUE(ring.finished());
  EXPECT_EQ(script.reads, 2u);  // the failed packet is lost; no flush, no further read
  fill(*track, kUnlimitedBudget);
  EXPECT_EQ(script.reads, 2u);

  const auto warnings = log.find("resampler failed; ending track early");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].level, log::Level::warn);
  EXPECT_EQ(warnings[0].field("track"), "T1");
  EXPECT_EQ(warnings[0].field("err"), "scripted failure");
  EXPECT_EQ(drain(ring), (std::vector<float>{-0.0f, -1.0f, -2.0f, -3.0f}));
}

TEST(FeederFill, AnEmptyFileFinishesAtOnce) {
  Script script;
  auto track = scripted_track(script, 8);
  fill(*track, 1);
  EXPECT_TRUE(track->ring()->finished());
  EXPECT_EQ(track->ring()->readable(), 0u);
}

class FeederService : public ::testing::Test {
 protected:
  std::string device_ = "virtual:" + model::new_id();  // the error table is process-wide
  log::Capture log_;
};

TEST_F(FeederService, NewUnderrunEpisodesWarnOnceWithTheTotalAndCountOnTheDevice) {
  Script script{{packet(0, 4)}};
  std::vector<std::unique_ptr<FeederTrack>> tracks;
  tracks.push_back(scripted_track(script, 16));
  mixer::SpscRing& ring = *tracks[0]->ring();

  ring.count_underrun(700, 3);
  serve_tracks(tracks, device_);
  serve_tracks(tracks, device_);  // nothing new: no second warning
  ring.count_underrun(50, 2);
  serve_tracks(tracks, device_);

  const auto warnings = log_.find("audio ring underrun: playback gap, decode/disk too slow");
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0].level, log::Level::warn);
  EXPECT_EQ(warnings[0].field("track"), "T1");
  EXPECT_EQ(warnings[0].field("episodes"), "3");
  EXPECT_EQ(warnings[0].field("missed_samples"), "700");
  EXPECT_EQ(warnings[1].field("episodes"), "5");
  EXPECT_EQ(warnings[1].field("missed_samples"), "750");
  EXPECT_EQ(output_errors(device_), (OutputErrors{0, 0, 5}));
}

TEST_F(FeederService, ALateStartIsLoggedOnceWithHowTheTrackStarted) {
  Script first{{packet(0, 4)}};
  Script second{{packet(1, 4)}};
  std::vector<std::unique_ptr<FeederTrack>> tracks;
  tracks.push_back(scripted_track(first, 16, nullptr, "A"));
  tracks.push_back(scripted_track(second, 16, nullptr, "B"));

  serve_tracks(tracks, device_);
  EXPECT_TRUE(log_.find("track started late").empty());
  tracks[0]->ring()->note_late_start(300, false);
  tracks[1]->ring()->note_late_start(120, true);
  serve_tracks(tracks, device_);
  serve_tracks(tracks, device_);

  const auto lines = log_.find("track started late");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, log::Level::warn);
  EXPECT_EQ(lines[0].field("track"), "A");
  EXPECT_EQ(lines[0].field("late_frames"), "300");
  EXPECT_EQ(lines[0].field("start"), "moved with its cue");
  EXPECT_EQ(lines[1].field("track"), "B");
  EXPECT_EQ(lines[1].field("late_frames"), "120");
  EXPECT_EQ(lines[1].field("start"), "planned frame, missed frames skipped");
}

TEST_F(FeederService, ATrackThatStartedLateAndEndedBetweenTwoPassesStillSaysSo) {
  // Shorter than a block: taken in late, played and stopped before the next
  // pass, which drops it.
  Script script{{packet(0, 4)}};
  std::vector<std::unique_ptr<FeederTrack>> tracks;
  tracks.push_back(scripted_track(script, 16, nullptr, "A"));
  serve_tracks(tracks, device_);
  tracks[0]->ring()->note_late_start(2360, false);
  tracks[0]->ring()->request_stop();
  serve_tracks(tracks, device_);

  EXPECT_TRUE(tracks.empty());
  const auto lines = log_.find("track started late");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].field("track"), "A");
  EXPECT_EQ(lines[0].field("late_frames"), "2360");
}

TEST_F(FeederService, AFinishedTrackStaysUntilItsRingIsStoppedThenGoesWithItsSource) {
  Script first{{packet(0, 4)}};
  Script second{{packet(1, 4), packet(2, 4)}};
  std::vector<std::unique_ptr<FeederTrack>> tracks;
  tracks.push_back(scripted_track(first, 16, nullptr, "A"));
  tracks.push_back(scripted_track(second, 4, nullptr, "B"));
  auto first_ring = tracks[0]->ring();

  serve_tracks(tracks, device_);
  ASSERT_TRUE(first_ring->finished());
  const std::size_t reads = first.reads;
  serve_tracks(tracks, device_);
  EXPECT_EQ(tracks.size(), 2u);
  EXPECT_EQ(first.reads, reads);  // costs nothing while finished

  first_ring->request_stop();
  serve_tracks(tracks, device_);
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(tracks[0]->track_id(), "B");
  EXPECT_FALSE(first.source_alive);
  EXPECT_EQ(first_ring.use_count(), 1);
}

TEST_F(FeederService, APassGivesEveryTrackItsShareBeforeAnyRingIsFilledUp) {
  std::vector<Script> scripts(3);
  std::vector<std::unique_ptr<FeederTrack>> tracks;
  for (auto& script : scripts) {
    for (std::size_t p = 0; p < 40; ++p) script.packets.push_back(packet(p, 1000));
    tracks.push_back(scripted_track(script, 65536));
  }
  const std::size_t share = pass_budget_samples(*tracks[0]->ring());
  EXPECT_EQ(share, 65536u / 16);

  EXPECT_EQ(serve_tracks(tracks, device_), FeederPass::more_to_fill);
  for (const auto& t : tracks) EXPECT_EQ(t->ring()->readable(), share);

  int passes = 1;  // the pass above
  FeederPass last;
  do {
    last = serve_tracks(tracks, device_);
    ++passes;
  } while (last == FeederPass::more_to_fill);
  EXPECT_EQ(passes, 10);  // 40000 samples in shares of 4096; the tenth also sees the end
  for (const auto& t : tracks) {
    EXPECT_EQ(t->ring()->readable(), 40000u);
    EXPECT_TRUE(t->ring()->finished());
  }
}

// Rings of 65536 with an urgent horizon of 16384 (urgent below 8192) and
// packets of 4096, each ring holding its case's level before the pass.
TEST_F(FeederService, AnUrgentPassFillsOnlyUpToTheHorizonAndATopUpStopsAtTheFirstUrgentRing) {
  constexpr std::size_t kHorizon = 16384;
  struct Case {
    const char* name;
    FeederFill how;
    std::size_t horizon;
    std::array<std::size_t, 3> before;
    std::array<bool, 3> urgent_before;
    std::array<std::size_t, 3> after;
    FeederPass result;
  };
  const Case cases[] = {
      {"urgent: below the horizon up to it, nothing beyond",
       FeederFill::urgent,
       kHorizon,
       {4096, 12288, 20480},
       {true, false, false},
       {16384, 16384, 20480},
       FeederPass::more_to_fill},
      {"top-up: every ring its share",
       FeederFill::top_up,
       kHorizon,
       {20480, 20480, 20480},
       {false, false, false},
       {24576, 24576, 24576},
       FeederPass::more_to_fill},
      {"top-up: no fill after an urgent ring",
       FeederFill::top_up,
       kHorizon,
       {20480, 4096, 20480},
       {false, true, false},
       {24576, 4096, 20480},
       FeederPass::more_to_fill},
      {"no horizon: never urgent",
       FeederFill::top_up,
       0,
       {0, 0, 0},
       {false, false, false},
       {4096, 4096, 4096},
       FeederPass::more_to_fill},
      {"urgent with no horizon fills nothing",
       FeederFill::urgent,
       0,
       {0, 0, 0},
       {false, false, false},
       {0, 0, 0},
       FeederPass::more_to_fill},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Script> scripts(3);
    std::vector<std::unique_ptr<FeederTrack>> tracks;
    for (std::size_t t = 0; t < 3; ++t) {
      for (std::size_t p = 0; p < 16; ++p) scripts[t].packets.push_back(packet(p, 4096));
      tracks.push_back(scripted_track(scripts[t], 65536));
      tracks[t]->set_urgent_horizon(c.horizon);
      fill(*tracks[t], c.before[t]);
      EXPECT_EQ(tracks[t]->needs_urgent_fill(), c.urgent_before[t]) << "track " << t;
    }
    EXPECT_EQ(serve_tracks(tracks, device_, c.how), c.result);
    for (std::size_t t = 0; t < 3; ++t)
      EXPECT_EQ(tracks[t]->ring()->readable(), c.after[t]) << "track " << t;
  }
}

TEST(FeederTrackHorizon, AFinishedStoppedOrSpentTrackNeverNeedsAnUrgentFill) {
  enum class State { finished, stopped, spent };
  for (const State state : {State::finished, State::stopped, State::spent}) {
    SCOPED_TRACE(static_cast<int>(state));
    Script script{{packet(0, 8)}};
    auto track = scripted_track(script, 1024);
    track->set_urgent_horizon(512);
    EXPECT_TRUE(track->needs_urgent_fill());
    if (state == State::finished) track->ring()->mark_finished();
    if (state == State::stopped) track->ring()->request_stop();
    if (state == State::spent) fill(*track, kUnlimitedBudget);  // 8 samples, then the end
    EXPECT_FALSE(track->needs_urgent_fill());
  }
}

// Thread names as the kernel keeps them.
std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  return names;
}

using test::eventually;

// Policy, real-time priority and nice of thread `tid` (0: the calling one).
std::array<long, 3> scheduling(pid_t tid = 0) {
  sched_param param{};
  (void)sched_getparam(tid, &param);
  return {sched_getscheduler(tid), param.sched_priority,
          getpriority(PRIO_PROCESS, static_cast<id_t>(tid == 0 ? gettid() : tid))};
}
std::array<long, 3> own_scheduling() {
  return scheduling();
}

// The thread of that name as the kernel keeps it; 0 when there is none.
pid_t thread_named(std::string_view name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    std::getline(comm, line);
    if (line == name) return static_cast<pid_t>(std::stol(task.path().filename().string()));
  }
  return 0;
}

// What a thread started in `role` runs with.
std::array<long, 3> scheduling_of(platform::ThreadRole role) {
  std::array<long, 3> found{};
  std::thread([&found, role] {
    platform::start_thread_as("role-probe", role);
    found = own_scheduling();
  }).join();
  return found;
}

// Packets of 4096 samples given one read at a time: each read waits until
// the test allows it, and notes the reading thread's scheduling and how
// many samples the ring held as it began.
class GatedSource final : public PacketSource {
 public:
  struct Read {
    std::array<long, 3> scheduling;
    std::size_t held;
  };
  explicit GatedSource(std::shared_ptr<mixer::SpscRing> ring)
      : ring_(std::move(ring)), packet_(packet(0, 4096)) {}

  std::span<const float> read() override {
    std::unique_lock hold(lock_);
    reads_.push_back({own_scheduling(), ring_->capacity() - ring_->writable()});
    changed_.notify_all();
    changed_.wait(hold, [this] { return reads_.size() <= allowed_; });
    return packet_;
  }
  void allow(std::size_t reads) {
    std::lock_guard hold(lock_);
    allowed_ = reads;
    changed_.notify_all();
  }
  // Waits until `count` reads have begun; all of them so far.
  std::vector<Read> wait_for(std::size_t count) {
    std::unique_lock hold(lock_);
    const bool came = changed_.wait_for(hold, 10s, [&] { return reads_.size() >= count; });
    EXPECT_TRUE(came) << "read " << count << " never began";
    return reads_;
  }

 private:
  std::shared_ptr<mixer::SpscRing> ring_;
  std::vector<float> packet_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Read> reads_;
  std::size_t allowed_ = 0;
};

// A worker waits and decodes ahead below real-time priority, so a cold GO's
// fills leave the UI thread its core, but above the default: at the default,
// beside a busy thread on every core, a worker woke too late to take a new
// track before its prefill ran out. It raises itself as far as the machine
// allows only to bring a ring that ran low back up to its urgent horizon.
TEST(FeederThreads, AWorkerRunsAboveTheDefaultAndIsRaisedOnlyWhileARingIsBelowItsUrgentHorizon) {
  const auto normal = scheduling_of(platform::ThreadRole::normal);
  const auto raised = scheduling_of(platform::ThreadRole::audio);
  if (raised == normal) {
    const std::string why =
        "this machine raises no thread above the default (no SCHED_FIFO, no "
        "negative nice): nothing tells the priorities apart";
    if (std::getenv("CI") != nullptr) FAIL() << why;
    GTEST_SKIP() << why;
  }
  constexpr std::size_t kHorizon = 16384;  // urgent below 8192
  constexpr std::size_t kPacket = 4096;
  auto ring = mixer::SpscRing::create(65536);
  auto owned = std::make_unique<GatedSource>(ring);
  GatedSource& source = *owned;
  auto track = std::make_unique<FeederTrack>("T1", std::move(owned), nullptr, ring, 1, 1.0);
  track->set_urgent_horizon(kHorizon);
  source.allow(5);
  fill(*track, 5 * kPacket);  // the prefill, above the horizon
  std::optional<FeederSender> sender(spawn_feeder("prio", nullptr, 1));
  // Waiting for its first track: the normal policy at a nice below the
  // default's.
  pid_t worker = 0;
  ASSERT_TRUE(eventually([&] { return (worker = thread_named("audio-feeder pr")) != 0; }));
  const auto own = scheduling(worker);
  EXPECT_EQ(own[0], SCHED_OTHER);
  EXPECT_LT(own[2], normal[2]);
  // Raised: the audio threads' policy and real-time priority (and their
  // nice, where that is all the machine gives).
  auto raised_worker = own;
  raised_worker[0] = raised[0];
  raised_worker[1] = raised[1];
  if (raised[0] == SCHED_OTHER) raised_worker[2] = raised[2];
  ASSERT_TRUE(sender->send(std::move(track)));

  // The worker's first read tops up a ring out of danger.
  auto reads = source.wait_for(6);
  EXPECT_EQ(reads[5].scheduling, own);
  EXPECT_EQ(reads[5].held, 5 * kPacket);
  // While it reads, the render routine takes everything: the ring runs low.
  std::vector<float> taken(ring->readable());
  ring->read(taken);
  source.allow(11);
  reads = source.wait_for(12);

  std::size_t raised_reads = 0;
  std::size_t own_reads = 0;
  for (std::size_t r = 6; r < reads.size(); ++r) {
    SCOPED_TRACE("read " + std::to_string(r) + ", ring held " + std::to_string(reads[r].held));
    if (reads[r].held < kHorizon) {
      EXPECT_EQ(reads[r].scheduling, raised_worker);
      ++raised_reads;
    } else {
      EXPECT_EQ(reads[r].scheduling, own);
      ++own_reads;
    }
  }
  EXPECT_GT(raised_reads, 0u);
  EXPECT_GT(own_reads, 0u) << "the worker stayed raised past the horizon";
  source.allow(std::numeric_limits<std::size_t>::max());
  sender.reset();
}

struct Probe : mixer::Retirable {
  explicit Probe(std::atomic<bool>& freed) : freed_(freed) {}
  ~Probe() override { freed_ = true; }
  std::atomic<bool>& freed_;
};

// Times the threads of that name went to sleep and were woken, so far.
long sleeps_of(std::string_view name) {
  long total = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    std::getline(comm, line);
    if (line != name) continue;
    std::ifstream status(task.path() / "status");
    while (std::getline(status, line)) {
      constexpr std::string_view kKey = "voluntary_ctxt_switches:";
      if (line.starts_with(kKey)) total += std::stol(line.substr(kKey.size()));
    }
  }
  return total;
}

TEST_F(FeederService, TheThreadTopsUpDrainsTheGraveyardAndEndsWhenTheSenderIsDropped) {
  auto graveyard = std::make_shared<mixer::Graveyard>();
  std::optional<FeederSender> sender(spawn_feeder("zz", graveyard));
  EXPECT_TRUE(eventually([] {
    const auto names = thread_names();
    return std::ranges::find(names, "audio-feeder zz") != names.end();
  }));

  Script script{{packet(0, 300), packet(1, 300)}};
  auto track = scripted_track(script, 256);
  auto ring = track->ring();
  fill(*track, 10);  // the prefill
  ASSERT_TRUE(sender->send(std::move(track)));
  EXPECT_TRUE(eventually([&] { return ring->readable() == 256; }));

  std::atomic<bool> freed = false;
  {
    mixer::Graveyard::Producer producer(*graveyard);
    producer.retire(std::make_unique<Probe>(freed));
  }
  EXPECT_TRUE(eventually([&] { return freed.load(); }));

  sender.reset();
  EXPECT_TRUE(eventually([&] { return ring.use_count() == 1 && graveyard.use_count() == 1; }))
      << "the thread still holds its track or the graveyard";
  EXPECT_FALSE(script.source_alive);
}

// With nothing playing the workers sleep until they are needed: none wakes
// on a timer, yet whatever the render routine retires is freed at once.
TEST_F(FeederService, WorkersWithoutTracksSleepAndTheFirstWakesForEachRetiredObject) {
  auto graveyard = std::make_shared<mixer::Graveyard>();
  std::optional<FeederSender> sender(spawn_feeder("qq", graveyard, 2));
  ASSERT_TRUE(
      eventually([] { return std::ranges::count(thread_names(), "audio-feeder qq") == 2; }));
  mixer::Graveyard::Producer producer(*graveyard);
  for (int round = 0; round < 3; ++round) {
    std::this_thread::sleep_for(50ms);  // the last wake's pass ends
    const long before = sleeps_of("audio-feeder qq");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(sleeps_of("audio-feeder qq") - before, 0) << "a worker woke with nothing to do";

    std::atomic<bool> freed = false;
    producer.retire(std::make_unique<Probe>(freed));
    EXPECT_TRUE(eventually([&] { return freed.load(); })) << "round " << round;
  }
  sender.reset();
  EXPECT_EQ(graveyard.use_count(), 1) << "a worker's channel still holds the graveyard";
}

// Whether every thread named `name` is blocked in a futex wait, which is
// where an idle worker waits for its wake.
bool all_waiting_on_futex(std::string_view name) {
  int found = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    std::getline(comm, line);
    if (line != name) continue;
    long call = -1;
    std::ifstream(task.path() / "syscall") >> call;
    if (call != SYS_futex) return false;
    ++found;
  }
  return found > 0;
}

// A GO's batch reaches the render routine before a worker wakes to fill its
// rings: a queued track waits for the wake.
TEST_F(FeederService, AQueuedTrackIsFilledOnlyOnceTheWorkersAreWoken) {
  std::optional<FeederSender> sender(spawn_feeder("qw", nullptr, 1));
  // A worker still starting looks at its channel once before it first
  // sleeps, so the track is queued only once it waits.
  ASSERT_TRUE(eventually([] { return all_waiting_on_futex("audio-feeder qw"); }));
  Script script{{packet(0, 300), packet(1, 300)}};
  auto track = scripted_track(script, 256);
  auto ring = track->ring();
  fill(*track, 10);  // the prefill
  ASSERT_TRUE(sender->queue(std::move(track)));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(ring->readable(), 10u) << "the worker filled the ring before it was woken";
  sender->wake();
  EXPECT_TRUE(eventually([&] { return ring->readable() == 256; }));
}

// Every read takes 100 ms, like a slow disk; notes its own end.
class SlowSource final : public PacketSource {
 public:
  explicit SlowSource(std::atomic<bool>& alive) : alive_(alive), packet_(packet(0, 4)) {}
  ~SlowSource() override { alive_ = false; }
  std::span<const float> read() override {
    std::this_thread::sleep_for(100ms);
    return packet_;
  }

 private:
  std::atomic<bool>& alive_;
  std::vector<float> packet_;
};

// Whoever drops the sender (the output, at the latest on quit) outlives every
// worker: nothing of the feeder runs, or logs, after that.
TEST_F(FeederService, DroppingTheSenderWaitsForEveryWorkerToEnd) {
  std::optional<FeederSender> sender(spawn_feeder("slow", nullptr, 2));
  std::atomic<bool> alive = true;
  // Room for four slow reads: a worker fills a ring before it looks at its
  // channel again, and 1024 samples were 256 reads, 26 s of waiting.
  auto ring = mixer::SpscRing::create(16);
  ASSERT_TRUE(sender->send(std::make_unique<FeederTrack>("T1", std::make_unique<SlowSource>(alive),
                                                         nullptr, ring, 1, 1.0)));
  std::this_thread::sleep_for(150ms);  // a read is under way

  sender.reset();
  EXPECT_FALSE(alive) << "a worker still held its track";
  EXPECT_EQ(ring.use_count(), 1);
  EXPECT_EQ(std::ranges::count(thread_names(), "audio-feeder slow"), 0);
}

// Endless packets; notes every thread that reads it.
class ThreadNotingSource final : public PacketSource {
 public:
  explicit ThreadNotingSource(std::set<std::thread::id>& readers, std::mutex& lock)
      : readers_(readers), lock_(lock), packet_(packet(0, 100)) {}
  std::span<const float> read() override {
    std::lock_guard hold(lock_);
    readers_.insert(std::this_thread::get_id());
    return packet_;
  }

 private:
  std::set<std::thread::id>& readers_;
  std::mutex& lock_;
  std::vector<float> packet_;
};

TEST_F(FeederService, EachTrackStaysWithOneWorkerAndTracksSpreadEvenlyOverTheWorkers) {
  constexpr std::size_t kWorkers = 3;
  constexpr std::size_t kTracks = 6;
  std::optional<FeederSender> sender(spawn_feeder("pool", nullptr, kWorkers));
  std::mutex lock;
  std::vector<std::set<std::thread::id>> readers(kTracks);
  std::vector<std::shared_ptr<mixer::SpscRing>> rings;
  for (std::size_t t = 0; t < kTracks; ++t) {
    auto track = std::make_unique<FeederTrack>(
        "T" + std::to_string(t), std::make_unique<ThreadNotingSource>(readers[t], lock), nullptr,
        mixer::SpscRing::create(1024), 1, 1.0);
    rings.push_back(track->ring());
    ASSERT_TRUE(sender->send(std::move(track)));
  }
  // A few refills, so each ring is topped up more than once.
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(eventually([&] {
      return std::ranges::all_of(rings, [](const auto& r) { return r->writable() == 0; });
    }));
    std::vector<float> out(512);
    for (const auto& r : rings) r->read(out);
  }
  ASSERT_TRUE(eventually([&] {
    return std::ranges::all_of(rings, [](const auto& r) { return r->writable() == 0; });
  }));

  std::lock_guard hold(lock);
  std::map<std::thread::id, int> tracks_per_worker;
  for (std::size_t t = 0; t < kTracks; ++t) {
    ASSERT_EQ(readers[t].size(), 1u) << "track " << t << " was read by several threads";
    ++tracks_per_worker[*readers[t].begin()];
  }
  EXPECT_EQ(tracks_per_worker.size(), kWorkers);
  for (const auto& [worker, count] : tracks_per_worker) EXPECT_EQ(count, 2);
  sender.reset();
  for (const auto& r : rings) r->request_stop();
}

TEST(FeederChannel, SendingAfterTheFeederIsGoneFailsAndDropsTheTrack) {
  Script script;
  auto [sender, receiver] = feeder_channel();
  { FeederReceiver gone = std::move(receiver); }
  auto sent = sender.send(scripted_track(script, 8));
  ASSERT_FALSE(sent);
  EXPECT_EQ(user_text(sent.error()), "sending on a closed channel");
  EXPECT_FALSE(script.source_alive);
}

TEST(FeederChannel, TracksSentBeforeTheCloseStillArriveThenTheChannelReadsClosed) {
  Script a, b;
  auto [sender, receiver] = feeder_channel();
  ASSERT_TRUE(sender.send(scripted_track(a, 8, nullptr, "A")));
  ASSERT_TRUE(sender.send(scripted_track(b, 8, nullptr, "B")));
  { FeederSender closing = std::move(sender); }

  std::unique_ptr<FeederTrack> got;
  ASSERT_EQ(receiver.try_receive(got), FeederReceiver::Got::track);
  EXPECT_EQ(got->track_id(), "A");
  ASSERT_EQ(receiver.receive_for(got, 1ms), FeederReceiver::Got::track);
  EXPECT_EQ(got->track_id(), "B");
  EXPECT_EQ(receiver.receive_for(got, 1ms), FeederReceiver::Got::closed);
}

}  // namespace
}  // namespace qv::output
