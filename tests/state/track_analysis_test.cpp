/*
 * Runs track analysis and the swap-in of bounced files against a real store, checking what each
 * leaves in the project. The analysis tests put one cue and track into the store, spawn the task
 * on an io_context that advances only while the test runs it, and hand the file work to a thread
 * pool; results are read back once the task has finished. The bounce tests call apply_bounce
 * directly with a copy of the track as it was rendered, so they need neither loop nor pool. Most
 * audio is made by running ffmpeg, which must be on the path.
 */
#include "state/track_analysis.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "dsp/audio_analysis.h"
#include "dsp/bounce.h"
#include "model/track_timing.h"
#include "platform/log.h"

namespace qv::state {
namespace {

using namespace std::chrono_literals;

// Stands in for the remote server: idles until its token fires.
class IdleServer : public RemoteServer {
 public:
  // Blocks the thread that calls it until the token fires. The mutex and condition variable are
  // local because nothing else ever signals them.
  void serve(runtime::CancelToken stop, ServerLinks) override {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    std::stop_token st = stop.stop_token();
    // The predicate is always false, so a spurious wakeup goes back to sleep and only the stop
    // request ends the wait. The overload taking a stop token exists on condition_variable_any,
    // not on plain condition_variable.
    cv.wait(lock, st, [] { return false; });
  }
};

// Tests drive ui_ themselves, so between two runs of it the project can be inspected or changed
// with no handler of ui_ running. Members are destroyed in reverse order: the pool and the loop go
// before the store and the settings their work may use.
class TrackAnalysis : public ::testing::Test {
 protected:
  void SetUp() override {
    // A random suffix keeps test processes running at the same time out of each other's folders.
    std::random_device rd;
    folder_ = std::filesystem::temp_directory_path() / ("qv_analysis_" + std::to_string(rd()));
    std::filesystem::create_directories(folder_);
    // Both import steps are switched on, so a test that expects volume or trims to stay put proves
    // that the analysis skipped them, not that the settings were off.
    settings_.normalize_loudness_on_import = true;
    settings_.trim_silence_on_import = true;
    settings_.target_loudness = -23.0;
    settings_.silence_threshold_db = -60.0;
    // The store reads settings through this lambda, which captures the fixture and sees settings_
    // as it stands at each call. Saved settings are dropped.
    SettingsPlace place{[this] { return settings_; }, [](const project::Settings&) {}};
    store_ = GlobalStore::create(std::make_shared<IdleServer>(), std::move(place));
  }

  void TearDown() override {
    // The cancel must come before the join: serve returns only when its token fires, so joining
    // first would wait forever.
    store_->server_token.cancel();
    store_->server_handle.join();
    std::filesystem::remove_all(folder_);
  }

  // `seconds` of a 1 kHz tone at half scale between `pad` seconds of silence.
  std::string make_tone(const std::string& name, double seconds, double pad) {
    const auto path = folder_ / name;
    // The commas inside the expression are escaped because ffmpeg's filter syntax would otherwise
    // take them as separators between filters. The total length counts the silence twice: 1 s of
    // tone with 1 s of padding gives a 3 s file.
    const std::string source =
        "aevalsrc=if(between(t\\," + std::to_string(pad) + "\\," + std::to_string(pad + seconds) +
        ")\\,0.5*sin(2*PI*1000*t)\\,0):s=48000:d=" + std::to_string(seconds + 2 * pad);
    // The single quotes keep the shell from touching the parentheses and backslashes of the
    // expression.
    const std::string command =
        "ffmpeg -nostdin -v error -y -f lavfi -i '" + source + "' '" + path.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return path.string();
  }

  // Replaces the whole cue list with one cue "c1" holding one track "t1", the ids that track() and
  // request() rely on. References from an earlier track() do not survive this call.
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

  // Dereferences the lookup unchecked, so it may be called only while the project holds audio
  // track "t1" in cue "c1".
  const model::AudioTrack& track() const {
    return *resolve_audio(store_->project.peek(), "c1", "t1");
  }

  comms::AudioTrackPathInfo request(const std::string& path) const {
    // All four flags are off, which is the plain import; a test that needs another mode sets the
    // flags by name on the returned value.
    return comms::AudioTrackPathInfo{"c1", "t1", path, false, false, false, false};
  }

