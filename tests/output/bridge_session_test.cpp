/*
 * Runs a BridgeOutput against a fake instance over loopback UDP and checks the datagrams, frame
 * clock, log lines and error counters that follow. The fixture registers the fake, and its open()
 * answers the handshake and stores the session number and the output's address, which beacon() and
 * send() need afterwards. Beacons then drive the rendering, and the tests read the resulting Audio
 * back from the fake. The output works on its own thread in real time, so results are polled for
 * with a deadline or awaited for a fixed while; only the registry's clock can be moved ahead.
 */
#include "output/bridge_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <map>
#include <thread>

#include "bridge_fake_instance.h"
#include "model/ids.h"
#include "output/output_errors.h"
#include "platform/log.h"
#include "track_signal.h"

namespace qv::output {
namespace {

using namespace std::chrono_literals;
using test::FakeInstance;

// A Beacon's block adds to the depth the ring is filled to, so with no extra latency a block of
// zero asks for no audio.
constexpr std::uint64_t kNoBlock = 0;

// A registry whose clock can be moved ahead, and one fake instance
// registered in it under a fresh id.
class BridgeSession : public ::testing::Test {
 protected:
  BridgeSession() {
    id_ = model::new_id();  // the error counters are process-wide
    announce(fake_.port(), 2, 48000);
  }

  // The token is the same on every call, so announcing again updates the registered instance
  // instead of appearing as a rival. The sender's port 40000 plays no part in where the output
  // sends; the announced port does.
  void announce(std::uint16_t port, std::uint16_t channels, std::uint32_t rate_hz) {
    proto::Announce a;
    a.instance_id = *parse_instance_id(id_);
    a.token = 7;
    a.port = port;
    a.channels = channels;
    a.sample_rate = rate_hz;
    a.name = "Stage left";
    registry_.note_announce(a, udp::endpoint(boost::asio::ip::address_v4::loopback(), 40000));
  }

  // Opens a session and answers its first Open with this Format.
  std::expected<std::unique_ptr<BridgeOutput>, BridgeError> open(std::uint16_t channels = 2,
                                                                 std::uint32_t rate_hz = 48000) {
    // BridgeOutput::open blocks until a Format arrives or the handshake times out, so it runs on
    // another thread while this one plays the instance. Waiting 1500 ms for the Open stays below
    // the 2 s handshake limit. If no Open comes, no answer is sent and the caller gets the error.
    auto opening =
        std::async(std::launch::async, [&] { return BridgeOutput::open(id_, registry_); });
    test::Received meta;
    if (auto o = fake_.receive_a<proto::Open>(1500ms, &meta)) {
      session_ = o->session;
      output_addr_ = meta.from;
      fake_.send(proto::Format{session_, channels, rate_hz}, output_addr_);
    }
    return opening.get();
  }

  // The instance has played up to `position` and holds `fill` more frames, so position + fill is
  // the first frame it still needs. Call open() first, since the session and the address come from
  // there.
  void beacon(std::uint64_t position, std::uint32_t fill, std::uint32_t block) {
    fake_.send(proto::Beacon{session_, position, fill, block}, output_addr_);
  }
  void send(const proto::Packet& packet) { fake_.send(packet, output_addr_); }

  // Audio datagrams: the first within `first`, the rest within `quiet` of
  // each other. Generous, for busy test machines.
  std::vector<proto::Audio> audio(std::chrono::milliseconds first = 1000ms,
                                  std::chrono::milliseconds quiet = 300ms) {
    std::vector<proto::Audio> got;
    test::Received meta;
    // The loop ends at the first silence, so a call lasts 300 ms beyond the last datagram, or the
    // full first wait when none comes. The type of service bytes pile up in audio_tos_ across
    // calls.
    for (auto wait = first; auto a = fake_.receive_a<proto::Audio>(wait, &meta); wait = quiet) {
      got.push_back(std::move(*a));
      audio_tos_.push_back(meta.tos);
    }
    return got;
  }

