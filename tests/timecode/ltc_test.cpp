/*
 * Checks the LTC word, encoder and decoder against each other and against libltc, so that a
 * mistake shared by our two sides still shows. A simulated clock gives a frame number for each
 * sample, the encoder turns those into levels, and a decoder turns the levels back into frame
 * numbers. Our decoder reports the frame after the one it has read, so its expected results are
 * one higher than the frames sent, while libltc gives the frames themselves. Encoder and decoder
 * keep state between calls, so samples go in order and a new run takes a new object.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "timecode/frame_count.h"
#include "timecode/ltc_decoder.h"
#include "timecode/ltc_encoder.h"
#include "timecode/ltc_frame.h"
#include "timecode/ltc_signal.h"

extern "C" {
#include <ltc.h>
}

namespace qv::timecode {
namespace {

constexpr FrameRate kRates[] = {FrameRate::Fps24, FrameRate::Fps25, FrameRate::Fps2997Df,
                                FrameRate::Fps30};

// Indexes by the enum's integer value, so the names must stay in the enum's order. They end up in
// test names, which is why they hold only letters and digits.
std::string rate_name(FrameRate rate) {
  const char* names[] = {"Fps24", "Fps25", "Fps2997Df", "Fps30"};
  return names[static_cast<int>(rate)];
}

// A clock that started at `first` on sample 0 and runs at the real rate.
std::int64_t clock_frame(FrameRate rate, double sample_rate_hz, std::int64_t first,
                         std::size_t sample) {
  // The cast drops the fraction, so a frame number holds until its whole duration has passed: at
  // 25 fps and 48 kHz sample 1919 gives `first` and sample 1920 gives `first` + 1.
  return first + static_cast<std::int64_t>(static_cast<double>(sample) / sample_rate_hz *
                                           model::real_fps(rate));
}

std::vector<float> render(FrameRate rate, double sample_rate_hz, std::int64_t first,
                          std::size_t samples) {
  LtcEncoder encoder(rate, sample_rate_hz);
  std::vector<float> out(samples);
  for (std::size_t i = 0; i < samples; ++i) {
    out[i] = encoder.next_sample(clock_frame(rate, sample_rate_hz, first, i));
  }
  return out;
}

// Every result of our decoder, fed in blocks shorter than a frame.
std::vector<std::int64_t> decode(FrameRate rate, double sample_rate_hz,
                                 const std::vector<float>& samples) {
  LtcDecoder decoder(rate, sample_rate_hz);
  std::vector<std::int64_t> frames;
  // A push returns at most one frame, so a block must not be able to complete two. The shortest
  // frame used here is 44100 / 30 = 1470 samples, well above 300. As 1920 / 300 is 6.4, frame
  // borders also fall at changing places within the blocks.
  for (std::size_t at = 0; at < samples.size(); at += 300) {
    const std::size_t n = std::min<std::size_t>(300, samples.size() - at);
    if (auto frame = decoder.push(std::span(samples).subspan(at, n))) frames.push_back(*frame);
  }
  return frames;
}

// Allows a late start but no hole, repeat or step back afterwards. `at_least` must be above zero,
// since that first check is what keeps front() from being called on an empty vector.
void expect_consecutive(const std::vector<std::int64_t>& frames, std::int64_t first,
                        std::size_t at_least) {
  ASSERT_GE(frames.size(), at_least);
  EXPECT_GE(frames.front(), first);
  EXPECT_LE(frames.front(), first + 2);  // a decoder may need a frame to lock
  for (std::size_t i = 1; i < frames.size(); ++i) {
    ASSERT_EQ(frames[i], frames[i - 1] + 1) << "result " << i;
  }
}

TEST(LtcWord, CarriesLabelFlagsSyncAndEvenParity) {
  const LtcWord zero_df = ltc_word(FrameRate::Fps2997Df, 0);
  // Pairs of first bit and bit count for the BCD digits, units before tens, in the order frames,
  // seconds, minutes, hours. The gaps between them are not checked here.
  const int fields[][2] = {{0, 4}, {8, 2}, {16, 4}, {24, 3}, {32, 4}, {40, 3}, {48, 4}, {56, 2}};
  for (const auto& f : fields) EXPECT_EQ(zero_df.field(f[0], f[1]), 0u) << f[0];
  EXPECT_TRUE(zero_df.bit(10));
  // The first minute holds 30 * 60 = 1800 frames, numbers 0 to 1799. Frame 1800 would be
  // 00:01:00;00, but drop-frame skips labels 00 and 01 there, so it reads 00:01:00;02.
  const LtcWord minute_df = ltc_word(FrameRate::Fps2997Df, 1800);
  EXPECT_EQ(minute_df.field(32, 4), 1u);  // minutes 01
  EXPECT_EQ(minute_df.field(16, 4), 0u);  // seconds 00
  EXPECT_EQ(minute_df.field(0, 4), 2u);   // frames 02
  EXPECT_FALSE(ltc_word(FrameRate::Fps30, 1800).bit(10));

  for (FrameRate rate : kRates) {
    // At 25 fps the parity bit sits at 59 and at the other rates at 27; the position a rate does
    // not use must stay zero.
    const int parity_bit = rate == FrameRate::Fps25 ? 59 : 27;
    const int unused_bit = rate == FrameRate::Fps25 ? 27 : 59;
    int parity_set = 0;
    for (std::int64_t n = 0; n < 3000; n += 7) {
      const LtcWord w = ltc_word(rate, n);
      ASSERT_EQ((std::popcount(w.low) + std::popcount(w.high)) % 2, 0) << rate_name(rate) << n;
      // Bit 0 of the frame is the highest bit of the word, so the sync word, sent last as bits 64
      // to 79, is found in the lowest 16 bits of `low`.
      ASSERT_EQ(w.low & 0xFFFF, kLtcSyncWord);
      ASSERT_FALSE(w.bit(unused_bit));
      parity_set += w.bit(parity_bit);
    }
    // Guards against a parity bit that is never set. The sync word alone has 13 ones, so a word
    // with no other bits set needs the parity bit to become even.
    EXPECT_GT(parity_set, 0) << rate_name(rate);
  }
}

TEST(LtcEncoder, SilentUntilTheClockRunsThenStartsOnATransition) {
  LtcEncoder encoder(FrameRate::Fps25, 48000.0);
  // 5000 samples are more than two and a half frames, so silence is not just a short delay before
  // the first frame. The first sample that comes with a clock value must already be at full level,
  // with either sign.
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(encoder.next_sample(std::nullopt), 0.0f);
  EXPECT_EQ(std::abs(encoder.next_sample(0)), LtcEncoder::kLevel);
}

TEST(LtcEncoder, StopFinishesTheFrameThenGivesSilence) {
  // 1920 samples per frame at 25 fps and 48 kHz: frames start on multiples.
  constexpr std::size_t kFrame = 1920;
  LtcEncoder encoder(FrameRate::Fps25, 48000.0);
  std::vector<float> out;
  // The clock stops 700 samples into the eleventh frame, number 110. The encoder then has to go on
  // without a clock up to sample 11 * 1920 = 21120 and be silent from there on.
  for (std::size_t i = 0; i < 10 * kFrame + 700; ++i) {
    out.push_back(encoder.next_sample(clock_frame(FrameRate::Fps25, 48000.0, 100, i)));
  }
  for (std::size_t i = out.size(); i < 13 * kFrame; ++i) {
    const float s = encoder.next_sample(std::nullopt);
    if (i < 11 * kFrame) {
      ASSERT_EQ(std::abs(s), LtcEncoder::kLevel) << "sample " << i;
    } else {
      ASSERT_EQ(s, 0.0f) << "sample " << i;
    }
    out.push_back(s);
  }
  // Frame 110 went out whole, but its last bit cell closes only with a
  // following transition, so a decoder can confirm frames up to 109.
  const auto frames = decode(FrameRate::Fps25, 48000.0, out);
  ASSERT_FALSE(frames.empty());
  // The result 110 stands for frame 109 having been read, as results are one past the frame.
  EXPECT_EQ(frames.back(), 110);
}

TEST(LtcEncoder, AbsorbsOneFrameOfDriftAndFollowsJumps) {
  constexpr std::size_t kFrame = 1920;
  LtcEncoder encoder(FrameRate::Fps25, 48000.0);
  std::vector<float> out;
  // Frames 0..4 on time, then the clock runs one frame ahead (absorbed),
  // then jumps to 500. A few samples of a 13th frame close the 12th.
  for (std::size_t i = 0; i < 12 * kFrame + 8; ++i) {
    std::int64_t frame = static_cast<std::int64_t>(i / kFrame);
    // From the sixth frame the clock says 6, 7, 8 while the encoder goes on counting 5, 6, 7.
    // Being one off does not break its sequence; the jump to 500 does, exactly at a frame border.
    // The results are therefore 6, 7, 8 and then 501.
    if (i >= 5 * kFrame) frame += 1;
    if (i >= 8 * kFrame) frame = 500 + static_cast<std::int64_t>(i / kFrame) - 8;
    out.push_back(encoder.next_sample(frame));
  }
  const auto frames = decode(FrameRate::Fps25, 48000.0, out);
  const std::vector<std::int64_t> expected = {1, 2, 3, 4, 5, 6, 7, 8, 501, 502, 503, 504};
  EXPECT_EQ(frames, expected);
}

// A run whose first sample comes `late` samples after its clock started on
// `kStart` (the first device block after a GO): libltc hears the start
// frame first while the clock is at most one frame past it, then every
// frame in turn.
TEST(LtcEncoder, ARunBeginsOnItsStartFrameUnlessTheClockIsMoreThanAFramePastIt) {
  constexpr std::size_t kFrame = 1920;
  constexpr std::int64_t kStart = 3600 * 25;
  struct Case {
    std::size_t late;
    std::int64_t first_heard;
  };
  // `late` decides what the clock shows on the first running sample. 1920 + 100 and 2 * 1920 - 1
  // both give kStart + 1, one frame past, so the run still opens with kStart. 2 * 1920 + 100 gives
  // kStart + 2, which is too far, so the run opens with the clock's own frame.
  for (const auto& [late, first_heard] :
       {Case{0, kStart}, Case{kFrame / 2, kStart}, Case{kFrame + 100, kStart},
        Case{2 * kFrame - 1, kStart}, Case{2 * kFrame + 100, kStart + 2}}) {
    LtcEncoder encoder(FrameRate::Fps25, 48000.0);
    std::vector<float> out(2 * kFrame);
    // Two frames of silence come first, with the start frame already passed in, as a device that
    // is open before the run begins would ask for them.
    for (float& s : out) s = encoder.next_sample(std::nullopt, kStart);
    for (std::size_t i = 0; i < 20 * kFrame; ++i) {
      out.push_back(
          encoder.next_sample(clock_frame(FrameRate::Fps25, 48000.0, kStart, late + i), kStart));
    }
    const std::vector<std::int64_t> heard = testing::libltc_frames(out, kFrame);
    ASSERT_GE(heard.size(), 19u) << "late " << late;
    EXPECT_EQ(heard.front(), first_heard) << "late " << late;
    for (std::size_t i = 1; i < heard.size(); ++i)
      EXPECT_EQ(heard[i], heard[i - 1] + 1) << "late " << late << ", frame " << i;
  }
}

TEST(LtcEncoder, CopyTakenMidFrameContinuesTheSameSignal) {
  LtcEncoder encoder(FrameRate::Fps30, 44100.0);
  // At 30 fps and 44.1 kHz a frame is 1470 samples, so the copy is made 875 samples into the
  // second frame. To match from there it has to carry the level, the place within the bit and the
  // word being sent, not just the frame number.
  for (std::size_t i = 0; i < 2345; ++i)
    encoder.next_sample(clock_frame(FrameRate::Fps30, 44100.0, 0, i));
  LtcEncoder kept = encoder;
  for (std::size_t i = 2345; i < 9000; ++i) {
    const auto frame = clock_frame(FrameRate::Fps30, 44100.0, 0, i);
    ASSERT_EQ(kept.next_sample(frame), encoder.next_sample(frame)) << "sample " << i;
  }
}

struct Stream {
  FrameRate rate;
  double sample_rate_hz;
};

// GoogleTest finds this by argument-dependent lookup and uses it to describe the parameter of a
// failing test.
void PrintTo(const Stream& s, std::ostream* os) {
  *os << model::to_text(s.rate) << " fps at " << s.sample_rate_hz << " Hz";
}

std::vector<Stream> all_streams() {
  std::vector<Stream> streams;
  for (FrameRate rate : kRates) {
    for (double hz : {44100.0, 48000.0}) streams.push_back({rate, hz});
  }
  return streams;
}

// Gives names such as Fps25_48000. GoogleTest needs them unique and made of letters, digits and
// underscores, so the rate goes through int to lose its decimal point.
std::string stream_name(const ::testing::TestParamInfo<Stream>& info) {
  return rate_name(info.param.rate) + "_" +
         std::to_string(static_cast<int>(info.param.sample_rate_hz));
}

class LtcStream : public ::testing::TestWithParam<Stream> {
 protected:
  // Just before 00:01:00, so drop-frame skips labels on the way.
  std::int64_t first() const {
    const FrameRate rate = GetParam().rate;
    return join(rate, 0, 0, 59, model::nominal_fps(rate) - 10);
  }
  static constexpr double kSeconds = 2.0;
};

TEST_P(LtcStream, LibltcReadsOurFramesInOrder) {
  const auto [rate, hz] = GetParam();
  std::vector<float> samples = render(rate, hz, first(), static_cast<std::size_t>(hz * kSeconds));
  // All samples are written in one call before anything is read, so the queue must hold the whole
  // run: 2 seconds at 30 fps are 60 frames, under the 64 asked for.
  LTCDecoder* decoder = ltc_decoder_create(static_cast<int>(hz / model::real_fps(rate)), 64);
  ASSERT_NE(decoder, nullptr);
  ltc_decoder_write_float(decoder, samples.data(), samples.size(), 0);

  LTCFrameExt frame;
  std::vector<std::int64_t> numbers;
  while (ltc_decoder_read(decoder, &frame) > 0) {
    const LTCFrame& f = frame.ltc;
    const std::int64_t n =
        join(rate, f.hours_units + 10 * f.hours_tens, f.mins_units + 10 * f.mins_tens,
             f.secs_units + 10 * f.secs_tens, f.frame_units + 10 * f.frame_tens);
    // Joining the digits to a frame count and splitting that again must give the same digits.
    const TimecodeLabel label = label_of(rate, n);
    // The BCD fields must be the label of a frame count, digit by digit.
    EXPECT_EQ(f.frame_units + 10 * f.frame_tens, label.frames);
    EXPECT_EQ(f.secs_units + 10 * f.secs_tens, label.seconds);
    EXPECT_EQ(f.mins_units + 10 * f.mins_tens, label.minutes);
    EXPECT_EQ(f.dfbit, model::is_drop_frame(rate) ? 1u : 0u);
    EXPECT_EQ(f.sync_word, 0xBFFCu);  // 0011 1111 1111 1101, bit 64 lowest
    EXPECT_EQ(frame.reverse, 0);
    unsigned char bytes[10];
    // An LTC frame is 80 bits, so its 10 bytes hold all of it, and counting ones does not depend
    // on the byte or bit order.
    std::memcpy(bytes, &f, sizeof bytes);
    int ones = 0;
    for (unsigned char b : bytes) ones += std::popcount(b);
    EXPECT_EQ(ones % 2, 0);
    numbers.push_back(n + 1);  // compare like our own decoder's results
  }
  ltc_decoder_free(decoder);
  expect_consecutive(numbers, first() + 1,
                     static_cast<std::size_t>(kSeconds * model::real_fps(rate)) - 2);
}

TEST_P(LtcStream, OurDecoderReadsOurEncoder) {
  const auto [rate, hz] = GetParam();
  const auto samples = render(rate, hz, first(), static_cast<std::size_t>(hz * kSeconds));
  const auto frames = decode(rate, hz, samples);
  // The last frame has no transition after it and stays unconfirmed: 2 seconds at 25 fps are 50
  // frames and 49 results.
  expect_consecutive(frames, first() + 1,
                     static_cast<std::size_t>(kSeconds * model::real_fps(rate)) - 1);
  EXPECT_EQ(frames.front(), first() + 1);  // frame + 1 from the very first frame
}

enum class Variant { float8, pcm16, quiet, inverted };

TEST_P(LtcStream, OurDecoderReadsLibltc) {
  const auto [rate, hz] = GetParam();
  const double fps = model::is_drop_frame(rate) ? 29.97 : model::real_fps(rate);
  const LTC_TV_STANDARD standard = rate == FrameRate::Fps25   ? LTC_TV_625_50
                                   : rate == FrameRate::Fps24 ? LTC_TV_FILM_24
                                                              : LTC_TV_525_60;
  for (Variant variant : {Variant::float8, Variant::pcm16, Variant::quiet, Variant::inverted}) {
    LTCEncoder* encoder = ltc_encoder_create(hz, fps, standard, 0);
    ASSERT_NE(encoder, nullptr);
    if (variant == Variant::quiet) {
      // -26 dB scales the 127 steps of full level to about 6, so peaks are near 0.05. That is
      // still above the 0.0175 that the test of quiet signals expects to be ignored.
      ASSERT_EQ(ltc_encoder_set_volume(encoder, -26.0), 0);
    }
    const TimecodeLabel start = label_of(rate, first());
    SMPTETimecode tc{};
    std::strcpy(tc.timezone, "+0000");
    tc.hours = static_cast<unsigned char>(start.hours);
    tc.mins = static_cast<unsigned char>(start.minutes);
    tc.secs = static_cast<unsigned char>(start.seconds);
    tc.frame = static_cast<unsigned char>(start.frames);
    ltc_encoder_set_timecode(encoder, &tc);

    std::vector<float> samples;
    const int frames = static_cast<int>(kSeconds * model::real_fps(rate));
    for (int i = 0; i < frames; ++i) {
      ltc_encoder_encode_frame(encoder);
      ltcsnd_sample_t* buffer = nullptr;
      const int n = ltc_encoder_get_bufferptr(encoder, &buffer, 1);
      for (int k = 0; k < n; ++k) {
        const int centred = buffer[k] - 128;
        float s = static_cast<float>(centred) / 127.0f;
        if (variant == Variant::pcm16) {
          // Widens the 8-bit sample to 16 bits. The range fits: 127 * 256 = 32512 and -128 * 256 =
          // -32768, so full level reads as about 0.99.
          const auto pcm = static_cast<std::int16_t>(centred * 256);
          s = static_cast<float>(pcm) / 32768.0f;
        }
        samples.push_back(variant == Variant::inverted ? -s : s);
      }
      ltc_encoder_inc_timecode(encoder);
    }
    ltc_encoder_free(encoder);
    SCOPED_TRACE(static_cast<int>(variant));
    expect_consecutive(decode(rate, hz, samples), first() + 1,
                       static_cast<std::size_t>(frames) - 2);
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, LtcStream, ::testing::ValuesIn(all_streams()), stream_name);

// The input dates each frame by where it begins in the pushed samples, so
// the offset must hold across blocks that split frames anywhere.
TEST(LtcDecoder, SaysWhereInThePushedSamplesTheFrameBegins) {
  constexpr std::int64_t kFirst = 100;
  const auto samples = render(FrameRate::Fps25, 48000.0, kFirst, 1920 * 10);
  LtcDecoder decoder(FrameRate::Fps25, 48000.0);
  std::size_t seen = 0;
  for (std::size_t at = 0; at < samples.size(); at += 700) {
    const std::size_t n = std::min<std::size_t>(700, samples.size() - at);
    if (auto frame = decoder.push(std::span(samples).subspan(at, n))) {
      // The block's start plus the offset must be where the reported frame begins, which is also
      // the end of the frame just read. Result 101 belongs to sample 1920, which lies in the block
      // starting at 1400, so the offset there is 520.
      EXPECT_EQ(at + decoder.frame_offset(), static_cast<std::size_t>(*frame - kFirst) * 1920)
          << "frame " << *frame;
      ++seen;
    }
  }
  // Ten frames are rendered and the last is never closed, so nine results are possible. The count
  // also makes sure that the check inside the loop ran.
  EXPECT_GE(seen, 8u);
}

TEST(LtcDecoder, IgnoresOutOfRangeFieldsAndQuietOrBrokenSignals) {
  // Hand-made frames through our encoder's bit coding: write the word of a
  // valid frame but with a field forced out of range.
  const auto word_samples = [](const LtcWord& word) {
    std::vector<float> out;
    float level = 0.25f;
    // Biphase mark coding: the level flips at the start of each bit, and a one flips it again
    // halfway. With 24 samples a bit, a word is 80 * 24 = 1920 samples, one frame at 25 fps and 48
    // kHz.
    for (int bit = 0; bit < kLtcFrameBits; ++bit) {
      level = -level;
      for (int i = 0; i < 12; ++i) out.push_back(level);  // 12 samples a half bit
      if (word.bit(bit)) level = -level;
      for (int i = 0; i < 12; ++i) out.push_back(level);
    }
    return out;
  };
  // Overwrites `count` bits from bit `first`, lowest value bit first, by flipping those that
  // differ. Bit k lives at position 79 - k, so bits 0 to 15 are in `high` and the rest in `low`.
  // Other bits, parity included, stay as they were.
  auto with_field = [](LtcWord w, int first, int count, std::uint32_t value) {
    for (int i = 0; i < count; ++i) {
      const int k = first + i;
      const bool want = (value >> i) & 1;
      if (w.bit(k) != want) {
        const int v = kLtcFrameBits - 1 - k;
        if (v >= 64) {
          w.high = static_cast<std::uint16_t>(w.high ^ (1u << (v - 64)));
        } else {
          w.low ^= std::uint64_t{1} << v;
        }
      }
    }
    return w;
  };
  // Frame 1234 is 00:00:49:09. Each bad case sets units and tens together, such as 5 and 2 for
  // frames 25.
  const LtcWord valid = ltc_word(FrameRate::Fps25, 1234);
  const struct {
    const char* name;
    LtcWord word;
    std::optional<std::int64_t> result;
  } cases[] = {
      {"valid", valid, 1235},
      {"frames 25", with_field(with_field(valid, 0, 4, 5), 8, 2, 2), std::nullopt},
      {"hours 24", with_field(with_field(valid, 48, 4, 4), 56, 2, 2), std::nullopt},
      {"minutes 60", with_field(with_field(valid, 32, 4, 0), 40, 3, 6), std::nullopt},
  };
  for (const auto& c : cases) {
    LtcDecoder decoder(FrameRate::Fps25, 48000.0);
    std::vector<float> samples = word_samples(ltc_word(FrameRate::Fps25, 1233));
    const auto second = word_samples(c.word);
    samples.insert(samples.end(), second.begin(), second.end());
    samples.push_back(samples.back() > 0 ? -0.25f : 0.25f);  // closes the last bit
    EXPECT_EQ(decoder.push(std::span(samples).subspan(1920)), c.result) << c.name;
  }

  LtcDecoder quiet(FrameRate::Fps25, 48000.0);
  auto samples = render(FrameRate::Fps25, 48000.0, 0, 48000);
  for (float& s : samples) s *= 0.07f;  // peaks of 0.0175, under the threshold
  EXPECT_EQ(quiet.push(samples), std::nullopt);

  // A gap longer than 5 half bits in the middle of a frame drops that frame,
  // and so does joining a stream mid-frame: the partial frames would read
  // with zeros for their missing digits (here 01:02:03:00 instead of :05).
  const std::int64_t first = join(FrameRate::Fps25, 1, 2, 3, 4);
  auto broken = render(FrameRate::Fps25, 48000.0, first, 1920 * 4 + 8);
  const float held = broken[1920 + 900];
  // A half bit is 12 samples, so 5 of them are 60 and a level held for 70 is too long. It hits the
  // second of the four frames, so the result first + 2 is the one missing.
  for (std::size_t i = 1920 + 900; i < 1920 + 900 + 70; ++i) broken[i] = held;
  EXPECT_EQ(decode(FrameRate::Fps25, 48000.0, broken),
            (std::vector<std::int64_t>{first + 1, first + 3, first + 4}));
  // Starts 1000 samples into the second frame, after the held stretch. The rest of that frame has
  // to be dropped, so the third frame gives the first result.
  const std::vector<float> late(broken.begin() + 1920 + 1000, broken.end());
  EXPECT_EQ(decode(FrameRate::Fps25, 48000.0, late),
            (std::vector<std::int64_t>{first + 3, first + 4}));
}

}  // namespace
}  // namespace qv::timecode
