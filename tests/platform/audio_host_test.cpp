/*
 * Exercises device ids, sample conversion and the virtual audio host with no sound server. A test
 * adds a device with scripted settings, finds it by id, builds a stream from a config and
 * callbacks, and calls play before it expects any rendering. Pumped devices then render when the
 * test asks for frames, while real-time ones render at their own pace and are watched through
 * atomic counters. What was rendered is read back from the memory capture or a WAV file, and the
 * WAV file is read only after its stream has been released.
 */
#include "platform/audio/audio_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/audio/virtual_host.h"

namespace qv::platform::audio {
namespace {

using namespace std::chrono_literals;

// Everything after the first colon belongs to the uid, further colons included:
// "coreaudio:Vendor:Model:1234:1,2" splits into "coreaudio" and "Vendor:Model:1234:1,2". An empty
// uid is still an id, but text with no colon is none.
TEST(DeviceIdText, OnlyTheFirstColonSeparatesTheHostKey) {
  struct Case {
    std::string_view text;
    std::optional<DeviceId> id;
  };
  const Case cases[] = {
      {"pulse:alsa_output.pci-0000_00_1f.3.analog-stereo",
       DeviceId{"pulse", "alsa_output.pci-0000_00_1f.3.analog-stereo"}},
      {"coreaudio:Vendor:Model:1234:1,2", DeviceId{"coreaudio", "Vendor:Model:1234:1,2"}},
      {"virtual:", DeviceId{"virtual", ""}},
      {"pulse:S\xC3\xBC\x64", DeviceId{"pulse", "S\xC3\xBC\x64"}},
      {"no-colon", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DeviceId::parse(c.text), c.id) << c.text;
    // text() is called on the expected id, not the parsed one, so joining is checked independently
    // of splitting.
    if (c.id) {
      EXPECT_EQ(c.id->text(), c.text);
    }
  }
}

TEST(SampleTypes, TextsAndFullScaleConversionCoverAllTwelve) {
  std::string texts;
  for (SampleType t : kAllSampleTypes) texts += std::string(text(t)) + " ";
  // The loop puts a space after each name, hence the one at the end.
  EXPECT_EQ(texts, "I8 I16 I24 I32 I64 U8 U16 U24 U32 U64 F32 F64 ");

  // Converts a single sample given as raw bytes. The copy takes the smaller of the two sizes, so
  // neither the value nor the sample buffer is overrun when they differ.
  auto one = [](SampleType type, auto value) {
    std::vector<std::byte> bytes(sample_bytes(type));
    std::memcpy(bytes.data(), &value, std::min(sizeof value, bytes.size()));
    return to_f32(type, bytes).at(0);
  };
  // Signed types divide by half their span: -32768 / 32768 = -1, and for 24 bits -4194304 /
  // 8388608 = -0.5.
  EXPECT_FLOAT_EQ(one(SampleType::i16, std::int16_t{-32768}), -1.0f);
  EXPECT_FLOAT_EQ(one(SampleType::i24, std::int32_t{-4194304}), -0.5f);
  // Bit 23 is the sign even when the byte above it is zero: 0xC00000 is 12582912, less 2^24 gives
  // -4194304, again -0.5.
  EXPECT_FLOAT_EQ(one(SampleType::i24, std::uint32_t{0x00C00000}), -0.5f);  // top byte unset
  // Unsigned types are centred on their midpoint first: (192 - 128) / 128 = 0.5, and the 24-bit
  // midpoint 0x800000 gives 0.
  EXPECT_FLOAT_EQ(one(SampleType::u8, std::uint8_t{192}), 0.5f);
  EXPECT_FLOAT_EQ(one(SampleType::u24, std::uint32_t{0x800000}), 0.0f);
  EXPECT_FLOAT_EQ(one(SampleType::i64, std::int64_t{1} << 62), 0.5f);
  EXPECT_FLOAT_EQ(one(SampleType::f64, 0.25), 0.25f);
}

// GoogleTest constructs the fixture anew for each test, so devices added in one test do not show
// up in the next and uids such as "a" can be reused.
class VirtualHostTest : public ::testing::Test {
 protected:
  // With PulseAudio off, the list of hosts does not depend on whether the machine runs a sound
  // server.
  Hosts hosts_{{.use_pulse = false}};
  // Bound from hosts_, so it has to stay declared after it: members are initialised in declaration
  // order.
  VirtualHost& host_ = hosts_.virtual_host();