  // Time for the bridge thread to handle what was sent.
  static void settle(std::chrono::milliseconds wait = 150ms) { std::this_thread::sleep_for(wait); }

  // Waits for the exact value: a clock that runs past `frames` counts as a failure once the 5 s
  // are over.
  bool wait_for_clock(const BridgeOutput& out, std::uint64_t frames) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (out.frame_clock() != frames && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    return out.frame_clock() == frames;
  }

  // The lines come from the bridge thread at a time the test cannot know, hence the polling.
  bool wait_for_log(std::string_view message, std::chrono::milliseconds timeout = 5000ms) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (log_.contains(message)) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // Declared first, so it captures before the registry and the fake exist and until both are gone.
  log::Capture log_;
  // Atomic because the bridge thread also asks the registry, and so its clock, while a test moves
  // the time.
  std::atomic<std::int64_t> ahead_ms_{0};
  BridgeRegistry registry_{
      [this] { return BridgeClock::now() + std::chrono::milliseconds(ahead_ms_.load()); }};
  FakeInstance fake_;
  std::string id_;
  // Filled in by open() from the first Open the fake receives; zero until then.
  std::uint64_t session_ = 0;
  udp::endpoint output_addr_;
  std::vector<int> audio_tos_;
};

TEST_F(BridgeSession, AnUnknownInstanceGivesNothingAtOnceAndSendsNothing) {
  auto out = BridgeOutput::open("00000000-0000-4000-8000-000000000000", registry_);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), BridgeError::not_registered);
  const auto logged = log_.find("bridge instance not in registry");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].level, log::Level::error);
  EXPECT_EQ(logged[0].field("instance"), "00000000-0000-4000-8000-000000000000");
  // The error came back at once, so 200 ms of silence at the fake is enough to show that no Open
  // went out to it.
  EXPECT_FALSE(fake_.receive(200ms));
}

TEST_F(BridgeSession, ASilentInstanceGetsSpacedOpensWithDscp46ThenTheHandshakeTimesOut) {
  const auto started = std::chrono::steady_clock::now();
  auto opening = std::async(std::launch::async, [&] { return BridgeOutput::open(id_, registry_); });
  std::vector<test::Received> opens;
  // 2500 ms is longer than the whole handshake, so the loop cannot stop between two Opens; it ends
  // after the last one.
  while (auto r = fake_.receive(2500ms)) {
    if (std::holds_alternative<proto::Open>(r->packet)) opens.push_back(*r);
  }
  auto out = opening.get();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), BridgeError::handshake_timed_out);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 2s);

  // Opens at least 250 ms apart fit at most 8 times into the 2 s before the
  // deadline. Single gaps are measured where they arrive, so scheduling
  // jitter on a busy machine blurs them; their median does not move much.
  ASSERT_GE(opens.size(), 3u);
  EXPECT_LE(opens.size(), 8u);
  std::vector<std::chrono::steady_clock::duration> gaps;
  for (std::size_t i = 1; i < opens.size(); ++i) {
    gaps.push_back(opens[i].at - opens[i - 1].at);
    // A retry repeats the same Open, session number included, so an answer to any of them fits.
    EXPECT_EQ(std::get<proto::Open>(opens[i].packet), std::get<proto::Open>(opens[0].packet));
  }
  std::sort(gaps.begin(), gaps.end());
  // The middle one of the sorted gaps, such as the fourth of seven, with 10 ms of slack below the
  // 250 ms spacing.
  EXPECT_GE(gaps[gaps.size() / 2], 240ms);
  // The DSCP is the upper six bits of the type of service byte, so 46 arrives as 184, and the
  // shift drops the two ECN bits.
  EXPECT_EQ(opens[0].tos >> 2, 46) << "type of service byte " << opens[0].tos;

  const auto logged = log_.find("bridge handshake timed out");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].field("instance"), id_);
  EXPECT_EQ(logged[0].field("addr"), "127.0.0.1:" + std::to_string(fake_.port()));
}

