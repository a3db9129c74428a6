/*
 * Checks an output that renders tracks to an audio device, and one that serves a plug-in instance
 * over UDP. The device tests open an AudioMultiplex on a scripted virtual device, push frames
 * through it with pump, then read back samples, frame clock, latency and log lines; the real-time
 * device renders without being pumped. The bridge tests play the instance's side by hand: they
 * answer Open with a Format, send beacons and collect the audio. Log lines are part of what is
 * tested, so a test that counts them clears the capture just before the step it checks.
 */
#include "output/audio_multiplex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <thread>

#include "bridge_fake_instance.h"
#include "dsp/audio_fixtures.h"
#include "model/ids.h"
#include "output/output_errors.h"
#include "output/track_preparation.h"
#include "platform/audio/virtual_host.h"
#include "platform/log.h"
#include "track_signal.h"

namespace qv::output {
namespace {

namespace audio = platform::audio;
using audio::AudioError;
using audio::ConfigRange;
using audio::SampleType;

// 16 and 4096 bound the buffer size in frames, which is why 0 and 4097 are refused below while 128
// and 256 are accepted.
ConfigRange range(std::uint16_t channels, SampleType type, std::uint32_t min_hz = 44100,
                  std::uint32_t max_hz = 96000) {
  return {channels, min_hz, max_hz, type, 16, 4096};
}

class VirtualOutput : public ::testing::Test {
 protected:
  // Both formats cover the same rates and i16 comes first, so opening with f32 shows a preference
  // for the format and not for the first entry. The 480 frames of latency are what the latency
  // test adds to one buffer.
  VirtualOutput() {
    host_.add_device({.uid = "a",
                      .name = "Desk A",
                      .configs = {range(2, SampleType::i16), range(2, SampleType::f32)},
                      .capture = audio::Capture::memory,
                      .latency_frames = 480});
  }

  // The defaults name the device added above, so a test passes just what it varies. The stream
  // lives as long as the returned pointer.
  std::expected<std::unique_ptr<AudioMultiplex>, OutputError> open(
      std::string_view device = "virtual:a", std::uint32_t buffer_frames = 256,
      std::uint32_t preferred_hz = 48000, std::string_view host = "Virtual") {
    return AudioMultiplex::open(hosts_, host, device, buffer_frames, preferred_hz);
  }