  // The last two numbers bound the buffer size, 16 to 4096 frames; the tests of refused buffers
  // rely on them.
  static ConfigRange range(std::uint16_t channels, SampleType type, std::uint32_t min_hz = 44100,
                           std::uint32_t max_hz = 48000) {
    return {channels, min_hz, max_hz, type, 16, 4096};
  }
  // A real-time mono device "a" whose last stream's capture goes to `wav`.
  void add_wav_device(const std::filesystem::path& wav) {
    host_.add_device({.uid = "a",
                      .name = "A",
                      .configs = {range(1, SampleType::f32)},
                      .pacing = Pacing::real_time,
                      .wav_path = wav});
  }
};

TEST_F(VirtualHostTest, IsTheOnlyHostWithoutAServerAndOffersTheEmbeddedDefaultDevice) {
  auto available = hosts_.available();
  // An assertion that stops the test, because available[0] is dereferenced below.
  ASSERT_EQ(available.size(), 1u);
  EXPECT_EQ(available[0]->name(), "Virtual");
  EXPECT_EQ(hosts_.default_host()->name(), "Virtual");
  EXPECT_EQ(hosts_.find("PulseAudio"), nullptr);
  EXPECT_EQ(hosts_.find("CoreAudio"), nullptr);
  auto device = available[0]->default_output_device();
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->id()->text(), "virtual:default");
}

TEST_F(VirtualHostTest, ListsDevicesInOrderAndFiltersOutputCapability) {
  // An input-only device: counted by devices(), which gives three with the default and "b", but
  // left out of output_devices().
  host_.add_device({.uid = "mic", .name = "Mic", .output = false, .input = true});
  host_.add_device({.uid = "b", .name = "B", .configs = {range(2, SampleType::i16)}});
  auto outputs = host_.output_devices();
  ASSERT_TRUE(outputs);
  ASSERT_EQ(outputs->size(), 2u);
  EXPECT_EQ((*outputs)[0]->id()->text(), "virtual:default");
  EXPECT_EQ((*outputs)[1]->description()->name, "B");
  EXPECT_EQ(host_.devices()->size(), 3u);

  // Comes last because devices() reports the scripted error from here on.
  host_.fail_enumeration(AudioError::enumeration_failed);
  EXPECT_EQ(host_.devices().error(), AudioError::enumeration_failed);
}

TEST_F(VirtualHostTest, BuildRefusesBuffersAndFormatsOutsideTheRanges) {
  host_.add_device({.uid = "a", .name = "A", .configs = {range(2, SampleType::f32)}});
  auto device = host_.find_device({"virtual", "a"});
  ASSERT_NE(device, nullptr);
  struct Case {
    StreamConfig config;
    std::optional<AudioError> error;
  };
  // Each refused row departs from the accepted first one in a single field, so its error can have
  // only one cause. 4097 is one frame past the maximum. A bad buffer size has its own error; a
  // wrong rate, channel count or sample type shares unsupported_config.
  const Case cases[] = {
      {{2, 48000, 512, SampleType::f32}, std::nullopt},
      {{2, 48000, 0, SampleType::f32}, AudioError::invalid_buffer_size},
      {{2, 48000, 4097, SampleType::f32}, AudioError::invalid_buffer_size},
      {{2, 96000, 512, SampleType::f32}, AudioError::unsupported_config},
      {{6, 48000, 512, SampleType::f32}, AudioError::unsupported_config},
      {{2, 48000, 512, SampleType::i16}, AudioError::unsupported_config},
  };
  for (const Case& c : cases) {
    auto stream = device->build_output_stream(
        c.config, [](auto&, auto&) {}, [](AudioError) {});
    EXPECT_EQ(stream.has_value(), !c.error) << c.config.buffer_frames << " " << c.config.rate_hz;
    // error() may be read only when there is no stream; a stream built against expectation has
    // already failed the check above.
    if (c.error && !stream) {
      EXPECT_EQ(stream.error(), *c.error);
    }
  }
}

TEST_F(VirtualHostTest, ManualPumpRendersWholeBuffersIntoTheCapture) {
  host_.add_device({.uid = "a",
                    .name = "A",
                    .configs = {range(2, SampleType::i16)},
                    .capture = Capture::memory,
                    .latency_frames = 480});
  auto device = host_.find_device({"virtual", "a"});
  std::vector<StreamInstants> instants;
  // Room for more instants than the two buffers need, so push_back does not reallocate inside the
  // render callback.
  instants.reserve(8);
  std::int16_t next = 0;
  auto stream = device->build_output_stream(
      {2, 48000, 100, SampleType::i16},
      [&](const RenderBuffer& buffer, const StreamInstants& when) {
        instants.push_back(when);
        // Numbers samples, not frames: two buffers of 100 stereo frames take the values 0 to 399.
        for (std::int16_t& s : buffer.as<std::int16_t>()) s = next++;
      },
      [](AudioError) {});
  ASSERT_TRUE(stream);
  EXPECT_EQ(host_.pump("a", 100), 0u);  // not playing yet
  ASSERT_TRUE((*stream)->play());
  // Requests round up to whole buffers: 150 frames need two buffers of 100, so 200 are rendered.
  EXPECT_EQ(host_.pump("a", 150), 200u);
  // One callback per buffer. The gap checked next is 580 frames, which integer division makes
  // 12083333 ns.
  ASSERT_EQ(instants.size(), 2u);
  // Buffer (100 frames) plus 480 frames of latency at 48 kHz.
  EXPECT_EQ(instants[0].playback_ns - instants[0].callback_ns, 580ull * 1'000'000'000 / 48000);
  auto captured = host_.captured("a");
  // 200 frames of two channels are 400 samples of two bytes each, so the last sample starts at
  // byte 399 * 2.
  ASSERT_EQ(captured.bytes.size(), 400u * 2);
  std::int16_t last;
  std::memcpy(&last, captured.bytes.data() + 399 * 2, 2);
  EXPECT_EQ(last, 399);
  EXPECT_EQ(host_.open_streams("a"), 1u);
  // Destroying the stream is what closes it; the device itself stays.
  stream->reset();
  EXPECT_EQ(host_.open_streams("a"), 0u);
}

// The file's bytes; the file is removed.
std::vector<char> take_file(const std::filesystem::path& path) {
  // A file that cannot be opened yields an empty vector, which the callers' size checks then
  // catch.
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  std::filesystem::remove(path);
  return bytes;
}

// A stream closed before its first buffer (a show that quits at once)
// leaves a WAV capture with no frames.
TEST_F(VirtualHostTest, AStreamClosedBeforeItsFirstBufferWritesAWavWithNoFrames) {
  // The process id in the name keeps test runs going on at the same time from sharing a file.
  auto wav = std::filesystem::temp_directory_path() /
             ("qv-virtual-empty-" + std::to_string(::getpid()) + ".wav");
  add_wav_device(wav);
  auto stream = host_.find_device({"virtual", "a"})
                    ->build_output_stream(
                        {1, 48000, 48, SampleType::f32},
                        [](const RenderBuffer&, const StreamInstants&) {}, [](AudioError) {});
  ASSERT_TRUE(stream);
  // The stream was never played, so releasing it has to be enough to leave a complete file.
  stream->reset();
  const std::vector<char> bytes = take_file(wav);
  // The header alone takes 44 bytes: the "data" tag is at 36, its length at 40, and samples would
  // start at 44.
  ASSERT_EQ(bytes.size(), 44u);
  EXPECT_EQ(std::string(bytes.data() + 36, 4), "data");
  // Starts at 1 so that the zero expected below must come from the file.
  std::uint32_t data_bytes = 1;
  std::memcpy(&data_bytes, bytes.data() + 40, 4);
  EXPECT_EQ(data_bytes, 0u);
}

TEST_F(VirtualHostTest, RealTimePacingRendersUntilPausedAndWritesTheWavCapture) {
  auto wav = std::filesystem::temp_directory_path() /
             ("qv-virtual-" + std::to_string(::getpid()) + ".wav");
  add_wav_device(wav);
  // Atomic because the device renders while the test thread is polling the count.
  std::atomic<int> calls{0};
  auto stream = host_.find_device({"virtual", "a"})
                    ->build_output_stream(
                        {1, 48000, 48, SampleType::f32},
                        [&](const RenderBuffer& buffer, const StreamInstants&) {
                          for (float& s : buffer.as<float>()) s = 0.5f;
                          calls.fetch_add(1);
                        },
                        [](AudioError) {});
  ASSERT_TRUE(stream && (*stream)->play());
  while (calls.load() < 5) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE((*stream)->pause());
  // Read after pause() has returned, so no later call may raise it. A buffer of 48 frames at 48
  // kHz lasts 1 ms, so the 5 ms wait would let a stream that was still running render several
  // more.
  const int paused_at = calls.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(calls.load(), paused_at);
  stream->reset();

  const std::vector<char> bytes = take_file(wav);
  // Every rendered buffer reaches the file and nothing else does: five calls would give 44 + 5 *
  // 48 * 4 = 1004 bytes.
  ASSERT_EQ(bytes.size(), 44u + paused_at * 48 * 4);
  EXPECT_EQ(std::string(bytes.data() + 8, 4), "WAVE");
  float sample;
  std::memcpy(&sample, bytes.data() + 44, 4);
  EXPECT_EQ(sample, 0.5f);
}

// A paced stream whose quiet callback says yes stops rendering, counts no
// underrun for the quiet time, renders again soon after a wake, and ends at
// once when released while quiet. A pumped device renders whenever asked.
TEST_F(VirtualHostTest, RealTimePacingSleepsWhileQuietUntilWoken) {
  host_.add_device({.uid = "paced",
                    .name = "P",
                    .configs = {range(1, SampleType::f32)},
                    .pacing = Pacing::real_time});
  host_.add_device({.uid = "pumped", .name = "M", .configs = {range(1, SampleType::f32)}});
  std::atomic<int> renders{0};
  std::atomic<bool> quiet{false};
  std::atomic<std::uint32_t> underruns{0};
  // Builds and starts a stream of 10 ms buffers on the given device. Streams on both devices share
  // the three counters and flags above. A failure is recorded with EXPECT, since ASSERT cannot be
  // used in a function that returns a value, and a stream that was not built comes back as null.
  const auto build = [&](const char* uid) {
    auto stream =
        host_.find_device({"virtual", uid})
            ->build_output_stream(
                {1, 48000, 480, SampleType::f32},
                [&](const RenderBuffer& b, const StreamInstants&) {
                  std::ranges::fill(b.as<float>(), 0.0f);
                  renders.fetch_add(1);
                },
                [](AudioError) {},
                [&](std::uint32_t buffers, std::uint64_t) { underruns.fetch_add(buffers); }, {},
                [&quiet] { return quiet.load(); });
    EXPECT_TRUE(stream && (*stream)->play());
    return stream ? std::move(*stream) : nullptr;
  };
  // Polls up to 2000 times, 1 ms apart. The condition is evaluated once more for the return value,
  // so it must hold twice running, and one that itself sleeps 30 ms stretches the limit to about a
  // minute.
  const auto wait_for = [](const std::function<bool()>& done) {
    for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(1ms);
    return done();
  };

  auto paced = build("paced");
  ASSERT_TRUE(wait_for([&] { return renders.load() >= 5; }));
  quiet = true;
  int asleep = 0;
  // The thread counts as asleep once the total stays put for a time in which a running stream
  // would render about three buffers.
  ASSERT_TRUE(wait_for([&] {
    const int seen = renders.load();
    std::this_thread::sleep_for(30ms);  // three buffers' time
    asleep = renders.load();
    return asleep == seen;
  }));
  // Clearing the flag must not restart rendering by itself; only request_wake() may. It is cleared
  // before the wake so that the woken stream has no reason to go quiet again.
  quiet = false;
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(renders.load(), asleep) << "rendered while quiet, before any wake";
  // Taken before the wake, so that anything counted for the slept time on waking shows in the
  // difference.
  const std::uint32_t underruns_before = underruns.load();
  paced->request_wake();
  EXPECT_TRUE(wait_for([&] { return renders.load() >= asleep + 3; }));
  // The hundred buffers' time it slept would count as a hundred; a woken
  // thread that a busy machine held up misses a few buffers of its own (8 on
  // two cores running three test runs).
  EXPECT_LT(underruns.load() - underruns_before, 50u);

  // Puts the stream back to sleep, so that the release below meets a thread that is waiting and
  // not one about to render.
  quiet = true;
  ASSERT_TRUE(wait_for([&] {
    const int seen = renders.load();
    std::this_thread::sleep_for(30ms);
    return renders.load() == seen;
  }));
  const auto released = std::chrono::steady_clock::now();
  paced.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - released, 1s);

  // The quiet flag is still set here, yet pumping renders all three buffers. The paced stream is
  // gone, so only this one raises the count.
  auto pumped = build("pumped");
  const int before = renders.load();
  EXPECT_EQ(host_.pump("pumped", 480 * 3), 480u * 3);
  EXPECT_EQ(renders.load(), before + 3);
}

// A real-time device counts the buffers it played silence for while a render
// stalled; its first buffer only starts it, however long that render took.
TEST_F(VirtualHostTest, RealTimePacingCountsAStalledRenderButNotASlowFirstOne) {
  struct Case {
    std::string uid;
    int stalled;             // which render sleeps 400 ms
    std::uint32_t at_least;  // underruns counted
    std::uint32_t at_most;
  };
  // 4096-frame buffers last 85 ms: the stall misses at least four of them,
  // and an ordinary wake-up on a busy machine misses none.
  for (const Case& c : {Case{"first", 1, 0, 0}, Case{"fourth", 4, 4, 6}}) {
    SCOPED_TRACE(c.uid);
    std::atomic<int> renders{0};
    // The hook keeps references to this iteration's counter and case, so the stream is released
    // and the device removed before the iteration ends.
    host_.add_device({.uid = c.uid,
                      .name = c.uid,
                      .configs = {range(1, SampleType::f32)},
                      .pacing = Pacing::real_time,
                      .before_render = [&renders, &c] {
                        // Counts from 1 before the render runs. A 400 ms stall spans about 4.7
                        // buffers of 85 ms, hence the range of 4 to 6 for the fourth render.
                        if (++renders == c.stalled)
                          std::this_thread::sleep_for(std::chrono::milliseconds(400));
                      }});
    std::atomic<std::uint32_t> underruns{0};
    auto stream = host_.find_device({"virtual", c.uid})
                      ->build_output_stream(
                          {1, 48000, 4096, SampleType::f32},
                          [](const RenderBuffer& b, const StreamInstants&) {
                            std::ranges::fill(b.as<float>(), 0.0f);
                          },
                          [](AudioError) {},
                          [&underruns](std::uint32_t buffers, std::uint64_t) {
                            // One report can cover several missed buffers, so the number is added
                            // and not the calls.
                            underruns.fetch_add(buffers);
                          });
    ASSERT_TRUE(stream && (*stream)->play());
    // The count rises before a render starts, so three more mean that at least two renders after
    // the stall have finished.
    while (renders.load() < c.stalled + 3)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stream->reset();
    host_.remove_device(c.uid);
    EXPECT_GE(underruns.load(), c.at_least);
    EXPECT_LE(underruns.load(), c.at_most);
  }
}

// The buffers whose turn passed while a render stalled are lost, as a sound
// server drops audio that comes too late: the device goes on with the frames
// due next, in step with a device that never stalled.
TEST_F(VirtualHostTest, RealTimePacingLosesTheBuffersAStallCostAndStaysInStep) {
  constexpr std::uint32_t kBuffer = 480;  // 10 ms
  std::atomic<int> renders{0};
  for (const char* uid : {"stalls", "steady"}) {
    host_.add_device({.uid = uid,
                      .name = uid,
                      .configs = {range(1, SampleType::f32)},
                      .pacing = Pacing::real_time,
                      .capture = Capture::memory,
                      .before_render = [&renders, stalls = uid == std::string("stalls")] {
                        // Only the stalling device raises the count, so the waits below follow its
                        // renders alone. Its 40th is held for 300 ms, the time of 30 buffers.
                        if (stalls && ++renders == 40)
                          std::this_thread::sleep_for(std::chrono::milliseconds(300));
                      }});
  }
  // Each render writes its frames' indices; the clock is what it rendered.
  std::atomic<std::uint64_t> clocks[2] = {0, 0};
  // Declared after the clocks, so that an early return destroys the streams before the counters
  // their callbacks write to.
  std::vector<std::unique_ptr<OutputStream>> streams;
  for (int i = 0; i < 2; ++i) {
    auto stream = host_.find_device({"virtual", i == 0 ? "stalls" : "steady"})
                      ->build_output_stream(
                          {1, 48000, kBuffer, SampleType::f32},
                          [clock = &clocks[i]](const RenderBuffer& b, const StreamInstants&) {
                            // A separate load and store are enough because each clock is written
                            // by one stream only.
                            std::uint64_t frame = clock->load();
                            // Numbering starts at 1: the first buffer holds 1 to 480 and leaves
                            // the clock at 480.
                            for (float& s : b.as<float>()) s = static_cast<float>(++frame);
                            clock->store(frame);
                          },
                          [](AudioError) {});
    ASSERT_TRUE(stream && (*stream)->play());
    streams.push_back(std::move(*stream));
  }
  // Converted to signed before subtracting, since either clock may be ahead.
  auto apart = [&] {
    return static_cast<std::int64_t>(clocks[0].load()) -
           static_cast<std::int64_t>(clocks[1].load());
  };
  while (renders.load() < 20) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // The streams do not start at the same instant, so this offset, taken well before the 40th
  // render, is the baseline.
  const std::int64_t before = apart();
  while (renders.load() < 100) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // A device whose thread a busy machine held up renders the buffers it lost
  // when it runs again: the two are in step once both have, within 5 s.
  std::int64_t after = apart();
  // The tolerance is 1920 frames, or 40 ms. A device that resumed where it had stopped would stay
  // about 14400 frames behind, the whole 300 ms.
  for (const auto until = std::chrono::steady_clock::now() + 5s;
       std::abs(after - before) > 4 * std::int64_t{kBuffer} &&
       std::chrono::steady_clock::now() < until;
       after = apart())
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Ends both streams before the capture is read, so it no longer grows.
  streams.clear();
  EXPECT_LE(std::abs(after - before), 4 * std::int64_t{kBuffer})
      << "the stalled device's clock moved " << after - before << " frames against the other";

  // The capture keeps what the stream wrote: every frame, the lost ones too.
  const std::vector<float> written = host_.captured("stalls").f32();
  ASSERT_GE(written.size(), 100u * kBuffer);
  // Values run from 1 without gap or repeat. A float holds whole numbers exactly up to 2^24, far
  // more frames than this test renders.
  for (std::size_t i = 0; i < written.size(); ++i)
    ASSERT_EQ(written[i], static_cast<float>(i + 1)) << "captured frame " << i;
}

TEST_F(VirtualHostTest, RemovedDeviceReportsDisconnectOnceAndStopsRendering) {
  host_.add_device({.uid = "a", .name = "A", .configs = {range(2, SampleType::f32)}});
  // Read right after the calls below, so both reports must have arrived by the time
  // remove_device() returns.
  std::vector<AudioError> errors;
  int renders = 0;
  auto stream = host_.find_device({"virtual", "a"})
                    ->build_output_stream(
                        {2, 48000, 64, SampleType::f32},
                        [&](const RenderBuffer& b, const StreamInstants&) {
                          std::ranges::fill(b.as<float>(), 0.0f);
                          ++renders;
                        },
                        [&](AudioError e) { errors.push_back(e); });
  ASSERT_TRUE(stream && (*stream)->play());
  host_.inject_error("a", AudioError::sample_rate_changed);
  host_.remove_device("a");
  // Comparing the whole list checks order and count together: the injected error does not replace
  // the disconnect, and the disconnect comes once.
  EXPECT_EQ(errors,
            (std::vector{AudioError::sample_rate_changed, AudioError::device_disconnected}));
  EXPECT_EQ(host_.pump("a", 64), 0u);
  EXPECT_EQ(renders, 0);
  // The stream object outlives its device, and calls on it answer with the disconnect.
  EXPECT_EQ((*stream)->pause().error(), AudioError::device_disconnected);
  EXPECT_EQ(host_.find_device({"virtual", "a"}), nullptr);
}

TEST_F(VirtualHostTest, VolumeIsScriptedPerDevice) {
  host_.add_device({.uid = "a", .name = "A", .volume = 0.25});
  host_.add_device({.uid = "fixed", .name = "F", .volume_settable = false});
  // 0.25 and 0.75 are exact in binary, so plain equality holds.
  EXPECT_EQ(host_.device_volume("a"), 0.25);
  ASSERT_TRUE(host_.set_device_volume("a", 0.75));
  EXPECT_EQ(host_.device_volume("a"), 0.75);
  // A device without a settable volume refuses even to report one, which is a different error from
  // an unknown uid.
  EXPECT_EQ(host_.device_volume("fixed").error(), AudioError::volume_unavailable);
  EXPECT_EQ(host_.device_volume("gone").error(), AudioError::device_not_found);
}

}  // namespace
}  // namespace qv::platform::audio