TEST_F(BridgeSession, AFormatFromAnotherPortOrAnotherSessionIsIgnored) {
  FakeInstance stranger;
  auto opening = std::async(std::launch::async, [&] { return BridgeOutput::open(id_, registry_); });
  test::Received meta;
  const auto o = fake_.receive_a<proto::Open>(1000ms, &meta);
  ASSERT_TRUE(o);
  // Each answer is wrong in one respect only: this one has the right session but comes from
  // another port, the next has the right sender but another session. Both carry a usable format,
  // so accepting either would open the output instead of timing out.
  stranger.send(proto::Format{o->session, 2, 48000}, meta.from);
  fake_.send(proto::Format{o->session + 1, 2, 48000}, meta.from);
  auto out = opening.get();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), BridgeError::handshake_timed_out);
}

struct FormatCase {
  std::uint16_t channels;
  std::uint32_t rate_hz;
};

class UnusableFormat : public BridgeSession, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(UnusableFormat, GivesNoOutputAndOneErrorLine) {
  // In each case one field is a plain 2 or 48000, which other tests see accepted, so the other
  // field alone causes the refusal.
  auto out = open(GetParam().channels, GetParam().rate_hz);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), BridgeError::unusable_format);
  const auto logged = log_.find("bridge reported unusable format");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].field("channels"), std::to_string(GetParam().channels));
  EXPECT_EQ(logged[0].field("samplerate"), std::to_string(GetParam().rate_hz));
}

INSTANTIATE_TEST_SUITE_P(Limits, UnusableFormat,
                         ::testing::Values(FormatCase{0, 48000}, FormatCase{2, 0},
                                           FormatCase{1025, 48000}, FormatCase{2, 7999},
                                           FormatCase{2, 768001}));

TEST_F(BridgeSession, AnAcceptedFormatOpensTheOutputAndLogsTheSession) {
  // The fake was announced with 2 channels at 48000 Hz, so 6 and 44100 can only have come from the
  // Format in the handshake.
  auto out = open(6, 44100);
  ASSERT_TRUE(out);
  EXPECT_EQ((*out)->channels(), 6u);
  EXPECT_EQ((*out)->sample_rate_hz(), 44100u);
  EXPECT_EQ((*out)->peaks().size(), 6u);
  EXPECT_EQ((*out)->device(), id_);
  EXPECT_EQ((*out)->frame_clock(), 0u);
  const auto logged = log_.find("bridge session established");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].field("channels"), "6");
  EXPECT_EQ(logged[0].field("samplerate"), "44100");
}

struct BeaconStep {
  std::uint64_t position;
  std::uint32_t fill;
  std::uint32_t block;
};
struct BeaconCase {
  std::string name;
  // At the 48000 Hz used here, 20 ms adds 960 frames to the target depth.
  std::uint32_t extra_ms;
  std::vector<BeaconStep> beacons;
  std::uint64_t clock_after;
  // Frames of each Audio datagram; none when too many arrive at once for
  // the fake's socket buffer to keep them all.
  std::optional<std::vector<std::size_t>> packet_frames;
  std::uint64_t first_frame;      // of the first datagram
  std::uint64_t underrun_frames;  // 0: no underrun line
};

class BeaconExamples : public BridgeSession, public ::testing::WithParamInterface<BeaconCase> {};

