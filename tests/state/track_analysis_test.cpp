#include "state/track_analysis.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "dsp/audio_analysis.h"
#include "model/track_timing.h"
#include "platform/log.h"

namespace qv::state {
namespace {

using namespace std::chrono_literals;

// Stands in for the remote server: idles until its token fires.
class IdleServer : public RemoteServer {
 public:
  void serve(runtime::CancelToken stop, ServerLinks) override {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    std::stop_token st = stop.stop_token();
    cv.wait(lock, st, [] { return false; });
  }
};

class TrackAnalysis : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    folder_ = std::filesystem::temp_directory_path() / ("qv_analysis_" + std::to_string(rd()));
    std::filesystem::create_directories(folder_);
    settings_.normalize_loudness_on_import = true;
    settings_.trim_silence_on_import = true;
    settings_.target_loudness = -23.0;
    settings_.silence_threshold_db = -60.0;
    SettingsPlace place{[this] { return settings_; }, [](const project::Settings&) {}};
    store_ = GlobalStore::create(std::make_shared<IdleServer>(), std::move(place));
  }

  void TearDown() override {
    store_->server_token.cancel();
    store_->server_handle.join();
    std::filesystem::remove_all(folder_);
  }

  // `seconds` of a 1 kHz tone at half scale between `pad` seconds of silence.
  std::string make_tone(const std::string& name, double seconds, double pad) {
    const auto path = folder_ / name;
    const std::string source =
        "aevalsrc=if(between(t\\," + std::to_string(pad) + "\\," + std::to_string(pad + seconds) +
        ")\\,0.5*sin(2*PI*1000*t)\\,0):s=48000:d=" + std::to_string(seconds + 2 * pad);
    const std::string command =
        "ffmpeg -nostdin -v error -y -f lavfi -i '" + source + "' '" + path.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return path.string();
  }

  void put_track(const std::string& path, model::AudioTrack audio = {}) {
    audio.path = path;
    model::Track track;
    track.id = "t1";
    track.kind = std::move(audio);
    model::Cue cue;
    cue.id = "c1";
    cue.tracks.push_back(std::move(track));
    store_->project.update([&](model::Project& p) { p.cues = {std::move(cue)}; });
  }

  const model::AudioTrack& track() const {
    return *resolve_audio(store_->project.peek(), "c1", "t1");
  }

  comms::AudioTrackPathInfo request(const std::string& path) const {
    return comms::AudioTrackPathInfo{"c1", "t1", path, false, false, false, false};
  }

  void finish(const runtime::TaskHandle<void>& task) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!task.is_finished() && std::chrono::steady_clock::now() < deadline) {
      ui_.restart();
      ui_.run_for(5ms);
    }
    ui_.restart();
    ui_.poll();
    ASSERT_TRUE(task.is_finished());
  }

  void expect_counts_zero() {
    EXPECT_EQ(store_->analyzing_count.peek(), 0u);
    EXPECT_EQ(store_->project.peek().cues[0].analyzing, 0u);
    EXPECT_EQ(track().analyzing, 0u);
  }

  std::filesystem::path folder_;
  project::Settings settings_;
  std::shared_ptr<GlobalStore> store_;
  runtime::asio::io_context ui_;
  runtime::BlockingPool pool_{2};
};

TEST_F(TrackAnalysis, ANewFileIsMeasuredNormalisedAndTrimmed) {
  const auto path = make_tone("tone.wav", 1.0, 1.0);
  model::AudioTrack audio;
  audio.envelope.points = {{0.5f, -3.0f}};
  put_track(path, audio);

  auto task = spawn_track_analysis(ui_.get_executor(), store_, pool_, request(path), 0);
  finish(task);

  const auto& t = track();
  ASSERT_TRUE(t.sourceinfo.has_value());
  const auto& info = *t.sourceinfo;
  EXPECT_EQ(info.codec, "PCM");
  EXPECT_EQ(info.frames, 144000u);
  EXPECT_EQ(t.checksum, *model::checksum(path));
  ASSERT_TRUE(t.waveform.has_value());
  EXPECT_TRUE(t.envelope.points.empty());
  const double expected =
      std::min(loudness_gain(-23.0 - info.loudness), true_peak_ceiling(info.truepeakdb));
  EXPECT_DOUBLE_EQ(t.volume, expected);
  // Trimmed to the tone, on 1024-frame edges.
  EXPECT_EQ(t.start, dsp::frames_to_duration(46 * 1024, 48000));
  EXPECT_EQ(t.end, dsp::frames_to_duration(94 * 1024, 48000));
  expect_counts_zero();
}

