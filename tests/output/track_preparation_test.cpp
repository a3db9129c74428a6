/*
 * Checks how a track request becomes something playable, from plain arithmetic up to decoded
 * sound. Durations and fractions are first turned into frames at the output rate; preparation then
 * opens the file, seeks, adds a converter if the rates differ and prefills a ring. The result has
 * two halves sharing that ring: a feeder that writes it and a core that goes to the mixer as a
 * command. Later tests follow both halves through their channels, play a track whose feeder is
 * gone, and compare the first samples after a trim with ffmpeg's own decode. Audio files are made
 * by ffmpeg once per suite or case and then reused.
 */
#include "output/track_preparation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "dsp/audio_fixtures.h"
#include "dsp/sample_rate_converter.h"
#include "output/audio_multiplex.h"
#include "platform/audio/virtual_host.h"
#include "platform/log.h"
#include "runtime/run_task.h"

namespace qv::output {
namespace {

using dsp::testing::make_audio;
using model::Duration;
namespace audio = platform::audio;

// The usual output rate here. Positions are counted at this rate and not at the file's: 441000
// frames at 44.1 kHz are 480000 frames here.
constexpr std::uint32_t kOut = 48000;

// The frame count and rate are what the request claims about the file; nothing here compares them
// with it. Some tests pass a claim that differs from the file on purpose.
TrackRequest request_for(std::string path, std::uint64_t frames, std::uint32_t rate_hz) {
  TrackRequest r;
  r.track_id = "T1";
  r.audio.path = std::move(path);
  r.audio.sourceinfo = model::AudioSourceInfo{};
  r.audio.sourceinfo->frames = frames;
  r.audio.sourceinfo->samplerate = rate_hz;
  r.output.id = "O1";
  r.decode_ahead = Duration::from_seconds(3);
  return r;
}

// Results are rounded down: 1.5 s * 48000 = 72000, while 20833 ns is 0.999984 of a frame and gives
// 0. Not-a-number and negative values give 0, and values too large for 64 bits stop at the maximum
// instead of wrapping.
TEST(TrackFrames, DurationsBecomeWholeFramesAndBadValuesGiveZeroOrTheTop) {
  EXPECT_EQ(frames_of(Duration(1, 500'000'000), kOut), 72000u);
  EXPECT_EQ(frames_of(Duration::from_nanos(20'833), kOut), 0u);  // just under one frame
  EXPECT_EQ(frames_of_seconds(std::nan(""), kOut), 0u);
  EXPECT_EQ(frames_of_seconds(-1.0, kOut), 0u);
  EXPECT_EQ(frames_of_seconds(1e30, kOut), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(frames_of(Duration::max(), kOut), std::numeric_limits<std::uint64_t>::max());
}

TEST(TrackFrames, StartPositionFromTrimAndFraction) {
  struct Case {
    const char* why;
    Duration trim_start, trim_end;
    double fraction;
    std::uint64_t position;
  };
  const double nan = std::nan("");
  // The whole is 480000 frames and the 1 s trim takes 48000, so half of the remaining 432000 gives
  // 48000 + 216000 = 264000. With a trim end at 3 s the part is 96000 frames, and half of it gives
  // 48000 + 48000 = 96000. A trim end at or before the start leaves no part to take a fraction of,
  // so the position stays at the trim start.
  const Case cases[] = {
      {"half of what follows a 1 s trim", Duration::from_seconds(1), {}, 0.5, 264000},
      {"beyond the whole is the end", Duration::from_seconds(1), {}, 1.5, 480000},
      {"negative leaves the trim start", Duration::from_seconds(1), {}, -0.5, 48000},
      {"not-a-number leaves the trim start", Duration::from_seconds(1), {}, nan, 48000},
      {"a trim end bounds the part", Duration::from_seconds(1), Duration::from_seconds(3), 0.5,
       96000},
      {"a trim end before the start ignores it", Duration::from_seconds(1),
       Duration::from_millis(500), 0.5, 48000},
      {"a trim end at the start ignores it", Duration::from_seconds(1), Duration::from_seconds(1),
       0.5, 48000},
      {"nothing to skip", {}, {}, 0.0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    auto r = request_for("x.flac", 441000, 44100);  // 10 s at 44.1 kHz
    r.audio.start = c.trim_start;
    r.audio.end = c.trim_end;
    r.start_fraction = c.fraction;
    auto f = track_frames(r, kOut);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->source_frames, 480000u);
    EXPECT_EQ(f->position, c.position);
  }

  // All fields at once. The trim runs from 48000 to 432000, so half of it adds 192000 to the
  // start. The 1.5 s start_offset becomes start_frame (72000) and does not move the position
  // within the file.
  auto r = request_for("x.flac", 441000, 44100);
  r.audio.start = Duration::from_seconds(1);
  r.start_fraction = 0.5;
  r.start_offset = Duration(1, 500'000'000);
  r.audio.fadein = Duration::from_millis(250);
  r.audio.fadeout = Duration::from_seconds(2);
  r.audio.end = Duration::from_seconds(9);
  const auto f = track_frames(r, kOut);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->start_frame, 72000u);
  EXPECT_EQ(f->fade_in_frames, 12000u);
  EXPECT_EQ(f->fade_out_frames, 96000u);
  EXPECT_EQ(f->trim_start, 48000u);
  EXPECT_EQ(f->trim_end, 432000u);
  EXPECT_EQ(f->position, 48000u + 192000u);
}

// Ring requests are in samples, so 0.2 s of stereo is 9600 frames * 2 = 19200. The ring rounds its
// capacity up to a power of two: 19200 becomes 32768 and 288000 becomes 524288.
TEST(TrackFrames, RingAndPrefillSizes) {
  EXPECT_EQ(ring_request_samples(2, Duration::from_millis(100), kOut), 19200u);  // raised to 0.2 s
  EXPECT_EQ(mixer::SpscRing(19200).capacity(), 32768u);
  EXPECT_EQ(ring_request_samples(2, Duration::from_seconds(3), kOut), 288000u);
  EXPECT_EQ(mixer::SpscRing(288000).capacity(), 524288u);
  // A hand-edited ten hours stops at a minute.
  EXPECT_EQ(ring_request_samples(2, Duration::from_seconds(36000), kOut), 2u * 60 * kOut);
  // The prefill is a tenth of a second: 4800 frames * 2 channels. At 9 Hz the division gives 0
  // frames, which is raised to 1 so that a prefill is never empty.
  EXPECT_EQ(prefill_samples(2, kOut), 9600u);
  EXPECT_EQ(prefill_samples(1, 9), 1u);  // below 10 Hz still one frame
}

// Gives each test its own log capture, temporary directory, io_context and worker pool, while the
// encoded files are shared by the suite through files_.
class TrackPreparation : public ::testing::Test {
 protected:
  // Preparation is a task that needs an event loop and a pool; run_task drives it to its end on
  // io_, so tests get a plain result. The request is taken by value, so a caller's own copy stays
  // usable for comparison afterwards.
  std::expected<PreparedTrack, PreparationError> prepare(TrackRequest request,
                                                         std::uint32_t rate_hz = kOut,
                                                         std::stop_token stop = {}) {
    return runtime::testing::run_task(
        io_, create_pending_track(pool_, std::move(request), rate_hz, stop));
  }

  // The shared files are made once for the suite, on first use: each is an
  // ffmpeg run, and the tests only read them.
  static void TearDownTestSuite() {
    // Setting the pointer back to null lets shared() make the files again if the suite runs a
    // second time in the same process, as with --gtest_repeat.
    delete files_;
    files_ = nullptr;
  }
  // 10 s at 44.1 kHz, stereo.
  static const std::string& tone_44k() {
    return shared("tone.flac", "sine=f=440:r=44100:d=10", "-ac 2 -c:a flac");
  }
  // 10 s at 48 kHz, mono: frame k holds ((k mod 60000) - 30000) / 32768, so a
  // sample tells its frame. FLAC blocks of 4800 frames make 0.1 s steps exact.
  static const std::string& ramp_48k() {
    // Values stay within -30000..29999, which fits 16 bits, and are whole multiples of 1/32768, so
    // the lossless file gives them back exactly. The pattern repeats after 60000 frames (1.25 s),
    // so a value identifies a frame only within that span.
    return shared("ramp.flac", "aevalsrc='(mod(n,60000)-30000)/32768':s=48000:d=10",
                  "-c:a flac -sample_fmt s16 -frame_size 4800");
  }

  log::Capture log_;
  dsp::testing::TempDir dir_;
  runtime::asio::io_context io_;
  runtime::BlockingPool pool_{2};

 private:
  // encoded is remembered with the path, so a failed ffmpeg run is reported by each test that asks
  // for the file and not just by the first.
  struct Made {
    std::string path;
    bool encoded = false;
  };
  struct Files {
    dsp::testing::TempDir dir;
    std::map<std::string, Made> made;
  };
  // The name alone is the key: a second call with the same name returns the first file, whatever
  // source and options it passes. A failed encoding is not tried again. The returned reference
  // stays valid until the suite is torn down, because map nodes do not move when others are added.
  static const std::string& shared(const std::string& name, const std::string& source,
                                   const std::string& options) {
    if (files_ == nullptr) files_ = new Files;
    auto [at, added] = files_->made.try_emplace(name);
    if (added) {
      at->second.path = (files_->dir / name).string();
      at->second.encoded = make_audio(at->second.path, source, options);
    }
    EXPECT_TRUE(at->second.encoded) << "ffmpeg could not make " << name;
    return at->second.path;
  }
  static inline Files* files_ = nullptr;
};

// The 1 s trim leaves 9 s, half of which is 4.5 s, so playback starts at 5.5 s. At 48 kHz that is
// frame 264000, though the file itself runs at 44.1 kHz.
TEST_F(TrackPreparation, WorkedExampleSeeksConvertsAndPrefills100Ms) {
  auto r = request_for(tone_44k(), 441000, 44100);
  r.audio.start = Duration::from_seconds(1);
  r.start_fraction = 0.5;
  EXPECT_DOUBLE_EQ(track_frames(r, kOut)->seek_seconds(kOut), 5.5);

  auto prepared = prepare(r);
  ASSERT_TRUE(prepared);
  const auto& core = *prepared->core;
  EXPECT_EQ(core.entry->source_frames, 480000u);
  EXPECT_EQ(core.entry->position.load(), 264000u);
  EXPECT_EQ(core.entry->ramp_origin, 264000u);
  // The fade-in is anchored at the trim start, 48000, even though playback begins at 264000.
  // end_frame stays 0 because the request sets no trim end.
  EXPECT_EQ(core.entry->fade_in_start, 48000u);
  EXPECT_EQ(core.entry->end_frame, 0u);
  EXPECT_EQ(core.entry->sample_rate, kOut);
  EXPECT_TRUE(prepared->feeder->has_converter());
  EXPECT_EQ(core.channels, 2u);
  // Both halves must hold the same ring; otherwise the feeder would fill one that the render side
  // does not read.
  EXPECT_EQ(core.ring, prepared->feeder->ring());
  EXPECT_EQ(core.ring->capacity(), 524288u);
  // 9600 samples are 4800 stereo frames, or 100 ms, counted after conversion. The ring is not
  // finished, since some 4.4 s of the file are still to be decoded.
  EXPECT_EQ(core.ring->readable(), 9600u);  // 4800 frames at the output rate
  EXPECT_FALSE(core.ring->finished());
}

TEST_F(TrackPreparation, EqualRatesSeekToThePositionWithoutAConverter) {
  auto r = request_for(ramp_48k(), 480000, 48000);
  r.audio.start = Duration::from_seconds(1);
  r.start_fraction = 0.5;
  auto prepared = prepare(r);
  ASSERT_TRUE(prepared);
  EXPECT_FALSE(prepared->feeder->has_converter());
  EXPECT_EQ(prepared->core->channels, 1u);
  mixer::SpscRing& ring = *prepared->core->ring;
  ASSERT_EQ(ring.readable(), 4800u);
  // The ring is mono, so the sample index is the frame index. Steps of 1199 test frames 0, 1199,
  // 2398, 3597 and 4796, close to both ends of the prefill. Frame 264000 is 24000 in the pattern
  // and must read (24000 - 30000) / 32768, and the comparison is exact because nothing was
  // resampled.
  for (std::size_t i = 0; i < 4800; i += 1199) {
    const std::uint64_t frame = 264000 + i;
    EXPECT_EQ(ring.sample_at(i), (static_cast<float>(frame % 60000) - 30000.0f) / 32768.0f)
        << "frame " << frame;
  }
}

TEST_F(TrackPreparation, EntryCarriesTheTrackAndOutputAndTheTargetGain) {
  struct Case {
    const char* why;
    std::optional<SecondOutput> second;
    double gain, second_volume;
  };
  // The target gain is the product of the volumes: 0.8 * 1.0 alone, and 0.8 * 1.0 * 0.5 = 0.4 on
  // the backup. Without a second output its factor is 1.0, so it leaves the product unchanged.
  const Case cases[] = {
      {"on its own output", std::nullopt, 0.8, 1.0},
      {"on a backup, with its own output's volume", SecondOutput{"O0", 0.5}, 0.4, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    auto r = request_for(ramp_48k(), 480000, 48000);
    r.audio.volume = 0.8;
    r.audio.fadeincurve = model::FadeCurve::Linear;
    r.audio.fadeoutcurve = model::FadeCurve::SCurve;
    r.audio.envelope.points = {{0.0f, 0.0f}, {10.0f, -20.0f}};
    r.audio.equalizer.enabled = false;
    r.output.volume = 1.0;
    r.output.offset = 4;
    r.output.mix = model::OutputMix::Mono;
    r.second_output = c.second;
    auto prepared = prepare(r);
    ASSERT_TRUE(prepared);
    const auto& core = *prepared->core;
    const auto& e = *core.entry;
    EXPECT_DOUBLE_EQ(core.gain, c.gain);
    EXPECT_DOUBLE_EQ(e.second_output_volume.load(), c.second_volume);
    EXPECT_EQ(e.second_output_id,
              c.second ? std::optional<std::string>(c.second->id) : std::nullopt);
    EXPECT_DOUBLE_EQ(e.track_volume.load(), 0.8);
    EXPECT_DOUBLE_EQ(e.output_volume.load(), 1.0);
    EXPECT_EQ(e.track_id, "T1");
    EXPECT_EQ(e.output_id, "O1");
    EXPECT_EQ(e.channel_offset, 4);
    EXPECT_EQ(e.mix, model::OutputMix::Mono);
    EXPECT_EQ(e.fade_in_curve, model::FadeCurve::Linear);
    EXPECT_EQ(e.fade_out_curve, model::FadeCurve::SCurve);
    // prepare() received a copy of r, so the request still holds the envelope and equalizer to
    // compare with.
    EXPECT_EQ(*e.automation.load(), r.audio.envelope);
    EXPECT_EQ(*e.eq.load(), r.audio.equalizer);
    EXPECT_EQ(e.stop_fade_frames.load(), 0u);
    EXPECT_FALSE(e.finished.load() || e.fading.load() || e.standby.load());
    // Preparing for a second output records its id and volume but links no twin, so this holds in
    // both cases.
    EXPECT_EQ(e.backup_twin(), nullptr);
  }
}

TEST_F(TrackPreparation, WithoutValidSourceInfoNothingIsPreparedAndNoFileOpened) {
  // This file does not exist, so any attempt to open it would log an open failure. The absence of
  // that message below shows that the source info is checked first.
  const auto missing = (dir_ / "never-opened.flac").string();
  struct Case {
    const char* why;
    std::optional<model::AudioSourceInfo> info;
  };
  model::AudioSourceInfo no_rate, no_frames;
  no_rate.frames = 1000;
  no_frames.samplerate = 48000;
  const Case cases[] = {
      {"not analysed", std::nullopt}, {"rate 0", no_rate}, {"length 0", no_frames}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Clearing the log per case makes the expected count of one line belong to this case alone.
    log_.clear();
    auto r = request_for(missing, 0, 0);
    r.track_id = "T9";
    r.audio.sourceinfo = c.info;
    auto prepared = prepare(r);
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error(), PreparationError::no_source_info);
    const auto lines = log_.find("No valid source info for track: T9");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, log::Level::error);
    EXPECT_FALSE(log_.contains("failed to open audio file"));
  }
}

// Covers two failures at opening and two at creating the converter. Each must return its own error
// and log exactly one line with the path and a reason.
TEST_F(TrackPreparation, UnreadableFilesAndImpossibleRatesLogWhy) {
  const auto garbage = dir_ / "garbage.flac";
  dsp::testing::run("head -c 4096 /dev/urandom > " + dsp::testing::shell_quote(garbage));
  const auto low = (dir_ / "low.flac").string();
  ASSERT_TRUE(make_audio(low, "sine=f=440:r=8000:d=1", "-c:a flac"));
  const auto too_fast = (dir_ / "too_fast.wav").string();
  ASSERT_TRUE(make_audio(too_fast, "sine=f=440:r=44100:d=0.1", "-ar 1000000 -c:a pcm_s16le"));
  struct Case {
    const char* why;
    std::string path;
    std::uint32_t source_rate_hz, output_rate_hz;
    PreparationError error;
    const char* message;
  };
  // 8000 * 257 is the first whole ratio past 256. The 1 MHz file converts to 48 kHz at about 21 to
  // 1, well within that ratio, so it is the rate limit that refuses it.
  const Case cases[] = {
      {"no such file", (dir_ / "absent.flac").string(), 48000, kOut, PreparationError::open_failed,
       "failed to open audio file"},
      {"not audio", garbage.string(), 48000, kOut, PreparationError::open_failed,
       "failed to open audio file"},
      {"a ratio beyond 256", low, 8000, 8000 * 257, PreparationError::resampler_failed,
       "failed to create resampler"},
      {"a file rate above 768 kHz", too_fast, 1000000, kOut, PreparationError::resampler_failed,
       "failed to create resampler"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    log_.clear();
    // The claimed length of 8000 frames and the nonzero rates get past the source info check, so
    // the failure comes from the file or the converter.
    auto prepared = prepare(request_for(c.path, 8000, c.source_rate_hz), c.output_rate_hz);
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error(), c.error);
    const auto lines = log_.find(c.message);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, log::Level::error);
    EXPECT_EQ(lines[0].field("path"), c.path);
    EXPECT_FALSE(lines[0].field("err").empty());
  }
}

// Between two good preparations come three that fail: no source info, no file, and a stop. The
// second id must then be exactly one more than the first, so an id may be taken only once a
// preparation can no longer fail.
TEST_F(TrackPreparation, PlaybackIdsAreConsecutiveAndFailedOrAbandonedPreparationsTakeNone) {
  auto first = prepare(request_for(ramp_48k(), 480000, 48000));
  ASSERT_TRUE(first);

  auto no_info = request_for(ramp_48k(), 480000, 48000);
  no_info.audio.sourceinfo.reset();
  EXPECT_FALSE(prepare(no_info));
  EXPECT_FALSE(prepare(request_for((dir_ / "absent.flac").string(), 480000, 48000)));
  std::stop_source abandon;
  // Stopping before the preparation starts makes the outcome certain; a stop during the work would
  // race with its end.
  abandon.request_stop();
  auto abandoned = prepare(request_for(ramp_48k(), 480000, 48000), kOut, abandon.get_token());
  ASSERT_FALSE(abandoned);
  EXPECT_EQ(abandoned.error(), PreparationError::abandoned);

  auto second = prepare(request_for(ramp_48k(), 480000, 48000));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->core->entry->playback_id, first->core->entry->playback_id + 1);
}

TEST_F(TrackPreparation, SendStateGivesTheFeederItsHalfAndTheRenderSideTheTrack) {
  auto prepared = prepare(request_for(ramp_48k(), 480000, 48000));
  ASSERT_TRUE(prepared);
  // The address is noted before the move, since *prepared gives up its core in send_state. It is
  // used to check that the very same object arrives.
  const auto* core = prepared->core.get();
  auto [feeder, receiver] = feeder_channel();
  mixer::CommandChannel commands;

  send_state(feeder, commands, std::move(*prepared));
  std::unique_ptr<FeederTrack> fed;
  ASSERT_EQ(receiver.try_receive(fed), FeederReceiver::Got::track);
  EXPECT_EQ(fed->ring(), core->ring);
  mixer::MultiplexCmd command;
  ASSERT_TRUE(commands.try_receive(command));
  ASSERT_TRUE(std::holds_alternative<mixer::TrackCmd>(command));
  // The command carries a raw pointer, and whoever receives the command owns the core. Wrapping it
  // here frees it at the end of the test.
  std::unique_ptr<mixer::PendingTrackCore> taken(std::get<mixer::TrackCmd>(command).core);
  EXPECT_EQ(taken.get(), core);
  EXPECT_FALSE(log_.contains("failed to send feeder track: sending on a closed channel"));
}

// Each track's feeder half goes out on its own, but the cores travel together in one command,
// which must keep their order and carry the placement along.
TEST_F(TrackPreparation, SendBatchGivesEveryFeederHalfThenOneCommandWithItsPlacement) {
  std::vector<PreparedTrack> tracks;
  std::vector<const mixer::PendingTrackCore*> cores;
  for (int i = 0; i < 3; ++i) {
    auto prepared = prepare(request_for(ramp_48k(), 480000, 48000));
    ASSERT_TRUE(prepared);
    cores.push_back(prepared->core.get());
    tracks.push_back(std::move(*prepared));
  }
  auto [feeder, receiver] = feeder_channel();
  mixer::CommandChannel commands;

  // The three placement values differ from each other, so mixed-up fields would show.
  send_batch(feeder, commands, std::move(tracks), {.clock_read = 7, .frame_base = 519, .group = 3});
  for (const auto* core : cores) {
    std::unique_ptr<FeederTrack> fed;
    ASSERT_EQ(receiver.try_receive(fed), FeederReceiver::Got::track);
    EXPECT_EQ(fed->ring(), core->ring);
  }
  mixer::MultiplexCmd command;
  ASSERT_TRUE(commands.try_receive(command));
  ASSERT_TRUE(std::holds_alternative<mixer::TrackBatchCmd>(command));
  std::unique_ptr<mixer::TrackBatch> batch(std::get<mixer::TrackBatchCmd>(command).batch);
  // A second receive finds nothing: the three tracks became one command and not three.
  EXPECT_FALSE(commands.try_receive(command));
  ASSERT_EQ(batch->cores.size(), 3u);
  for (std::size_t i = 0; i < cores.size(); ++i) EXPECT_EQ(batch->cores[i].get(), cores[i]);
  EXPECT_EQ(batch->clock_read, 7u);
  EXPECT_EQ(batch->frame_base, 519u);
  EXPECT_EQ(batch->group, 3u);
}

// The feeder thread is gone: the track still goes to the render routine,
// plays what was prefilled, then runs dry and counts underruns.
TEST_F(TrackPreparation, WithoutAFeederTheTrackPlaysItsPrefillThenUnderruns) {
  audio::Hosts hosts({.use_pulse = false});
  hosts.virtual_host().add_device({.uid = "a",
                                   .name = "A",
                                   .configs = {{2, 44100, 96000, audio::SampleType::f32, 16, 4096}},
                                   .capture = audio::Capture::memory});
  auto mux = AudioMultiplex::open(hosts, "Virtual", "virtual:a", 480, kOut);
  ASSERT_TRUE(mux);
  auto prepared = prepare(request_for(ramp_48k(), 480000, 48000));
  ASSERT_TRUE(prepared);
  // The ring is taken before send_state moves the core away, so its fill level and underrun count
  // can be read after playing.
  auto ring = prepared->core->ring;
  // A default-made sender has no receiver, so sending on it fails as on a closed channel. The
  // failure is logged as an error and must not keep the core from the mixer.
  FeederSender gone;

  send_state(gone, (*mux)->commands(), std::move(*prepared));
  const auto lines = log_.find("failed to send feeder track: sending on a closed channel");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, log::Level::error);