TEST_P(BeaconExamples, RenderWhatKeepsTheRingAtTheTargetDepth) {
  const BeaconCase& c = GetParam();
  registry_.set_extra_ms(id_, c.extra_ms);
  auto out = open();
  ASSERT_TRUE(out);
  std::vector<proto::Audio> got;
  for (const BeaconStep& b : c.beacons) {
    beacon(b.position, b.fill, b.block);
    // Draining after every Beacon also keeps the Beacons apart, so each is handled before the next
    // is sent.
    auto part = audio();
    got.insert(got.end(), part.begin(), part.end());
  }
  EXPECT_TRUE(wait_for_clock(**out, c.clock_after)) << (*out)->frame_clock();
  if (c.packet_frames) {
    std::vector<std::size_t> frames;
    // Every datagram must start where the one before it ended. Samples are interleaved in two
    // channels, so half their number is the frame count.
    std::uint64_t next = c.first_frame;
    for (const auto& a : got) {
      EXPECT_EQ(a.session, session_);
      EXPECT_EQ(a.channels, 2u);
      EXPECT_EQ(a.first_frame, next);
      frames.push_back(a.samples.size() / 2);
      next += a.samples.size() / 2;
    }
    EXPECT_EQ(frames, *c.packet_frames);
  }
  const auto underrun = log_.find("bridge underrun: plugin ran out of audio");
  if (c.underrun_frames == 0) {
    EXPECT_TRUE(underrun.empty());
  } else {
    ASSERT_EQ(underrun.size(), 1u);
    EXPECT_EQ(underrun[0].field("gap_frames"), std::to_string(c.underrun_frames));
  }
  EXPECT_FALSE((*out)->dead());
}

// A Beacon wants position + extra + block - clock frames. In the second case the clock stands at
// 1000 + 1100 = 2100 and moves by 1024 to 3124; five datagrams of 171 frames and one of 169 carry
// them. In the underrun case the clock jumps from 1000 to 1500, then 256 frames go out as 171 +
// 85. The last case stops at 2 s, which is 96000 frames.
INSTANTIATE_TEST_SUITE_P(Cases, BeaconExamples,
                         ::testing::Values(
                             // The first Beacon sets the clock to position + fill; nothing is due.
                             BeaconCase{"FirstBeaconOnlySetsTheClock",
                                        0,
                                        {{1000, 300, 256}},
                                        1300,
                                        std::vector<std::size_t>{},
                                        0,
                                        0},
                             // 2000 + 960 + 512 - 2100 = 1372 wanted, one 1024-frame chunk sent.
                             BeaconCase{"OneChunkInSixDatagrams",
                                        20,
                                        {{1000, 1100, 0}, {2000, 100, 512}},
                                        3124,
                                        std::vector<std::size_t>{171, 171, 171, 171, 171, 169},
                                        2100,
                                        0},
                             // Played 500 frames past the clock: the timeline skips them.
                             BeaconCase{"UnderrunSkipsTheClock",
                                        0,
                                        {{1000, 0, kNoBlock}, {1500, 0, 256}},
                                        1756,
                                        std::vector<std::size_t>{171, 85},
                                        1500,
                                        500},
                             // A huge block still renders at most 2 s.
                             BeaconCase{"AtMostTwoSecondsPerBeacon",
                                        0,
                                        {{0, 0, 0}, {0, 0, 4000000}},
                                        96000,
                                        std::nullopt,
                                        0,
                                        0}),
                         [](const auto& info) { return info.param.name; });