  // Runs the loop in short slices until the task ends or 60 s pass, so a hung analysis fails the
  // test instead of blocking it. It is needed after an abort too, since the task can only unwind
  // while ui_ runs.
  void finish(const runtime::TaskHandle<void>& task) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!task.is_finished() && std::chrono::steady_clock::now() < deadline) {
      // An io_context that ran out of work stays stopped, and run_for would then return at once
      // without running anything; restart clears that state.
      ui_.restart();
      ui_.run_for(5ms);
    }
    // One more round for handlers that were queued by the time the task was marked finished.
    ui_.restart();
    ui_.poll();
    ASSERT_TRUE(task.is_finished());
  }

  // The same analysis is counted in three places: the store, the cue and the track. All must
  // return to zero on success, failure and abort alike.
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
  // An automation point from before the import, there to show that a new file drops it.
  audio.envelope.points = {{0.5f, -3.0f}};
  put_track(path, audio);

  auto task = spawn_track_analysis(ui_.get_executor(), store_, pool_, request(path), 0);
  finish(task);

  const auto& t = track();
  ASSERT_TRUE(t.sourceinfo.has_value());
  const auto& info = *t.sourceinfo;
  EXPECT_EQ(info.codec, "PCM");
  // 1 s of tone and 2 s of silence at 48 kHz: 3 * 48000 = 144000.
  EXPECT_EQ(info.frames, 144000u);
  EXPECT_EQ(t.checksum, *model::checksum(path));
  ASSERT_TRUE(t.waveform.has_value());
  EXPECT_TRUE(t.envelope.points.empty());
  // Built from the loudness and peak the analysis itself reported, so the check covers the choice
  // of the smaller gain and not ffmpeg's exact signal level.
  const double expected =
      std::min(loudness_gain(-23.0 - info.loudness), true_peak_ceiling(info.truepeakdb));
  EXPECT_DOUBLE_EQ(t.volume, expected);
  // Trimmed to the tone, on 1024-frame edges.
  EXPECT_EQ(t.start, dsp::frames_to_duration(46 * 1024, 48000));
  // The tone covers frames 48000 to 96000. 48000 / 1024 = 46.875 goes down to 46 and 96000 / 1024
  // = 93.75 goes up to 94, so both roundings keep the whole tone.
  EXPECT_EQ(t.end, dsp::frames_to_duration(94 * 1024, 48000));
  expect_counts_zero();
}

TEST_F(TrackAnalysis, APlayingTrackTakesTheNormalisedVolume) {
  const auto path = make_tone("tone.wav", 1.0, 0.0);
  put_track(path);
  auto entry = std::make_shared<mixer::AudioTrackEntry>();
  entry->track_id = "t1";
  // Registers the entry in both directions, cue to track and track to cue, as a playing track
  // whose volume the analysis has to reach.
  store_->cue_manager.update([&](playback::CueManager& m) {
    m.cues["c1"].tracks["t1"] = playback::TrackEntry::make_audio(entry, {}, {}, {}, 0);
    m.tracks["t1"] = "c1";
  });

  auto task = spawn_track_analysis(ui_.get_executor(), store_, pool_, request(path), 0);
  finish(task);

  // Without a volume that really moved away from 1.0, the comparison below could hold with nothing
  // passed on to the entry.
  ASSERT_NE(track().volume, 1.0);
  EXPECT_EQ(entry->track_volume.load(), track().volume);
}

TEST_F(TrackAnalysis, AnUnchangedFileOnlyGetsItsWaveform) {
  const auto path = make_tone("tone.wav", 1.0, 0.5);
  const std::uint32_t sum = *model::checksum(path);
  model::AudioTrack audio;
  audio.checksum = sum;
  audio.volume = 0.7;
  audio.sourceinfo = model::AudioSourceInfo{};
  // No measurement of this tone could give -99, so finding it afterwards proves the stored info
  // was not replaced.
  audio.sourceinfo->loudness = -99.0;  // as stored in the project
  audio.envelope.points = {{0.5f, -3.0f}};
  put_track(path, audio);

  // The checksum passed last equals that of the file, which marks the file as unchanged; the tests
  // for new files pass 0 there.
  auto task = spawn_track_analysis(ui_.get_executor(), store_, pool_, request(path), sum);
  finish(task);

  const auto& t = track();
  EXPECT_EQ(t.sourceinfo->loudness, -99.0);
  EXPECT_EQ(t.volume, 0.7);
  // The file has 0.5 s of silence at each end and trimming is switched on, so a zero start means
  // the import steps did not run.
  EXPECT_TRUE(t.start.is_zero());
  EXPECT_EQ(t.envelope.points.size(), 1u);
  ASSERT_TRUE(t.waveform.has_value());
  EXPECT_FALSE(t.waveform->peaks.empty());
  expect_counts_zero();
}