  log::Capture log_;
  audio::Hosts hosts_{{.use_pulse = false}};
  audio::VirtualHost& host_ = hosts_.virtual_host();
};

TEST_F(VirtualOutput, OpensTheBestConfigurationAndLogsTheChoice) {
  host_.set_default_output("a");
  auto mux = open();
  ASSERT_TRUE(mux);
  EXPECT_EQ((*mux)->sample_rate_hz(), 48000u);
  EXPECT_EQ((*mux)->sample_format(), SampleType::f32);
  EXPECT_EQ((*mux)->peaks().size(), 2u);
  EXPECT_EQ((*mux)->device(), "virtual:a");

  auto resolved = log_.find("resolved output device");
  ASSERT_EQ(resolved.size(), 1u);
  EXPECT_EQ(resolved[0].level, log::Level::info);
  EXPECT_EQ(resolved[0].field("requested_id"), "virtual:a");
  EXPECT_EQ(resolved[0].field("chosen_name"), "Desk A");
  EXPECT_EQ(resolved[0].field("default_id"), "virtual:a");
  EXPECT_EQ(resolved[0].field("default_name"), "Desk A");
  EXPECT_EQ(resolved[0].field("bound_is_default"), "true");
  EXPECT_TRUE(log_.contains("device config: fmt=I16 ch=2 rate=[44100, 96000]"));
  EXPECT_TRUE(log_.contains("device config: fmt=F32 ch=2 rate=[44100, 96000]"));
  EXPECT_TRUE(
      log_.contains("creating audio multiplex @ samplerate: 48000, channels: 2, format: F32 "
                    "for device: virtual:a"));
}

// Each case gets fresh hosts with one working device, which its script may then spoil. It expects
// the returned error and exactly one error line with the given message and fields.
TEST_F(VirtualOutput, EveryOpeningFailureLogsItsLineAndLeavesNothingRunning) {
  struct Case {
    const char* why;
    // Empty where the request itself is wrong and the device needs no change.
    std::function<void(audio::VirtualHost&)> script;
    std::string host = "Virtual";
    std::string device = "virtual:a";
    std::uint32_t buffer_frames = 256;
    OutputError error;
    std::string message;
    std::vector<std::pair<std::string, std::string>> fields;
  };
  const Case cases[] = {
      {"a host from another platform",
       {},
       "CoreAudio",
       "virtual:a",
       256,
       OutputError::host_not_found,
       "audio host not found",
       {{"host", "CoreAudio"}}},
      {"enumeration fails",
       [](auto& h) { h.fail_enumeration(AudioError::enumeration_failed); },
       "Virtual",
       "virtual:a",
       256,
       OutputError::enumeration_failed,
       "failed to enumerate output devices",
       {{"host", "Virtual"}, {"err", "Device enumeration failed"}}},
      {"the id differs in letter case",
       {},
       "Virtual",
       "virtual:A",
       256,
       OutputError::device_not_found,
       "audio output device not found",
       {{"device", "virtual:A"}}},
      {"configurations cannot be read",
       [](auto& h) {
         // Adding the same uid again replaces the working device.
         h.add_device({.uid = "a", .name = "A", .configs_error = AudioError::configs_unavailable});
       },
       "Virtual",
       "virtual:a",
       256,
       OutputError::configs_unavailable,
       "failed to get output configs",
       {{"device", "virtual:a"}, {"err", "Device configurations not available"}}},
      {"no configuration",
       [](auto& h) { h.add_device({.uid = "a", .name = "A"}); },
       "Virtual",
       "virtual:a",
       256,
       OutputError::no_configs,
       "no supported output configs",
       {{"device", "virtual:a"}}},
      {"only invalid rate ranges",
       [](auto& h) {
         // A minimum rate of 0 and a minimum above the maximum both make a range unusable; with
         // none left, the result is the same as for an empty list.
         h.add_device({.uid = "a",
                       .name = "A",
                       .configs = {range(2, SampleType::f32, 0, 48000),
                                   range(2, SampleType::f32, 96000, 48000)}});
       },
       "Virtual",
       "virtual:a",
       256,
       OutputError::no_configs,
       "no supported output configs",
       {{"device", "virtual:a"}}},
      {"a buffer of 0 frames",
       {},
       "Virtual",
       "virtual:a",
       0,
       OutputError::stream_build_failed,
       "failed to create output stream: Buffer size not supported by the device",
       {}},
      {"a buffer above the device's range",
       {},
       "Virtual",
       "virtual:a",
       4097,
       OutputError::stream_build_failed,
       "failed to create output stream: Buffer size not supported by the device",
       {}},
      {"the stream cannot be built",
       [](auto& h) {
         h.add_device({.uid = "a",
                       .name = "A",
                       .configs = {range(2, SampleType::f32)},
                       .build_error = AudioError::unsupported_config});
       },
       "Virtual",
       "virtual:a",
       256,
       OutputError::stream_build_failed,
       "failed to create output stream: Stream configuration not supported by the device",
       {}},
      {"the stream cannot be started",
       [](auto& h) {
         // Here the stream is already built when starting it fails, so the check for open streams
         // shows that it is released again.
         h.add_device({.uid = "a",
                       .name = "A",
                       .configs = {range(2, SampleType::f32)},
                       .play_error = AudioError::stream_failed});
       },
       "Virtual",
       "virtual:a",
       256,
       OutputError::stream_play_failed,
       "failed to play stream: Stream failed",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    audio::Hosts hosts({.use_pulse = false});
    hosts.virtual_host().add_device(
        {.uid = "a", .name = "A", .configs = {range(2, SampleType::f32)}});
    if (c.script) c.script(hosts.virtual_host());
    // Drops lines written during setup, so that the single line counted below comes from open.
    log_.clear();
    auto mux = AudioMultiplex::open(hosts, c.host, c.device, c.buffer_frames, 48000);
    ASSERT_FALSE(mux);
    EXPECT_EQ(mux.error(), c.error);
    auto lines = log_.find(c.message);
    ASSERT_EQ(lines.size(), 1u) << c.message;
    EXPECT_EQ(lines[0].level, log::Level::error);
    for (const auto& [key, value] : c.fields) EXPECT_EQ(lines[0].field(key), value) << key;
    EXPECT_EQ(hosts.virtual_host().open_streams("a"), 0u);
  }
}

// The f32 range runs from 96000 down to 48000 and is skipped, which leaves i16 although f32 is
// preferred elsewhere. The fallback rate ends at 48000, the upper end of the i16 range.
TEST_F(VirtualOutput, MendsAPreferredRateOfZeroAndSkipsInvalidRanges) {
  host_.add_device({.uid = "m",
                    .name = "M",
                    .configs = {range(2, SampleType::f32, 96000, 48000),
                                range(2, SampleType::i16, 44100, 48000)}});
  auto mux = open("virtual:m", 256, 0);
  ASSERT_TRUE(mux);
  EXPECT_EQ((*mux)->sample_rate_hz(), 48000u);
  EXPECT_EQ((*mux)->sample_format(), SampleType::i16);
  EXPECT_EQ(log_.find("preferred sample rate is 0, using the fallback rate").at(0).level,
            log::Level::warn);
  auto skipped = log_.find("skipping output config with an invalid rate range");
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0].field("min_rate"), "96000");
}

// An id that cannot be read compares as empty. Desk A was added first but has an id, so it is
// passed over; the single channel confirms that the other device was opened.
TEST_F(VirtualOutput, AnEmptyIdMatchesTheFirstDeviceWhoseIdCannotBeRead) {
  host_.add_device(
      {.uid = "hidden", .name = "No Id", .configs = {range(1, SampleType::f32)}, .id_fails = true});
  auto mux = open("");
  ASSERT_TRUE(mux);
  EXPECT_EQ((*mux)->peaks().size(), 1u);
  EXPECT_EQ(log_.find("resolved output device").at(0).field("chosen_name"), "No Id");
}

// A uid may hold a colon itself, so the id must not be cut at its last one, and an id without the
// :2 must not match as a prefix.
TEST_F(VirtualOutput, IdsWithColonsAndNonAsciiBytesMatchWhole) {
  host_.add_device(
      {.uid = "B\xC3\xBCro:2", .name = "B\xC3\xBCro", .configs = {range(2, SampleType::f32)}});
  EXPECT_TRUE(open("virtual:B\xC3\xBCro:2"));
  EXPECT_EQ(open("virtual:B\xC3\xBCro").error(), OutputError::device_not_found);
}

class EverySampleType : public ::testing::TestWithParam<SampleType> {};

TEST_P(EverySampleType, RendersSilenceInTheDeviceTypeAndAdvancesTheClock) {
  audio::Hosts hosts({.use_pulse = false});
  hosts.virtual_host().add_device({.uid = "t",
                                   .name = "T",
                                   .configs = {range(2, GetParam())},
                                   .capture = audio::Capture::memory});
  auto mux = AudioMultiplex::open(hosts, "Virtual", "virtual:t", 128, 48000);
  ASSERT_TRUE(mux);
  EXPECT_EQ((*mux)->sample_format(), GetParam());
  // 384 frames are three buffers of 128. The clock counts frames, not samples, so two channels do
  // not double it.
  EXPECT_EQ(hosts.virtual_host().pump("t", 384), 384u);
  EXPECT_EQ((*mux)->frame_clock(), 384u);
  const auto captured = hosts.virtual_host().captured("t");
  ASSERT_EQ(captured.bytes.size(), 384 * 2 * audio::sample_bytes(GetParam()));
  // Compared as floats, since the bytes that stand for silence can differ between sample types.
  const auto samples = captured.f32();
  for (std::size_t i = 0; i < samples.size(); ++i)
    ASSERT_EQ(samples[i], 0.0f) << "sample " << i << " of " << text(GetParam());
}

// The type's text becomes part of the test name, so it must be distinct for each type and hold
// only characters that gtest allows in names.
INSTANTIATE_TEST_SUITE_P(Types, EverySampleType, ::testing::ValuesIn(audio::kAllSampleTypes),
                         [](const auto& info) { return std::string(text(info.param)); });

TEST_F(VirtualOutput, ATrackCommandPlaysFromItsStartFrameThroughTheDeviceBuffer) {
  auto mux = open("virtual:a", 128);
  ASSERT_TRUE(mux);
  host_.pump("a", 256);
  // 256 + 300 = 556 is 44 frames into the fifth buffer of 128, and the end at 1056 is also inside
  // a buffer, so both edges must be placed to the frame. The start lies ahead of the clock, which
  // lets the command arrive before its first frame is due.
  const std::uint64_t start = (*mux)->frame_clock() + 300;  // mid-buffer
  (*mux)->commands().send_track(test::signal_track(1, start, 500));
  host_.pump("a", 1024);
  const auto got = host_.captured("a").f32();
  ASSERT_EQ(got.size(), 1280u * 2);
  for (std::uint64_t f = 0; f < 1280; ++f) {
    const bool playing = f >= start && f < start + 500;
    for (std::size_t c = 0; c < 2; ++c) {
      const float want = playing ? test::ring_sample(f - start, c) : 0.0f;
      ASSERT_EQ(got[f * 2 + c], want) << "frame " << f << " channel " << c;
    }
  }
  // The final buffer, frames 1152 to 1279, is silent, so the peak must outlast the sound.
  EXPECT_NE((*mux)->peaks()[0].load(), 0u);
}

TEST_F(VirtualOutput, LatencyIsZeroUntilTheFirstRenderAndFixedAfterIt) {
  auto mux = open();
  ASSERT_TRUE(mux);
  EXPECT_EQ((*mux)->output_latency_ns(), 0u);
  host_.pump("a", 256);
  // One buffer (256 frames) plus the device's 480 frames, at 48 kHz.
  const std::uint64_t first = (256 + 480) * 1'000'000'000ull / 48000;
  // 736 frames at 48 kHz, cut to 15333333 ns.
  EXPECT_EQ((*mux)->output_latency_ns(), first);
  host_.set_latency_frames("a", 4800);
  host_.pump("a", 1024);
  EXPECT_EQ((*mux)->output_latency_ns(), first);
}

TEST_F(VirtualOutput, AStreamErrorLogsAndMarksDeadWithoutStoppingTheStream) {
  auto mux = open();
  ASSERT_TRUE(mux);
  host_.pump("a", 256);
  EXPECT_FALSE((*mux)->dead());
  host_.inject_error("a", AudioError::sample_rate_changed);
  // The error sets a flag and nothing more: the next pump still renders, and the clock goes on
  // from 256 to 512.
  EXPECT_TRUE((*mux)->dead());
  auto lines = log_.find("an error occurred on the output stream: Device sample rate changed");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, log::Level::error);
  // Still playing: the scheduler removes dead outputs, the error path does not.
  EXPECT_EQ(host_.pump("a", 256), 256u);
  EXPECT_EQ((*mux)->frame_clock(), 512u);
  EXPECT_EQ(host_.open_streams("a"), 1u);
}