TEST_F(BridgeSession, TheReassembledAudioEqualsTheRenderedMix) {
  auto out = open();
  ASSERT_TRUE(out);
  // Sets the clock to 0 without rendering. It has to be handled before the next Beacon, because a
  // first Beacon only sets the clock.
  beacon(0, 0, 0);
  settle();
  const std::uint64_t start = 100;
  (*out)->commands().send_track(test::signal_track(1, start, 1500));
  // Keyed by first frame, so the datagrams are put back in timeline order however they arrived.
  std::map<std::uint64_t, std::vector<float>> by_first;
  // Two Beacons with a 1024-frame block: 2048 frames in all.
  beacon(0, 0, 1024);
  for (auto& a : audio()) by_first[a.first_frame] = std::move(a.samples);
  beacon(1024, 0, 1024);
  for (auto& a : audio()) by_first[a.first_frame] = std::move(a.samples);
  std::vector<float> got;
  for (const auto& [first, samples] : by_first) {
    // Fails on a gap or an overlap, since the next datagram must begin at the frame count
    // collected so far.
    ASSERT_EQ(first, got.size() / 2);
    got.insert(got.end(), samples.begin(), samples.end());
  }
  ASSERT_EQ(got.size(), 2048u * 2);
  for (std::uint64_t f = 0; f < 2048; ++f) {
    // The track covers frames 100 to 1599, so the comparison takes in silence before it, the
    // boundary between the two Beacons at 1024, and silence after it.
    const bool playing = f >= start && f < start + 1500;
    for (std::size_t ch = 0; ch < 2; ++ch) {
      const float want = playing ? test::ring_sample(f - start, ch) : 0.0f;
      ASSERT_EQ(got[f * 2 + ch], want) << "frame " << f << " channel " << ch;
    }
  }
  for (int tos : audio_tos_) ASSERT_EQ(tos >> 2, 46) << "type of service byte " << tos;
  EXPECT_NE((*out)->peaks()[0].load(), 0u);
  // No extra latency is set, so the target is the block alone.
  EXPECT_EQ((*out)->status().target_fill.load(), 1024u);
  // A wall-clock time in milliseconds since the epoch; a time counted from boot would be far
  // smaller.
  EXPECT_GT((*out)->status().last_beacon_ms.load(), 1'700'000'000'000u);
}

// The instance played 500 frames it never got: they are lost, and what is
// sent after them is the mix of their own frames, not the frames the
// instance missed, played late.
TEST_F(BridgeSession, AfterAnUnderrunTheAudioSentStaysInStep) {
  auto out = open();
  ASSERT_TRUE(out);
  beacon(0, 0, 0);
  settle();
  const std::uint64_t start = 100;
  (*out)->commands().send_track(test::signal_track(1, start, 4000));
  beacon(0, 0, 1024);
  (void)audio();
  // The clock stands at 1024 after the Beacon before, so playing up to 1524 with nothing left
  // means 500 frames were missed. The clock skips to 1524 and one block of 512 is due, ending at
  // 2036.
  beacon(1524, 0, 512);
  std::map<std::uint64_t, std::vector<float>> by_first;
  for (auto& a : audio()) by_first[a.first_frame] = std::move(a.samples);
  ASSERT_FALSE(by_first.empty());
  EXPECT_EQ(by_first.begin()->first, 1524u);
  std::uint64_t f = by_first.begin()->first;
  for (const auto& [first, samples] : by_first) {
    ASSERT_EQ(first, f);
    // Only channel 0 is compared. Frame 1524 must hold the track's frame 1424; without the skip it
    // would hold frame 924. The track runs to frame 4099, so no silence is involved.
    for (std::size_t i = 0; i < samples.size(); i += 2, ++f)
      ASSERT_EQ(samples[i], test::ring_sample(f - start, 0)) << "frame " << f;
  }
  EXPECT_EQ(f, 1524u + 512);
}