  // 9600 frames are 20 buffers of 480. The prefill covers the first 10, and the other 10 find the
  // ring empty.
  hosts.virtual_host().pump("a", 9600);
  EXPECT_EQ(ring->readable(), 0u);
  EXPECT_GT(ring->underrun_episodes(), 0u);
  const auto out = hosts.virtual_host().captured("a").f32();
  ASSERT_GE(out.size(), 2u * 9600);
  // Mono plays on both channels; frame k of the prefill is file frame k.
  std::size_t heard = 0;
  // Frames 0 to 4799 of the file lie below 30000, so none of them is zero by itself. Only the
  // first frame is silenced by the start ramp, which leaves 4799. Index 2 * k picks the left
  // channel.
  for (std::size_t k = 0; k < 9600; ++k) heard += out[2 * k] != 0.0f ? 1 : 0;
  EXPECT_EQ(heard, 4799u);  // the first frame of the start ramp is silent
  for (std::size_t k = 4800; k < 9600; ++k) ASSERT_EQ(out[2 * k], 0.0f) << "frame " << k;
}

// A track trimmed to start at 1 s begins with the samples `ffmpeg -ss 1
// -accurate_seek` gives for the same file, whatever the container's seek
// granularity (a FLAC block, an MP3 or AAC frame, an Ogg page).
//
// Not so for WMA: FFmpeg's ASF timestamps run ahead of the samples its own
// decoder yields, so its -ss lands early by up to two packets (1570 frames
// at 22.05 kHz, 3140 at 44.1 kHz, 4128 at 48 kHz, measured with FFmpeg 5.1;
// as an output option it lands early too). There 1 s is sample 44100 of the
// whole file as decoded, by FFmpeg and by us alike, which is also where the
// waveform shows it; the reference is FFmpeg's whole decode cut there.
struct TrimCase {
  const char* file;
  const char* options;
  // Largest difference from ffmpeg's samples (every codec but WMA is decoded
  // by FFmpeg in both, so they agree exactly).
  float tolerance;
  bool cut_whole_decode = false;  // the reference is the whole decode from 1 s
};

// Each case is one container and codec. made() encodes the file and decodes ffmpeg's reference,
// ours() runs the program's own opening and feeding, and the two tests compare the results without
// and with rate conversion.
class TrimmedStart : public ::testing::TestWithParam<TrimCase> {
 protected:
  static constexpr std::uint32_t kFileRate = 44100;
  static constexpr std::size_t kCompareFrames = 4096;