// A project whose checksum text did not read holds 0: opening it must not
// import the file afresh over the levels, trims and automation set for it.
TEST_F(TrackAnalysis, AnAnalysedTrackWithAnUnknownChecksumKeepsItsSettingsAndLearnsTheChecksum) {
  const auto path = make_tone("tone.wav", 1.0, 0.5);
  model::AudioTrack audio;
  audio.checksum = 0;
  audio.volume = 0.7;
  audio.start = model::Duration(0, 250'000'000);
  audio.sourceinfo = model::AudioSourceInfo{};
  audio.sourceinfo->loudness = -99.0;
  audio.envelope.points = {{0.5f, -3.0f}};
  put_track(path, audio);

  // nullopt says that the checksum is unknown, unlike 0, which matches no stored file and leads to
  // a full import. Together with the existing sourceinfo it keeps the settings and fills in only
  // the checksum and waveform.
  auto task = spawn_track_analysis(ui_.get_executor(), store_, pool_, request(path), std::nullopt);
  finish(task);

  const auto& t = track();
  EXPECT_EQ(t.sourceinfo->loudness, -99.0);
  EXPECT_EQ(t.volume, 0.7);
  EXPECT_EQ(t.start, model::Duration(0, 250'000'000));
  EXPECT_EQ(t.envelope.points.size(), 1u);
  EXPECT_EQ(t.checksum, *model::checksum(path));
  ASSERT_TRUE(t.waveform.has_value());
  expect_counts_zero();
}

TEST_F(TrackAnalysis, ReanalyzeCapsTheVolumeAndLeavesTrims) {
  const auto path = make_tone("tone.wav", 1.0, 1.0);
  const std::uint32_t sum = *model::checksum(path);
  model::AudioTrack audio;
  audio.checksum = sum;
  // A half-scale tone peaks near -6 dB, which leaves about +5 dB, a factor of roughly 1.8, so 30.0
  // has to be cut.
  audio.volume = 30.0;  // far above the ceiling of a half-scale tone
  audio.sourceinfo = model::AudioSourceInfo{};
  put_track(path, audio);

  auto r = request(path);
  r.no_import_defaults = true;
  // The checksum matches, so without this flag the track would get nothing but its waveform, as in
  // the unchanged file test. The flag above keeps the second of silence at each end from being
  // trimmed.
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
  // The path changes while the first task is pending and before ui_ has run, so that task finds
  // another path in the track and must discard its result.
  store_->project.update([&](model::Project& p) { p.cues[0].tracks[0].audio()->path = second; });
  auto b = spawn_track_analysis(ui_.get_executor(), store_, pool_, request(second), 0);
  finish(a);
  finish(b);
  ASSERT_TRUE(track().sourceinfo.has_value());
  // 2 s at 48 kHz, the second file; the first would have given 48000.
  EXPECT_EQ(track().sourceinfo->frames, 96000u);
  EXPECT_EQ(track().checksum, *model::checksum(second));
  expect_counts_zero();
}

TEST_F(TrackAnalysis, CountsRiseWhileRunningAndFallWhenAborted) {
  const auto path = make_tone("tone.wav", 3.0, 0.0);
  put_track(path);
  auto task = spawn_track_analysis(ui_.get_executor(), store_, pool_, request(path), 0);
  // poll runs what is ready without waiting for the pool, so the task gets far enough to count
  // itself but is still under way.
  ui_.poll();
  EXPECT_EQ(store_->analyzing_count.peek(), 1u);
  EXPECT_EQ(store_->project.peek().cues[0].analyzing, 1u);
  EXPECT_EQ(track().analyzing, 1u);
  task.abort();
  finish(task);
  expect_counts_zero();
}