TEST_F(BridgeSession, ARepeatedResendRequestWithin20MsIsServedOnce) {
  auto out = open();
  ASSERT_TRUE(out);
  beacon(0, 0, 0);
  settle();
  (*out)->commands().send_track(test::signal_track(1, 0, 2000));
  beacon(0, 0, 1024);
  const auto sent = audio();
  ASSERT_FALSE(sent.empty());

  // The same request twice in a row: the second is a repeat. Once the first
  // answer is here, 25 ms more puts a third one past the 20 ms window.
  send(proto::ResendRequest{session_, 200, 300});
  // The end of a request is exclusive: 200 to 300 is 100 frames, or 200 samples, which fit in one
  // datagram. So one datagram in reply means one request served.
  send(proto::ResendRequest{session_, 200, 300});
  std::vector<proto::Audio> resent = audio();
  ASSERT_EQ(resent.size(), 1u);
  std::this_thread::sleep_for(25ms);
  send(proto::ResendRequest{session_, 200, 300});
  for (auto& a : audio()) resent.push_back(std::move(a));
  ASSERT_EQ(resent.size(), 2u);
  for (const auto& a : resent) {
    EXPECT_EQ(a.first_frame, 200u);
    ASSERT_EQ(a.samples.size(), 200u);
    for (std::size_t i = 0; i < a.samples.size(); ++i)
      ASSERT_EQ(a.samples[i], test::ring_sample(200 + i / 2, i % 2)) << "sample " << i;
  }
  // Counted once a second; the two may fall into different seconds.
  std::uint64_t resends = 0;
  std::uint64_t frames = 0;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (resends < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
    // Each poll adds up all captured lines afresh, so the sums start from zero or earlier lines
    // would count twice.
    resends = frames = 0;
    for (const auto& r : log_.find("bridge resent lost packets")) {
      resends += std::stoull(r.field("resends"));
      frames += std::stoull(r.field("frames"));
    }
  }
  EXPECT_EQ(resends, 2u);
  // Two answers of 100 frames each; the dropped repeat adds to neither sum.
  EXPECT_EQ(frames, 200u);
}

struct ResendCase {
  std::string name;
  std::uint64_t from, to;
  // First frame and exclusive end of what should come back.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> served;  // none: dropped
};

class ResendClipping : public BridgeSession, public ::testing::WithParamInterface<ResendCase> {};

// The clock stands at 201024 after the Beacons below; the history reaches
// back to 201024 - 96000 = 105024.
TEST_P(ResendClipping, CutsAtTheClockAndAtTheStartOfTheHistory) {
  auto out = open();
  ASSERT_TRUE(out);
  beacon(200000, 0, 0);
  // Renders 200000 + 1024 - 200000 = 1024 frames in six datagrams. They are drained here so that
  // whatever arrives later can only be the answer to the request.
  beacon(200000, 0, 1024);
  ASSERT_EQ(audio().size(), 6u);
  ASSERT_EQ((*out)->frame_clock(), 201024u);
  send(proto::ResendRequest{session_, GetParam().from, GetParam().to});
  const auto resent = audio();
  if (!GetParam().served) {
    EXPECT_TRUE(resent.empty());
    return;
  }
  // An answer may take several datagrams, so its range runs from the start of the first to the end
  // of the last.
  ASSERT_FALSE(resent.empty());
  EXPECT_EQ(resent.front().first_frame, GetParam().served->first);
  EXPECT_EQ(resent.back().first_frame + resent.back().samples.size() / 2,
            GetParam().served->second);
}

// A request to 300000 is cut to 201024, leaving 24 frames, and one from 105000 starts at 105024,
// leaving 76. Those lie before 200000, where the clock began, and are still answered: the clock
// and the history length alone set the bounds. An end at or below 105024, or below its own start,
// leaves nothing to send.
INSTANTIATE_TEST_SUITE_P(
    Ranges, ResendClipping,
    ::testing::Values(ResendCase{"BeyondTheClock", 201000, 300000, {{201000, 201024}}},
                      ResendCase{"AcrossTheHistoryStart", 105000, 105100, {{105024, 105100}}},
                      ResendCase{"OlderThanTheHistory", 100000, 105000, std::nullopt},
                      ResendCase{"Reversed", 201010, 201000, std::nullopt}),
    [](const auto& info) { return info.param.name; });

struct ReportCase {
  std::string name;
  bool gaps;  // GapReport, else UnderrunReport
};

