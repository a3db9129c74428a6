// Recording stand-ins for the multiplexes, the store side, the track
// tasks and file preparation, and a small driver for running play on an
// io_context.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "model/project.h"
#include "playback/multiplex_manager.h"
#include "playback/playback_host.h"
#include "runtime/asio.h"

namespace qv::playback::testing {

class FakeMultiplex final : public Multiplex {
 public:
  struct Command {
    enum Kind { cancel, fade_out } kind;
    std::uint64_t playback_id;
    model::Duration fade;
    model::FadeCurve curve;
  };

  explicit FakeMultiplex(std::uint32_t rate_hz = 48000) : rate_hz_(rate_hz) {}

  bool dead() const override { return dead_; }
  void mark_dead() override {
    if (when_marked_dead) when_marked_dead();
    dead_ = true;
  }
  std::uint32_t sample_rate_hz() const override { return rate_hz_; }
  std::uint64_t frame_clock() const override { return frame_clock_; }
  std::uint64_t output_latency_ns() const override { return latency_ns_; }
  const std::string& device() const override { return device_; }
  output::DeviceSampleType sample_format() const override { return format_; }
  std::optional<BridgeReading> bridge_status() const override { return bridge_; }
  std::vector<float> take_peaks() override {
    return std::exchange(peaks_, std::vector<float>(peaks_.size(), 0.0f));
  }
  void send_cancel(std::uint64_t id) override { commands.push_back({Command::cancel, id, {}, {}}); }
  void send_fade_out(std::uint64_t id, model::Duration fade, model::FadeCurve curve) override {
    commands.push_back({Command::fade_out, id, fade, curve});
  }
  std::uint64_t start_margin_frames() const override { return margin_frames_; }
  void start_tracks(std::vector<output::PreparedTrack> tracks,
                    const output::BatchPlacement& placement) override {
    handed_at = std::chrono::steady_clock::now();
    for (const auto& track : tracks) {
      gains.push_back(track.core->gain);
      started.push_back(track.core->entry);
    }
    batches.push_back({placement, tracks.size()});
  }
  void send_output_eqs(std::vector<mixer::EqOutput> outputs) override {
    eq_lists.push_back(std::move(outputs));
  }
  void send_rta_tap(std::shared_ptr<mixer::RtaTap> tap) override { taps.push_back(std::move(tap)); }
  void send_timecode_outputs(std::vector<mixer::TcOutput> outputs) override {
    tc_lists.push_back(std::move(outputs));
  }
  // A quiet output (quiet_for set) runs again that long after its first wake;
  // one quiet for ever never does.
  void wake() override {
    ++wakes;
    if (quiet_for && !woken_at) woken_at = std::chrono::steady_clock::now() + *quiet_for;
  }
  bool awake() const override {
    return !quiet_for || (woken_at && std::chrono::steady_clock::now() >= *woken_at);
  }

  std::shared_ptr<mixer::AudioTrackEntry> started_track(std::string_view track_id) const;

  std::function<void()> when_marked_dead;  // run by mark_dead, before it takes effect
  bool dead_ = false;
  std::uint32_t rate_hz_;
  std::uint64_t frame_clock_ = 0;
  std::uint64_t margin_frames_ = 0;
  std::uint64_t latency_ns_ = 0;
  std::string device_ = "fake";
  output::DeviceSampleType format_ = output::DeviceSampleType::f32;
  std::optional<BridgeReading> bridge_;
  std::vector<float> peaks_;  // what the next take_peaks hands out
  std::vector<Command> commands;
  std::vector<std::shared_ptr<mixer::AudioTrackEntry>> started;
  std::vector<double> gains;  // the start gain of each started track
  std::vector<std::pair<output::BatchPlacement, std::size_t>> batches;  // with their track counts
  std::vector<std::vector<mixer::EqOutput>> eq_lists;  // every list sent, oldest first
  std::vector<std::shared_ptr<mixer::RtaTap>> taps;
  std::vector<std::vector<mixer::TcOutput>> tc_lists;
  std::optional<std::chrono::steady_clock::duration> quiet_for;
  std::optional<std::chrono::steady_clock::time_point> woken_at;
  std::optional<std::chrono::steady_clock::time_point> handed_at;  // the last batch's
  int wakes = 0;
};

class FakeTasks final : public TrackTasks {
 public:
  explicit FakeTasks(runtime::Executor executor) : executor_(std::move(executor)) {}
  struct Spawned {
    std::string kind;  // "control" or "go"
    std::chrono::nanoseconds start;
    std::shared_ptr<bool> aborted;
  };
  TrackTask spawn_control_track(const model::ControlTrack&,
                                std::chrono::nanoseconds start) override {
    return spawn("control", start);
  }
  TrackTask spawn_go_track(const model::GoTrack&, std::chrono::nanoseconds start) override {
    return spawn("go", start);
  }
  std::vector<Spawned> spawned;