// Every file is a named pipe, so a checksum that opens one blocks until the
// test writes: the tasks holding permits stay put while the test watches.
TEST_F(TrackAnalysis, AFifthAnalysisWaitsForAPermit) {
  constexpr int kTracks = 5;
  const auto tone = make_tone("tone.wav", 0.2, 0.0);
  model::Cue cue;
  cue.id = "c1";
  std::vector<std::string> pipes;
  for (int i = 0; i < kTracks; ++i) {
    pipes.push_back((folder_ / ("pipe" + std::to_string(i) + ".wav")).string());
    ASSERT_EQ(mkfifo(pipes.back().c_str(), 0600), 0);
    model::AudioTrack audio;
    audio.path = pipes.back();
    model::Track track;
    track.id = "t" + std::to_string(i);
    track.kind = audio;
    cue.tracks.push_back(track);
  }
  store_->project.update([&](model::Project& p) { p.cues = {cue}; });

  runtime::BlockingPool pool{8};  // more threads than permits: the permits must be the limit
  std::vector<runtime::TaskHandle<void>> tasks;
  for (int i = 0; i < kTracks; ++i) {
    tasks.push_back(
        spawn_track_analysis(ui_.get_executor(), store_, pool,
                             comms::AudioTrackPathInfo{"c1", "t" + std::to_string(i), pipes[i],
                                                       false, false, false, false},
                             0));
  }

  // A pipe accepts a non-blocking writer only while a checksum has it open.
  std::vector<int> writers(kTracks, -1);
  // Marks pipes already replaced by a real file. A regular file can be opened for writing at any
  // time, so probing it again would wrongly count as a checksum holding the pipe.
  std::vector<bool> released(kTracks, false);
  auto probe = [&](int i) {
    if (writers[i] < 0 && !released[i]) {
      // Fails while no reader has the pipe open. Once it succeeds the descriptor is kept: the
      // reader's open completes, but its read then blocks until the writer closes, which holds the
      // task and its permit in place.
      writers[i] = ::open(pipes[i].c_str(), O_WRONLY | O_NONBLOCK);
    }
    return writers[i] >= 0;
  };
  // Counting also opens pipes that have become ready, so each call may add writers; those opened
  // before stay counted.
  auto opened = [&] {
    int count = 0;
    for (int i = 0; i < kTracks; ++i) count += probe(i) ? 1 : 0;
    return count;
  };
  auto run_until = [&](auto done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      ui_.restart();
      ui_.run_for(5ms);
    }
    return done();
  };
  // Hands the checksum an end of file and the analysis a real file.
  auto release = [&](int i) {
    const auto copy = folder_ / ("copy" + std::to_string(i) + ".wav");
    std::filesystem::copy_file(tone, copy);
    // The rename must come before the close. The checksum still reads the old pipe through its
    // open descriptor, and once the close ends that read, the analysis opens the path again and
    // must find a real file there.
    std::filesystem::rename(copy, pipes[i]);
    ::close(std::exchange(writers[i], -1));
    released[i] = true;
  };
  auto release_all = [&] {
    for (int i = 0; i < kTracks; ++i) {
      if (!released[i] && probe(i)) release(i);
    }
  };

  const bool four = run_until([&] { return opened() == 4; }, 20s);
  // Gives a fifth task 300 ms to show itself. This run is expected to time out.
  const bool five = run_until([&] { return opened() == 5; }, 300ms);
  EXPECT_TRUE(four);
  EXPECT_FALSE(five);
  // The task without a permit counts as well: counting starts before the wait.
  EXPECT_EQ(store_->analyzing_count.peek(), 5u);
  // With four pipes open, the one entry still at -1 is the waiting track. If all were open the
  // result would be 5, out of range, hence the condition below.
  const int waiting =
      static_cast<int>(std::find(writers.begin(), writers.end(), -1) - writers.begin());
  if (four && !five) {
    // Picks a track that holds a permit: 0, or 1 when 0 is the one waiting. Its end frees the
    // permit that lets the waiting checksum open its pipe.
    release(waiting == 0 ? 1 : 0);
    EXPECT_TRUE(run_until([&] { return probe(waiting); }, 20s));
  }
  // Whatever happened above, let every task end so no job stays blocked.
  run_until(
      [&] {
        // Repeated in every round, because a pipe can be released only after its checksum has
        // opened it, and a late task does that only once a permit is free.
        release_all();
        return std::all_of(tasks.begin(), tasks.end(), [](auto& t) { return t.is_finished(); });
      },
      60s);
  for (const auto& task : tasks) finish(task);
  EXPECT_EQ(store_->analyzing_count.peek(), 0u);
  for (const auto& t : store_->project.peek().cues[0].tracks) {
    EXPECT_EQ(t.audio()->analyzing, 0u);
    EXPECT_TRUE(t.audio()->sourceinfo.has_value()) << t.id;
  }
}