class Reports : public BridgeSession, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(Reports, TotalsBecomeIncrementsInTheErrorCounters) {
  auto out = open();
  ASSERT_TRUE(out);
  reset_output_errors(id_);
  // The reports carry running totals, and the counters take the differences: 3, then 2, then
  // nothing for the repeat. A total that falls, here from 5 to 2, is a count begun anew and adds
  // all of its 2. That makes 7 in all and three log lines.
  for (std::uint32_t total : {3u, 5u, 5u, 2u}) {
    if (GetParam().gaps)
      send(proto::GapReport{session_, total});
    else
      send(proto::UnderrunReport{session_, total});
  }
  send(proto::GapReport{session_ + 1, 100});  // another session's: dropped
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (output_errors(id_) == OutputErrors{} ||
         (GetParam().gaps ? output_errors(id_).network : output_errors(id_).buffer) < 7) {
    // Leaves the loop instead of failing, so the checks below show the values reached.
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(5ms);
  }
  settle();  // the other session's report would land by now
  const OutputErrors e = output_errors(id_);
  EXPECT_EQ(GetParam().gaps ? e.network : e.buffer, 7u);
  // The other counter must stay untouched. In the underrun case this also catches the stray
  // GapReport, which would land in the network counter.
  EXPECT_EQ(GetParam().gaps ? e.buffer : e.network, 0u);
  const auto logged =
      log_.find(GetParam().gaps ? "bridge packet gap: audio lost on the network"
                                : "bridge underrun: plugin ring ran dry, padded with silence");
  ASSERT_EQ(logged.size(), 3u);
  const std::vector<std::pair<std::string, std::string>> want = {
      {"3", "3"}, {"2", "5"}, {"2", "2"}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(logged[i].level, log::Level::warn);
    EXPECT_EQ(logged[i].field("new"), want[i].first) << "report " << i;
    EXPECT_EQ(logged[i].field("total"), want[i].second) << "report " << i;
  }
  reset_output_errors(id_);
}

INSTANTIATE_TEST_SUITE_P(Kinds, Reports,
                         ::testing::Values(ReportCase{"Gaps", true},
                                           ReportCase{"Underruns", false}),
                         [](const auto& info) { return info.param.name; });

enum class Cause { silent_registry, moved_port, other_format, timeline_back, clock_wrap, closed };

struct EndCase {
  std::string name;
  Cause cause;
  std::string message;
};

class SessionEnd : public BridgeSession, public ::testing::WithParamInterface<EndCase> {};

TEST_P(SessionEnd, LogsMarksDeadAndSendsNoClose) {
  auto out = open();
  ASSERT_TRUE(out);
  switch (GetParam().cause) {
    case Cause::silent_registry:
      // Five seconds after its Announce the registry no longer holds the instance alive, though
      // the fake still exists.
      ahead_ms_ = 5000;
      break;
    case Cause::moved_port:
      // Announced with the same token, so the registry moves the instance to the new port and the
      // session's address no longer matches.
      announce(static_cast<std::uint16_t>(fake_.port() + 1), 2, 48000);
      break;
    case Cause::other_format:
      send(proto::Format{session_, 4, 48000});
      break;
    case Cause::timeline_back:
      beacon(200000, 0, 0);
      // This comes to 199999, one frame short of the clock. A timeline may fall behind by up to
      // 96000 frames before it counts as restarted.
      beacon(100000, 3999, 0);  // 100000 + 3999 + 96000 < 200000
      break;
    case Cause::clock_wrap:
      // The sum overflows 64 bits and would come out as 89. The session ends instead of setting
      // its clock to that, even though this is the first Beacon.
      beacon(UINT64_MAX - 10, 100, 0);
      break;
    case Cause::closed:
      send(proto::Close{session_});
      break;
  }
  ASSERT_TRUE(wait_for_log(GetParam().message));
  const auto logged = log_.find(GetParam().message);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].level, log::Level::info);
  EXPECT_EQ(logged[0].field("instance"), id_);
  // The log line may appear a moment before the flag is set, so the flag gets its own wait.
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  while (!(*out)->dead() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  EXPECT_TRUE((*out)->dead());
  out->reset();  // the thread has ended; dropping only joins it
  // A session that has ended by itself sends no Close, neither at its end nor when the output is
  // dropped.
  EXPECT_FALSE(fake_.receive_a<proto::Close>(300ms));
}