  // The case's file and ffmpeg's reference, made once for both tests of the
  // case: each is an ffmpeg run, and they were most of the suite's time.
  struct Made {
    std::filesystem::path path;
    std::vector<float> reference;
    bool encoded = false;
  };
  static void SetUpTestSuite() { files_ = new Files; }
  static void TearDownTestSuite() {
    delete files_;
    files_ = nullptr;
  }
  // The file name is the key, so two cases must not share one. The chirp's frequency is 150 + 800
  // * t Hz, about 950 Hz at the trim point. The reference is decoded only if encoding worked, so
  // callers check encoded before using it.
  const Made& made(const TrimCase& c) {
    auto [at, added] = files_->made.try_emplace(c.file);
    if (added) {
      at->second.path = files_->dir / c.file;
      // A chirp: every frame differs from its neighbours, so a shift shows.
      at->second.encoded =
          make_audio(at->second.path, "aevalsrc='0.5*sin(2*PI*(150*t+400*t*t))':s=44100:d=3",
                     std::string("-ac 2 ") + c.options);
      if (at->second.encoded) at->second.reference = reference(at->second.path, c.cut_whole_decode);
    }
    return at->second;
  }

  // ffmpeg's decode of the file from 1 s on, stereo float.
  static std::vector<float> reference(const std::filesystem::path& path, bool cut_whole_decode) {
    // One scratch file serves all cases, because its samples are read into memory before the
    // function returns.
    const auto raw = files_->dir / "reference.f32";
    const std::string input = dsp::testing::shell_quote(path);
    // -ss before -i seeks in the input by time, while atrim decodes from the beginning and drops
    // the first 44100 frames by count. No output rate is given, so the reference keeps the file's
    // own.
    EXPECT_TRUE(dsp::testing::ffmpeg(
        (cut_whole_decode ? "-i " + input + " -af atrim=start_sample=" + std::to_string(kFileRate)
                          : "-ss 1 -accurate_seek -i " + input) +
        " -f f32le -ac 2 " + dsp::testing::shell_quote(raw)));
    std::ifstream in(raw, std::ios::binary);
    std::vector<float> samples(std::filesystem::file_size(raw) / sizeof(float));
    // The raw little-endian floats are read straight into memory, which relies on a host with the
    // same byte order.
    in.read(reinterpret_cast<char*>(samples.data()),
            static_cast<std::streamsize>(samples.size() * sizeof(float)));
    return samples;
  }