TEST_F(TrackAnalysis, UnreadableOrUndecodableFilesLeaveNoResults) {
  const auto missing = (folder_ / "gone.wav").string();
  put_track(missing);
  log::Capture capture;
  auto gone = spawn_track_analysis(ui_.get_executor(), store_, pool_, request(missing), 0);
  finish(gone);
  EXPECT_FALSE(track().sourceinfo.has_value());
  // A file that is not there ends quietly, with no log record. It also means that the single
  // failure found further down belongs to the text file.
  EXPECT_TRUE(capture.records().empty());

  const auto text = (folder_ / "notes.wav").string();
  std::ofstream(text) << "not audio\n";
  model::AudioTrack audio;
  // Starts with info present, so that its absence afterwards shows that a failed analysis clears
  // old results.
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
  // The ceiling leaves the peak at -1 dB: a peak of -2 allows +1 dB, and 10^(1/20) = 1.122.
  EXPECT_NEAR(true_peak_ceiling(-2.0), 1.1220185, 1e-7);
  // With no measured peak the headroom is unknown, so no boost is allowed.
  EXPECT_EQ(true_peak_ceiling(std::nullopt), 1.0);
  EXPECT_NEAR(true_peak_ceiling(-120.0), std::pow(10.0, 1.5), 1e-9);  // +30 dB at most
  // -1 - 60 = -61 dB would be a factor of about 0.0009; gains this low come back as exactly zero,
  // as does -60 dB below.
  EXPECT_EQ(true_peak_ceiling(60.0), 0.0);
  EXPECT_EQ(loudness_gain(-60.0), 0.0);
}

using model::Duration;

// Dereferences the conversion unchecked, so pass only values that a Duration can hold.
Duration seconds(double s) {
  return *Duration::from_seconds_f64(s);
}

// An edited track as the bounce would read it.
model::AudioTrack edited_track() {
  model::AudioTrack audio;
  audio.path = "/shows/take.wav";
  audio.checksum = 11;
  audio.volume = 2.0;
  audio.start = seconds(2.0);
  // Trims to 3.5 s, while bounced_file() is 4 s long. The difference lets the marker test tell
  // which of the two lengths sets the limit.
  audio.end = seconds(5.5);
  audio.fadein = seconds(0.5);
  audio.fadeout = seconds(1.0);
  audio.fadeincurve = model::FadeCurve::Linear;
  audio.fadeoutcurve = model::FadeCurve::SCurve;
  audio.envelope.points = {{2.5f, 0.0f}, {4.0f, -6.0f}};
  audio.equalizer.enabled = true;
  audio.equalizer.bands = {model::Band{}};
  audio.markers = {{1, seconds(1.0)}, {2, seconds(5.0)}};
  // Set so that the swap can be seen to clear it.
  audio.missing = true;
  return audio;
}

// A bounced file of 4 s at 48 kHz peaking at -3 dBTP.
dsp::BounceResult bounced_file() {
  dsp::BounceResult result;
  result.path = "/shows/take bounced 1.flac";
  result.info.samplerate = 48000;
  result.info.channels = 2;
  result.info.frames = 4 * 48000;
  result.info.truepeakdb = -3.0;
  result.info.codec = "FLAC";
  result.waveform = model::WaveformResult{{0.5f, 1.0f}, 1024, 48000};
  result.checksum = 0xC0FFEE;
  return result;
}

class ApplyBounce : public ::testing::Test {
 protected:
  void SetUp() override {
    SettingsPlace place{[] { return project::Settings{}; }, [](const project::Settings&) {}};
    store_ = GlobalStore::create(std::make_shared<IdleServer>(), std::move(place));
  }
  void TearDown() override {
    store_->server_token.cancel();
    store_->server_handle.join();
  }

  void put_track(model::AudioTrack audio) {
    model::Track track;
    track.id = "t1";
    track.name = "Take";
    track.kind = std::move(audio);
    model::Cue cue;
    cue.id = "c1";
    cue.tracks.push_back(std::move(track));
    store_->project.update([&](model::Project& p) { p.cues = {std::move(cue)}; });
  }

  const model::AudioTrack& track() const {
    return *resolve_audio(store_->project.peek(), "c1", "t1");
  }