INSTANTIATE_TEST_SUITE_P(
    Causes, SessionEnd,
    ::testing::Values(
        EndCase{"InstanceNotAlive", Cause::silent_registry,
                "bridge beacons stopped, closing session"},
        EndCase{"RegistryPortChanged", Cause::moved_port,
                "bridge endpoint or format changed, closing session"},
        EndCase{"FormatChanged", Cause::other_format, "bridge format changed, closing session"},
        EndCase{"TimelineWentBack", Cause::timeline_back,
                "bridge timeline restarted, closing session"},
        EndCase{"ClockWouldWrap", Cause::clock_wrap, "bridge timeline restarted, closing session"},
        EndCase{"InstanceClosed", Cause::closed, "bridge closed the session"}),
    [](const auto& info) { return info.param.name; });

TEST_F(BridgeSession, DroppingAnIdleOutputSendsOneCloseWithinAbout100MsAndLeavesItAlive) {
  auto out = open();
  ASSERT_TRUE(out);
  // Held apart from the output, so that the dead flag can still be read after the output is gone.
  const auto shared = (*out)->shared();
  std::this_thread::sleep_for(50ms);
  const auto dropped = std::chrono::steady_clock::now();
  // Joins the bridge thread, so the time measured covers how long it takes to notice and finish.
  out->reset();
  // About 100 ms; more only when the machine is very busy.
  EXPECT_LT(std::chrono::steady_clock::now() - dropped, 1s);
  test::Received meta;
  const auto close = fake_.receive_a<proto::Close>(300ms, &meta);
  ASSERT_TRUE(close);
  EXPECT_EQ(close->session, session_);
  EXPECT_FALSE(fake_.receive_a<proto::Close>(300ms));
  // Dropping the output is not a failure of the session, so the flag stays false, unlike when the
  // session ends by itself.
  EXPECT_FALSE(shared->dead.load());
}

TEST_F(BridgeSession, AnIdleSessionSendsKeepAliveOpensAndStillTakesCommands) {
  auto out = open();
  ASSERT_TRUE(out);
  (*out)->commands().send_cancel(42);
  test::Received meta;
  // open() has already taken the first Open, and no Beacon is ever sent, so this one comes from
  // the idle session. It repeats the session number and leaves from the same address.
  const auto keepalive = fake_.receive_a<proto::Open>(6000ms, &meta);
  ASSERT_TRUE(keepalive);
  EXPECT_EQ(keepalive->session, session_);
  EXPECT_EQ(meta.from, output_addr_);
  EXPECT_EQ(meta.tos >> 2, 46);
  // Only a Beacon starts the clock, so neither the command nor the keep-alive moves it.
  EXPECT_EQ((*out)->frame_clock(), 0u);
  EXPECT_FALSE((*out)->dead());
}

TEST_F(BridgeSession, DatagramsFromElsewhereOrUndecodableAreDropped) {
  auto out = open();
  ASSERT_TRUE(out);
  FakeInstance stranger;
  // The stranger knows the session but sends from another port; the fake then sends from the right
  // port with another session, followed by two datagrams that do not decode.
  stranger.send(proto::Close{session_}, output_addr_);
  stranger.send(proto::Beacon{session_, 5000, 0, 0}, output_addr_);
  fake_.send(proto::Close{session_ + 1}, output_addr_);
  fake_.send_bytes(std::vector<std::uint8_t>(3000, 0x51), output_addr_);
  fake_.send_bytes({'Q', 'V', 'B', 'R', 1, 4, 0}, output_addr_);
  settle(300ms);
  // An accepted Close would set the dead flag and an accepted Beacon would put the clock at 5000,
  // so the two checks together cover what was sent.
  EXPECT_FALSE((*out)->dead());
  EXPECT_EQ((*out)->frame_clock(), 0u);
}

}  // namespace
}  // namespace qv::output