  // What preparation and the feeder put into the ring for a start at 1 s.
  std::vector<float> ours(const std::filesystem::path& path, std::uint32_t rate_hz,
                          std::size_t frames) {
    // rate_hz is passed twice, as the output rate and as the start position, since 1 s is rate_hz
    // frames at that rate. If opening fails, an empty result makes the callers' size check fail.
    auto feed = open_track_feed(path, "T1", Duration::from_seconds(3), rate_hz, rate_hz);
    if (!feed) return {};
    // There is no feeder thread here, so fill is called directly until enough stereo samples are
    // in. The check on finished() ends the loop for a file that is too short.
    while (feed->ring->readable() < frames * 2 && !feed->ring->finished())
      fill(*feed->feeder, kUnlimitedBudget);
    std::vector<float> out(std::min(feed->ring->readable(), frames * 2));
    feed->ring->read(out);
    return out;
  }

 private:
  struct Files {
    dsp::testing::TempDir dir;
    std::map<std::string, Made> made;
  };
  static inline Files* files_ = nullptr;
};

// Index and size of the largest difference over the first `frames` frames.
std::pair<std::size_t, float> worst(const std::vector<float>& a, const std::vector<float>& b,
                                    std::size_t samples) {
  // The bound and the returned index count interleaved samples, so index 9 is the right channel of
  // frame 4. Both vectors must hold at least that many. Equal inputs return {0, 0}, and among
  // equal differences the first is kept.
  std::pair<std::size_t, float> w{0, 0.0f};
  for (std::size_t i = 0; i < samples; ++i) {
    const float d = std::abs(a[i] - b[i]);
    if (d > w.second) w = {i, d};
  }
  return w;
}

TEST_P(TrimmedStart, BeginsWithTheSampleFfmpegGivesAtTheTrimPoint) {
  const TrimCase& c = GetParam();
  const Made& file = made(c);
  ASSERT_TRUE(file.encoded) << "ffmpeg could not make " << c.file;
  const std::vector<float>& expected = file.reference;
  const auto got = ours(file.path, kFileRate, kCompareFrames);
  ASSERT_GE(expected.size(), kCompareFrames * 2);
  ASSERT_EQ(got.size(), kCompareFrames * 2);
  // The alignment is checked before the values because it tells by how many frames a start is off,
  // which the largest difference alone would not.
  EXPECT_EQ(dsp::testing::best_alignment(expected, got, 2, 0, kCompareFrames / 2, 2048), 0)
      << "frames away from ffmpeg's trim point";
  const auto [at, difference] = worst(expected, got, kCompareFrames * 2);
  EXPECT_LE(difference, c.tolerance) << "at sample " << at;
}

TEST_P(TrimmedStart, AConvertedTrackBeginsWhereTheConvertedReferenceDoes) {
  const TrimCase& c = GetParam();
  const Made& file = made(c);
  ASSERT_TRUE(file.encoded) << "ffmpeg could not make " << c.file;
  // ffmpeg's trimmed samples through the same converter.
  const std::vector<float>& trimmed = file.reference;
  // The reference is converted as one last block that begins at the trim point. A track that fed
  // the converter from an earlier or later frame would come out shifted or with a different
  // beginning.
  auto converter = dsp::Samplerate::create(dsp::ConverterType::sinc_best, kFileRate, kOut, 2);
  ASSERT_TRUE(converter);
  const auto converted = converter->process_last(trimmed);
  ASSERT_TRUE(converted);
  const std::vector<float> expected(converted->begin(), converted->end());
  const auto got = ours(file.path, kOut, kCompareFrames);
  ASSERT_EQ(got.size(), kCompareFrames * 2);
  EXPECT_EQ(dsp::testing::best_alignment(expected, got, 2, 0, kCompareFrames / 2, 2048), 0)
      << "frames away from the converted trim point";
  const auto [at, difference] = worst(expected, got, kCompareFrames * 2);
  // 1e-4 is allowed on top of the codec's tolerance, because here the samples have also been
  // through a floating-point converter.
  EXPECT_LE(difference, c.tolerance + 1e-4f) << "at sample " << at;
}

// Each entry runs both tests on one encoded file. The WMA entry sets cut_whole_decode and has the
// one tolerance above zero. A new entry needs a file name of its own, as made() looks files up by
// it.
INSTANTIATE_TEST_SUITE_P(Formats, TrimmedStart,
                         ::testing::Values(TrimCase{"chirp.wav", "-c:a pcm_s16le", 0.0f},
                                           TrimCase{"chirp.flac", "-c:a flac", 0.0f},
                                           TrimCase{"chirp.mp3", "-c:a libmp3lame -b:a 192k", 0.0f},
                                           TrimCase{"chirp.m4a", "-c:a aac -b:a 192k", 0.0f},
                                           TrimCase{"chirp.ogg", "-c:a libvorbis -q:a 6", 0.0f},
                                           TrimCase{"chirp.wma", "-c:a wmav2 -b:a 128k", 1e-6f,
                                                    true}),
                         dsp::testing::NameFromFile{});

TEST_F(TrackPreparation, AStartBeyondTheEndOfTheFilePreparesNothingAndLogsTheTrack) {
  // The file is 10 s; its analysis claims 20 s, so the start at 15 s passes
  // the frame arithmetic and only the file can tell.
  auto r = request_for(ramp_48k(), 960000, 48000);
  // 15 s is frame 720000: inside the claimed 960000, but past the 480000 the file really has.
  r.audio.start = Duration::from_seconds(15);
  auto prepared = prepare(r);
  ASSERT_FALSE(prepared);
  // This has its own error, apart from open_failed, because the file itself opens and is valid
  // audio.
  EXPECT_EQ(prepared.error(), PreparationError::start_beyond_end);
  const auto lines = log_.find("track starts beyond the end of its file");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].field("track"), "T1");
  EXPECT_EQ(lines[0].field("path"), ramp_48k());
}

}  // namespace
}  // namespace qv::output