  std::shared_ptr<GlobalStore> store_;
};

TEST_F(ApplyBounce, SwapsTheFileInAndMovesMarkersToItsTimeLine) {
  // Plays the part of the track as it was when the bounce began; apply_bounce compares the live
  // track with it before changing anything.
  const model::AudioTrack copy = edited_track();
  put_track(copy);

  ASSERT_TRUE(apply_bounce(*store_, "c1", "t1", copy, bounced_file()).has_value());

  const auto& t = track();
  // The marker before the trim start is gone; the one at 5 s now sits 3 s in.
  ASSERT_EQ(t.markers.size(), 1u);
  EXPECT_EQ(t.markers[0].id, 2u);
  EXPECT_EQ(t.markers[0].position, seconds(3.0));
  EXPECT_TRUE(t.start.is_zero());
  EXPECT_TRUE(t.end.is_zero());
  EXPECT_TRUE(t.fadein.is_zero());
  EXPECT_TRUE(t.fadeout.is_zero());
  EXPECT_TRUE(t.envelope.points.empty());
  EXPECT_TRUE(t.equalizer.enabled);
  // Only the bands go, as they are already in the rendered sound; the switch keeps its state.
  EXPECT_TRUE(t.equalizer.bands.empty());
  // Volume 2.0 capped at the ceiling of a -3 dBTP file (+2 dB).
  EXPECT_NEAR(t.volume, 1.2589254, 1e-7);
  EXPECT_EQ(t.path, "/shows/take bounced 1.flac");
  EXPECT_EQ(t.checksum, 0xC0FFEEu);
  EXPECT_EQ(t.sourceinfo, bounced_file().info);
  EXPECT_EQ(t.waveform, bounced_file().waveform);
  EXPECT_FALSE(t.missing);
}

TEST_F(ApplyBounce, MarkersPastTheNewFilesEndAreRemoved) {
  model::AudioTrack copy = edited_track();
  // 2 s + 4 s of new file: 6 s is the last frame kept, 6.5 s lies past it.
  copy.markers = {{1, seconds(2.0)}, {2, seconds(6.0)}, {3, seconds(6.5)}};
  put_track(copy);

  ASSERT_TRUE(apply_bounce(*store_, "c1", "t1", copy, bounced_file()).has_value());

  ASSERT_EQ(track().markers.size(), 2u);
  EXPECT_EQ(track().markers[0].position, Duration::zero());
  // 6 s less the 2 s trim start is 4 s, exactly the new file's length, so the end itself is
  // included. The old trim end of 5.5 s plays no part.
  EXPECT_EQ(track().markers[1].position, seconds(4.0));
}

// One change made to the live track while the bounce runs, and whether it must stop the swap. The
// name becomes part of the test name, so it may hold only letters, digits and underscores and must
// be unique.
struct EditCase {
  const char* name;
  std::function<void(model::AudioTrack&)> edit;
  bool refused;
};

class ApplyBounceEdits : public ApplyBounce, public ::testing::WithParamInterface<EditCase> {};

TEST_P(ApplyBounceEdits, RefusesOnlyEditsTheBounceRendered) {
  const EditCase& c = GetParam();
  const model::AudioTrack copy = edited_track();
  // The edit goes to the live track alone, so the two differ in just the field under test.
  model::AudioTrack live = copy;
  c.edit(live);
  put_track(live);

  const auto applied = apply_bounce(*store_, "c1", "t1", copy, bounced_file());

  if (c.refused) {
    ASSERT_FALSE(applied.has_value());
    EXPECT_EQ(user_text(applied.error()),
              "The track was edited during the bounce, so it was not swapped");
    // Untouched (compared field by field: a NaN band never equals itself).
    EXPECT_EQ(track().path, live.path);
    EXPECT_EQ(track().start, live.start);
    EXPECT_EQ(track().markers, live.markers);
    EXPECT_EQ(track().envelope, live.envelope);
    EXPECT_EQ(track().volume, live.volume);
  } else {
    ASSERT_TRUE(applied.has_value());
    EXPECT_EQ(track().path, "/shows/take bounced 1.flac");
  }
}