TEST_F(TrackAnalysis, AnUnchangedFileOnlyGetsItsWaveform) {
  const auto path = make_tone("tone.wav", 1.0, 0.5);
  const std::uint32_t sum = *model::checksum(path);
  model::AudioTrack audio;
  audio.checksum = sum;
  audio.volume = 0.7;
  audio.sourceinfo = model::AudioSourceInfo{};
  audio.sourceinfo->loudness = -99.0;  // as stored in the project
  audio.envelope.points = {{0.5f, -3.0f}};
  put_track(path, audio);

  auto task = spawn_track_analysis(ui_.get_executor(), store_, pool_, request(path), sum);
  finish(task);

  const auto& t = track();
  EXPECT_EQ(t.sourceinfo->loudness, -99.0);
  EXPECT_EQ(t.volume, 0.7);
  EXPECT_TRUE(t.start.is_zero());
  EXPECT_EQ(t.envelope.points.size(), 1u);
  ASSERT_TRUE(t.waveform.has_value());
  EXPECT_FALSE(t.waveform->peaks.empty());
  expect_counts_zero();
}

TEST_F(TrackAnalysis, ReanalyzeCapsTheVolumeAndLeavesTrims) {
  const auto path = make_tone("tone.wav", 1.0, 1.0);
  const std::uint32_t sum = *model::checksum(path);
  model::AudioTrack audio;
  audio.checksum = sum;
  audio.volume = 30.0;  // far above the ceiling of a half-scale tone
  audio.sourceinfo = model::AudioSourceInfo{};
  put_track(path, audio);

  auto r = request(path);
  r.no_import_defaults = true;
  r.force_reanalyze = true;
  auto task = spawn_track_analysis(ui_.get_executor(), store_, pool_, r, sum);
  finish(task);

  const auto& t = track();
  ASSERT_TRUE(t.sourceinfo->truepeakdb.has_value());
  EXPECT_DOUBLE_EQ(t.volume, true_peak_ceiling(t.sourceinfo->truepeakdb));
  EXPECT_TRUE(t.start.is_zero());
  EXPECT_TRUE(t.end.is_zero());
  expect_counts_zero();
}

TEST_F(TrackAnalysis, OnlyTheTaskForTheCurrentPathWrites) {
  const auto first = make_tone("first.wav", 1.0, 0.0);
  const auto second = make_tone("second.wav", 2.0, 0.0);
  put_track(first);
  auto a = spawn_track_analysis(ui_.get_executor(), store_, pool_, request(first), 0);
  store_->project.update([&](model::Project& p) { p.cues[0].tracks[0].audio()->path = second; });
  auto b = spawn_track_analysis(ui_.get_executor(), store_, pool_, request(second), 0);
  finish(a);
  finish(b);
  ASSERT_TRUE(track().sourceinfo.has_value());
  EXPECT_EQ(track().sourceinfo->frames, 96000u);
  EXPECT_EQ(track().checksum, *model::checksum(second));
  expect_counts_zero();
}

TEST_F(TrackAnalysis, CountsRiseWhileRunningAndFallWhenAborted) {
  const auto path = make_tone("tone.wav", 3.0, 0.0);
  put_track(path);
  auto task = spawn_track_analysis(ui_.get_executor(), store_, pool_, request(path), 0);
  ui_.poll();
  EXPECT_EQ(store_->analyzing_count.peek(), 1u);
  EXPECT_EQ(store_->project.peek().cues[0].analyzing, 1u);
  EXPECT_EQ(track().analyzing, 1u);
  task.abort();
  finish(task);
  expect_counts_zero();
}

TEST_F(TrackAnalysis, UnreadableOrUndecodableFilesLeaveNoResults) {
  const auto missing = (folder_ / "gone.wav").string();
  put_track(missing);
  log::Capture capture;
  auto gone = spawn_track_analysis(ui_.get_executor(), store_, pool_, request(missing), 0);
  finish(gone);
  EXPECT_FALSE(track().sourceinfo.has_value());
  EXPECT_TRUE(capture.records().empty());

  const auto text = (folder_ / "notes.wav").string();
  std::ofstream(text) << "not audio\n";
  model::AudioTrack audio;
  audio.sourceinfo = model::AudioSourceInfo{};
  put_track(text, audio);
  auto bad = spawn_track_analysis(ui_.get_executor(), store_, pool_, request(text), 0);
  finish(bad);
  const auto failed = capture.find("analysis failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].field("path"), text);
  EXPECT_FALSE(track().sourceinfo.has_value());
  EXPECT_FALSE(track().waveform.has_value());
  expect_counts_zero();
}

TEST(TrackAnalysisGains, CeilingAndNormalisation) {
  // loudness -30 under a target of -23: +7 dB, below a ceiling of +11 dB.
  EXPECT_NEAR(std::min(loudness_gain(-23.0 + 30.0), true_peak_ceiling(-12.0)), 2.2387211, 1e-7);
  // With a true peak of -3 the ceiling (+2 dB) wins.
  EXPECT_NEAR(std::min(loudness_gain(7.0), true_peak_ceiling(-3.0)), 1.2589254, 1e-7);
  EXPECT_NEAR(true_peak_ceiling(-2.0), 1.1220185, 1e-7);
  EXPECT_EQ(true_peak_ceiling(std::nullopt), 1.0);
  EXPECT_NEAR(true_peak_ceiling(-120.0), std::pow(10.0, 1.5), 1e-9);  // +30 dB at most
  EXPECT_EQ(true_peak_ceiling(60.0), 0.0);
  EXPECT_EQ(loudness_gain(-60.0), 0.0);
}

}  // namespace
}  // namespace qv::state