TEST_F(VirtualOutput, DroppingLogsPausesAndReleasesTheStream) {
  auto mux = open();
  ASSERT_TRUE(mux);
  (*mux)->commands().send_cancel(7);
  host_.pump("a", 256);
  log_.clear();
  // The arrow reaches the unique_ptr inside the expected, so this destroys the output; (*mux)->
  // would reach the output itself.
  mux->reset();
  auto records = log_.records();
  // The cancel for an id that was never played and the successful pause log nothing, so the drop
  // line stands alone.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "dropping audio multiplex for device: virtual:a");
  EXPECT_EQ(records[0].level, log::Level::info);
  EXPECT_EQ(host_.open_streams("a"), 0u);
  EXPECT_EQ(host_.pump("a", 256), 0u);
}

TEST_F(VirtualOutput, AFailedPauseIsLoggedAndTheStreamIsReleasedAnyway) {
  struct Case {
    const char* why;
    std::function<void(audio::VirtualHost&)> script;
    const char* message;
  };
  const Case cases[] = {
      {"pause refused",
       [](auto& h) {
         // Replaces the device while its stream is open; the refusal takes effect when that stream
         // is paused.
         h.add_device({.uid = "p",
                       .name = "P",
                       .configs = {range(2, SampleType::f32)},
                       .pause_error = AudioError::stream_failed});
       },
       "failed to pause stream: Stream failed"},
      {"device already gone", [](auto& h) { h.remove_device("p"); },
       "failed to pause stream: Device disconnected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    host_.add_device({.uid = "p", .name = "P", .configs = {range(2, SampleType::f32)}});
    auto mux = open("virtual:p");
    ASSERT_TRUE(mux);
    c.script(host_);
    log_.clear();
    mux->reset();
    auto records = log_.records();
    // The drop is logged first, then the failed pause; releasing the stream must not depend on the
    // pause.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].message, "dropping audio multiplex for device: virtual:p");
    EXPECT_EQ(records[1].message, c.message);
    EXPECT_EQ(records[1].level, log::Level::error);
    EXPECT_EQ(host_.open_streams("p"), 0u);
  }
}

TEST_F(VirtualOutput, ARenderThatMissesItsBufferCountsABufferDropoutOnTheDevice) {
  // A real-time device whose render stalls once for 100 ms, as a stopped
  // writer would: its 256-frame buffers last 5.3 ms, so the device played
  // silence meanwhile.
  std::atomic<int> renders{0};
  // Paced in real time, the device renders without pump and alongside the test, hence the atomic
  // counter that both use.
  host_.add_device({.uid = "stall",
                    .name = "Stall",
                    .configs = {range(2, SampleType::f32)},
                    .pacing = audio::Pacing::real_time,
                    .before_render = [&renders] {
                      // The equality stalls the 20th render alone. The test then waits for 20
                      // more, so the stall is over before the errors are read.
                      if (++renders == 20)
                        std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    }});
  // Error counts are kept by device id outside the output, so they are cleared before it opens.
  reset_output_errors("virtual:stall");
  auto mux = open("virtual:stall");
  ASSERT_TRUE(mux);
  // The limit makes a device that stops rendering fail the test instead of hanging it.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (renders.load() < 40 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_GE(renders.load(), 40);
  // At least the 100 ms stall: 18 buffers of 5.3 ms, maybe more on a busy machine.
  EXPECT_GE(output_errors("virtual:stall").buffer, 17u);
  EXPECT_EQ(output_errors("virtual:stall").disk, 0u);
  // Nothing played: every one of them cut no sound.
  EXPECT_EQ(output_errors("virtual:stall").unheard, output_errors("virtual:stall").buffer);
  mux->reset();
}

// Whether an underrun may have cut sound. A starved sound server says where
// it ran dry after the output rendered a whole queue past it (3 blocks of
// 512 frames), though the latency at the last render was shorter: the tail
// of a burst that ended in between was cut.
TEST(UnderrunCutSound, FromWhereTheDeviceRanDryOrWhatTheStreamQueued) {
  struct Case {
    const char* what;
    std::uint64_t from_frame;
    std::uint64_t sounded_until;
    bool sounds;
    bool cut;
  };
  constexpr std::uint64_t kClock = 79360;
  constexpr std::uint64_t kQueued = 848;
  // Sound is cut if a track still sounds, or if the last sound ended after the frame where silence
  // began. Known, that frame is clock - 1536 = 77824; unknown or past the clock, it is clock -
  // queued = 78512. Sound that ended at 78360 is therefore cut in the first case but not in the
  // sixth, and sound that ended exactly at 77824 is not cut.
  const Case cases[] = {
      {"a tail between where it ran dry and the latency's reach", kClock - 1536, kClock - 1000,
       false, true},
      {"sound that ended where it ran dry", kClock - 1536, kClock - 1536, false, false},
      {"sound that ended long before", kClock - 1536, kClock - 20000, false, false},
      {"a track still sounding", kClock - 1536, 0, true, true},
      {"unknown: within what the stream queued", audio::kUnknownFrame, kClock - 500, false, true},
      {"unknown: before what the stream queued", audio::kUnknownFrame, kClock - 1000, false, false},
      {"a place past the clock is held to what the stream queued", kClock + 4096, kClock - 500,
       false, true},
      {"nothing sounded yet", 0, 0, false, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(underrun_cut_sound(c.from_frame, kClock, kQueued, c.sounded_until, c.sounds), c.cut)
        << c.what;
}

// An output on a fake plug-in instance registered under a fresh id.
class BridgeMultiplex : public ::testing::Test {
 protected:
  // The announced port is the fake's own. The Open arrives there, so the output writes to the port
  // in the announcement and not to 40000, the port it was sent from.
  BridgeMultiplex() {
    proto::Announce a;
    a.instance_id = *parse_instance_id(id_);
    a.token = 7;
    a.port = fake_.port();
    a.channels = 2;
    a.sample_rate = 48000;
    a.name = "Stage left";
    registry_.note_announce(a, udp::endpoint(boost::asio::ip::address_v4::loopback(), 40000));
  }

  // Opens the output and answers its first Open with a stereo 48 kHz Format.
  std::expected<std::unique_ptr<AudioMultiplex>, BridgeError> open() {
    // Opening waits for the Format, so it runs on another thread while this one plays the
    // instance. If no Open arrives within 1.5 s, nothing is answered and the result of open_bridge
    // is returned as it is.
    auto opening =
        std::async(std::launch::async, [&] { return AudioMultiplex::open_bridge(id_, registry_); });
    test::Received meta;
    if (auto o = fake_.receive_a<proto::Open>(std::chrono::milliseconds(1500), &meta)) {
      session_ = o->session;
      output_addr_ = meta.from;
      fake_.send(proto::Format{session_, 2, 48000}, output_addr_);
    }
    return opening.get();
  }

  log::Capture log_;
  BridgeRegistry registry_;
  test::FakeInstance fake_;
  std::string id_ = model::new_id();
  // Taken from the Open in open(); beacons must carry this session and go to the address the Open
  // came from.
  std::uint64_t session_ = 0;
  udp::endpoint output_addr_;
};

TEST_F(BridgeMultiplex, AnUnregisteredInstanceOpensNothing) {
  auto mux = AudioMultiplex::open_bridge("00000000-0000-4000-8000-000000000000", registry_);
  ASSERT_FALSE(mux);
  EXPECT_EQ(mux.error(), BridgeError::not_registered);
  // No drop line, because no output was created that could be dropped.
  EXPECT_FALSE(
      log_.contains("dropping audio multiplex for device: "
                    "00000000-0000-4000-8000-000000000000"));
}

// A file track handed over like any other plays through the instance well
// past its 100 ms prefill (so the output's own feeder tops its ring up),
// sample for sample; dropping the output sends Close and logs the drop.
TEST_F(BridgeMultiplex, AHandedOverTrackArrivesWholeThroughTheOutputsOwnFeeder) {
  constexpr std::uint64_t kFrames = 48000;
  constexpr std::uint32_t kBlock = 8192;
  dsp::testing::TempDir dir;
  const auto file = dir / "ramp.flac";
  // Frame k: left (k - 30000) / 32768, right its negation; exact in s16 and f32.
  ASSERT_TRUE(dsp::testing::make_audio(
      file, "aevalsrc='(n-30000)/32768|(30000-n)/32768':s=48000:d=1", "-c:a flac -sample_fmt s16"));

  auto mux = open();
  ASSERT_TRUE(mux) << user_text(mux.error());
  AudioMultiplex& out = **mux;
  EXPECT_EQ(out.device(), id_);
  EXPECT_EQ(out.sample_rate_hz(), 48000u);
  EXPECT_EQ(out.sample_format(), DeviceSampleType::f32);
  EXPECT_EQ(out.peaks().size(), 2u);
  EXPECT_EQ(out.output_latency_ns(), 0u);
  ASSERT_NE(out.bridge_status(), nullptr);

  auto feed = open_track_feed(file, "T1", model::Duration::from_seconds(3), 0, 48000);
  ASSERT_TRUE(feed);
  // A second owner of the ring, so that it can still be examined after the output has gone.
  auto ring = feed->ring;
  ASSERT_EQ(ring->readable(), prefill_samples(2, 48000));  // 100 ms so far
  PreparedTrack track;
  track.core = std::make_unique<mixer::PendingTrackCore>();
  track.core->entry = std::make_shared<mixer::AudioTrackEntry>();
  track.core->entry->playback_id = take_playback_id();
  track.core->entry->position.store(1'000'000);  // past the start ramp: played unshaped
  track.core->ring = ring;
  track.core->channels = 2;
  track.feeder = std::move(feed->feeder);
  // The feeder goes along with the track, so from here on the output has to keep the ring filled;
  // the test itself does not write to it.
  send_state(out, std::move(track));
  // The feeder decodes the rest of the file ahead of the first beacon.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Waiting until the whole second is in the ring keeps decoding speed out of the beacon part,
  // where a late read would count as an underrun.
  while (ring->readable() < 2 * kFrames && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(ring->readable(), 2 * kFrames);

  // The instance asks for 8192 frames per beacon, from frame 0 on. The
  // bridge thread runs at the normal priority: on a machine whose cores
  // other work holds, it can wait over a second for its turn, which delays
  // the answer but changes none of its samples.
  constexpr std::chrono::milliseconds kAnswerWithin{10'000};
  // Keyed by first frame, because datagrams may arrive out of order.
  std::map<std::uint64_t, std::vector<float>> got;
  // The limit of 48000 + 2 * 8192 = 64384 gives beacons at 0 to 57344, which is eight blocks or
  // 65536 frames, so both the end of the track and the silence after it are covered.
  for (std::uint64_t p = 0; p < kFrames + 2 * kBlock; p += kBlock) {
    fake_.send(proto::Beacon{session_, p, 0, kBlock}, output_addr_);
    // One beacon may be answered by several packets, so their frames are added up until a whole
    // block has come.
    for (std::size_t frames = 0; frames < kBlock;) {
      auto a = fake_.receive_a<proto::Audio>(kAnswerWithin);
      ASSERT_TRUE(a) << "beacon at " << p << " answered with " << frames
                     << " frames, then nothing for " << kAnswerWithin.count() << " ms; the output "
                     << (out.bridge_status()->last_beacon_ms.load() == 0 ? "took no beacon"
                                                                         : "took a beacon")
                     << (out.dead() ? " and its session ended" : " and its session lives");
      frames += a->samples.size() / 2;
      got[a->first_frame] = a->samples;
    }
  }
  std::vector<float> heard;
  for (const auto& [first, samples] : got) {
    // Each packet must begin where the joined audio stops, which catches gaps as well as overlaps.
    ASSERT_EQ(first, heard.size() / 2) << "audio missing before frame " << first;
    heard.insert(heard.end(), samples.begin(), samples.end());
  }
  ASSERT_GE(heard.size(), 2 * (kFrames + kBlock));
  for (std::uint64_t k = 0; k < kFrames; ++k) {
    // Dividing these whole numbers by 2^15 is exact in a float, so the samples can be compared for
    // equality: frame 0 is -30000 / 32768 = -0.91552734375.
    const float v = (static_cast<float>(k) - 30000.0f) / 32768.0f;
    ASSERT_EQ(heard[2 * k], v) << "frame " << k;
    ASSERT_EQ(heard[2 * k + 1], -v) << "frame " << k;
  }
  for (std::uint64_t k = kFrames; k < heard.size() / 2; ++k)
    ASSERT_EQ(heard[2 * k], 0.0f) << "frame " << k << " after the end";
  // Running out of samples at the track's end must not count as an underrun.
  EXPECT_EQ(ring->underrun_episodes(), 0u);
  EXPECT_EQ(output_errors(id_).disk, 0u);
  EXPECT_EQ(out.frame_clock(), heard.size() / 2);
  EXPECT_EQ(out.bridge_status()->target_fill.load(), kBlock);
  EXPECT_GT(out.bridge_status()->last_beacon_ms.load(), 0u);
  // Peaks are floats stored as integer bits. The loudest sample is frame 0, about 0.916 in size,
  // so the peak must still show it after the silent blocks.
  EXPECT_GT(std::bit_cast<float>(out.peaks()[0].load()), 0.9f);

  mux->reset();
  EXPECT_TRUE(log_.contains("dropping audio multiplex for device: " + id_));
  auto close = fake_.receive_a<proto::Close>(std::chrono::milliseconds(1000));
  ASSERT_TRUE(close);
  EXPECT_EQ(close->session, session_);
  // Dropping the output must also ask the feeder to stop, which it does through the ring.
  EXPECT_TRUE(ring->stop_requested());
}

}  // namespace
}  // namespace qv::output