// The refused cases change what the bounce rendered: file, trims, fades, automation and equalizer.
// Volume, markers and output are not part of the rendered sound, so edits to them let the swap go
// ahead.
INSTANTIATE_TEST_SUITE_P(
    Cases, ApplyBounceEdits,
    ::testing::Values(
        EditCase{"fade_in_moved", [](auto& t) { t.fadein = seconds(0.75); }, true},
        EditCase{"path", [](auto& t) { t.path = "/shows/other.wav"; }, true},
        EditCase{"trim_start", [](auto& t) { t.start = seconds(2.1); }, true},
        EditCase{"trim_end", [](auto& t) { t.end = Duration::zero(); }, true},
        EditCase{"fade_out", [](auto& t) { t.fadeout = Duration::zero(); }, true},
        EditCase{"fade_in_curve", [](auto& t) { t.fadeincurve = model::FadeCurve::EqualPower; },
                 true},
        EditCase{"fade_out_curve", [](auto& t) { t.fadeoutcurve = model::FadeCurve::Linear; },
                 true},
        EditCase{"automation_gain", [](auto& t) { t.envelope.points[1].gain_db = -6.5f; }, true},
        EditCase{"automation_point_added",
                 [](auto& t) {
                   t.envelope.points.push_back({5.0f, 0.0f});
                 },
                 true},
        EditCase{"eq_switched_off", [](auto& t) { t.equalizer.enabled = false; }, true},
        EditCase{"eq_band_gain", [](auto& t) { t.equalizer.bands[0].gain = 3.0f; }, true},
        EditCase{"eq_band_nan", [](auto& t) { t.equalizer.bands[0].q = NAN; }, true},
        EditCase{"volume", [](auto& t) { t.volume = 0.5; }, false},
        EditCase{"markers",
                 [](auto& t) {
                   t.markers.push_back({7, seconds(4.0)});
                 },
                 false},
        EditCase{"output", [](auto& t) { t.output = "o2"; }, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ApplyBounce, AGoneTrackIsReported) {
  const model::AudioTrack copy = edited_track();
  put_track(copy);
  const auto wrong_cue = apply_bounce(*store_, "c2", "t1", copy, bounced_file());
  const auto wrong_track = apply_bounce(*store_, "c1", "t2", copy, bounced_file());
  ASSERT_FALSE(wrong_cue.has_value());
  ASSERT_FALSE(wrong_track.has_value());
  EXPECT_EQ(user_text(wrong_cue.error()), "The track no longer exists");
  EXPECT_EQ(wrong_track.error(), ApplyBounceError::track_gone);
  // Compares the whole track, which works here because no field is NaN, and shows that neither
  // failed call touched it.
  EXPECT_EQ(track(), copy);
}

// A real bounce of a track trimmed to start at 2 s, swapped in.
TEST_F(ApplyBounce, ABouncedFileSwapsIntoItsTrack) {
  std::random_device rd;
  const auto folder =
      std::filesystem::temp_directory_path() / ("qv_apply_bounce_" + std::to_string(rd()));
  std::filesystem::create_directories(folder);
  const auto source = folder / "take.wav";
  const std::string command =
      "ffmpeg -nostdin -v error -y -f lavfi -i sine=r=48000:d=6 -ac 2 '" + source.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);

  model::AudioTrack audio;
  audio.path = source.string();
  audio.sourceinfo = dsp::analyze(source, dsp::Loudness::measure, dsp::Waveform::skip, -60.0)->info;
  audio.start = seconds(2.0);
  // With the start at 2 s, the marker at 1 s falls away and the one at 5 s moves to 3 s.
  audio.markers = {{1, seconds(1.0)}, {2, seconds(5.0)}};
  put_track(audio);

  auto done = dsp::bounce(
      audio, [] { return false; }, -60.0);
  // Two layers to check: the bounce can fail, and one that did not fail can still come back
  // without a file.
  ASSERT_TRUE(done.has_value() && done->has_value());
  ASSERT_TRUE(apply_bounce(*store_, "c1", "t1", audio, **done).has_value());

  const auto& t = track();
  EXPECT_EQ(t.path, (folder / "take bounced 1.flac").string());
  EXPECT_EQ(t.checksum, *model::checksum(t.path));
  // 6 s of source less the 2 s trimmed off the start leaves 4 s.
  EXPECT_EQ(t.sourceinfo->frames, 4u * 48000u);
  ASSERT_EQ(t.markers.size(), 1u);
  EXPECT_EQ(t.markers[0].position, seconds(3.0));
  EXPECT_TRUE(t.start.is_zero());
  ASSERT_TRUE(t.waveform.has_value());
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace qv::state