 private:
  TrackTask spawn(std::string kind, std::chrono::nanoseconds start);
  runtime::Executor executor_;
};

// Prepares like the real preparation does with the frames, but opens no
// file: the start frame is the start offset at the multiplex's rate, and each
// success takes a fresh playback id.
class FakePreparer final : public TrackPreparer {
 public:
  runtime::Task<std::optional<output::PreparedTrack>> prepare(const output::TrackRequest& request,
                                                              std::uint32_t rate_hz,
                                                              std::stop_token stop) override;
  std::optional<FileStamp> file_stamp(const std::string& path) override {
    const auto found = stamps.find(path);
    return found == stamps.end() ? std::optional<FileStamp>(FileStamp{}) : found->second;
  }
  std::map<std::string, std::optional<FileStamp>> stamps;  // by path; absent = unchanged
  // By track id: how long a file sits in its open (as on a hung share),
  // and how long one that opened at once takes to read.
  std::map<std::string, std::chrono::milliseconds> delays;
  std::map<std::string, std::chrono::milliseconds> reading_delays;
  std::set<std::string> failing;  // track ids that yield nothing
  std::vector<output::TrackRequest> requests;
  std::function<void()> while_waiting;  // run once, at the first delay
  std::uint64_t next_id = 100;
  std::size_t in_flight = 0;       // delayed preparations waiting now
  std::size_t most_in_flight = 0;  // the most that ever waited at once
};

class FakeHost final : public PlaybackHost {
 public:
  explicit FakeHost(runtime::Executor executor) : tasks(std::move(executor)) {}
  const model::Project& project() const override { return project_; }
  const project::Settings& settings() const override { return settings_; }
  void notify(NoticeLevel level, std::string text) override {
    notices.emplace_back(level, std::move(text));
  }
  void stop_run_source(std::string_view source, std::string_view cue) override {
    run_stops.emplace_back(source, cue);
  }
  TrackTasks& track_tasks() override { return tasks; }
  TrackPreparer& preparer() override { return files; }

  model::Project project_;
  project::Settings settings_;
  std::vector<std::pair<NoticeLevel, std::string>> notices;
  std::vector<std::pair<std::string, std::string>> run_stops;
  FakeTasks tasks;
  FakePreparer files;
};

// Builders.
model::Output output(std::string id, std::string device, std::string backup = "",
                     double volume = 1.0);
// An analysed audio track of `seconds` on `output_id`.
model::Track audio_track(std::string id, std::string output_id, double seconds,
                         model::Trigger trigger = model::Trigger::AfterPreviousWithDelay,
                         model::Duration delay = {});
model::Track go_track(std::string id, model::Duration delay = {});
model::Track control_track(std::string id, model::Duration delay = {});
model::Cue cue(std::string id, std::vector<model::Track> tracks);

// Adds a multiplex for `output` under its device key.
std::shared_ptr<FakeMultiplex> add_multiplex(MultiplexManager& manager, const model::Output& output,
                                             std::uint32_t rate_hz = 48000);

// Runs `task` on `io` until it finishes (other tasks may still wait).
void run(runtime::asio::io_context& io, runtime::Task<void> task);

// A playing cue with one audio track whose entry has `playback_id`.
std::shared_ptr<mixer::AudioTrackEntry> register_audio(CueManager& registry,
                                                       const std::string& cue_id,
                                                       const std::string& track_id,
                                                       std::uint64_t playback_id,
                                                       const std::string& output_id = "out");

}  // namespace qv::playback::testing
