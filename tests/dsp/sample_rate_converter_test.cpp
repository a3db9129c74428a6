/*
 * Checks the sample rate converter for errors, streaming and sound quality. Samplerate::create
 * either returns a converter or an error; process takes interleaved blocks, and process_last takes
 * the final one, which may be empty, and flushes what the filter still holds. Small helpers make
 * sines and measure level and frequency in the test itself. The stricter quality checks write raw
 * float files, convert the same input with sox, and let a Python script do the measuring.
 */
#include "dsp/sample_rate_converter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <numbers>
#include <string>
#include <vector>

#include "dsp/audio_fixtures.h"

namespace qv::dsp {
namespace {

// Turns a converter's span into a vector, which can be kept apart from the converter and compared
// with ==; std::span has no such operator.
std::vector<float> owned(std::span<const float> samples) {
  return {samples.begin(), samples.end()};
}

std::vector<float> sine(double frequency_hz, double rate_hz, std::size_t frames, int channels,
                        double amplitude) {
  // Frames are interleaved and every channel gets the same value, starting at phase zero.
  std::vector<float> out(frames * static_cast<std::size_t>(channels));
  for (std::size_t i = 0; i < frames; ++i) {
    const double v = amplitude * std::sin(2.0 * std::numbers::pi * frequency_hz * i / rate_hz);
    for (int c = 0; c < channels; ++c) out[i * channels + c] = static_cast<float>(v);
  }
  return out;
}

// The range is in samples, not frames, and excludes its end. It must not be empty, as the sum is
// divided by its length.
double rms(const std::vector<float>& samples, std::size_t from, std::size_t to) {
  double sum = 0.0;
  for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(samples[i]) * samples[i];
  return std::sqrt(sum / static_cast<double>(to - from));
}

// Frequency from upward zero crossings, interpolated between samples.
double frequency_hz(const std::vector<float>& mono, double rate_hz, std::size_t from,
                    std::size_t to) {
  // Minus one stands for no crossing found yet; real positions are never negative.
  double first = -1.0;
  double last = -1.0;
  int crossings = 0;
  for (std::size_t i = from + 1; i < to; ++i) {
    if (mono[i - 1] < 0.0f && mono[i] >= 0.0f) {
      // Draws a straight line between the two samples. With -0.25 at index 10 and 0.75 at index 11
      // the crossing lies at 10 + 0.25 = 10.25.
      const double at = static_cast<double>(i - 1) + mono[i - 1] / (mono[i - 1] - mono[i]);
      if (first < 0.0) {
        // The first crossing only opens the span and is not counted, so the counter holds whole
        // periods between first and last.
        first = at;
      } else {
        ++crossings;
      }
      last = at;
    }
  }
  // Needs at least two crossings in the range; with fewer, the divisor is zero.
  return crossings * rate_hz / (last - first);
}

TEST(Samplerate, RatiosOutsideTheLibraryRangeFailWithErrorSix) {
  // 100 to 48000 is a ratio of 480 and the reverse is 1/480, both beyond the factor of 256. A
  // source rate of zero has no ratio at all and must be caught the same way.
  const std::pair<std::uint32_t, std::uint32_t> bad[] = {{100, 48000}, {0, 48000}, {48000, 100}};
  for (const auto& [from, to] : bad) {
    const auto converter = Samplerate::create(ConverterType::sinc_best, from, to, 2);
    ASSERT_FALSE(converter.has_value()) << from << " -> " << to;
    EXPECT_EQ(static_cast<int>(converter.error()), 6);
  }
  EXPECT_EQ(user_text(SamplerateError::ratio_out_of_range),
            "SRC ratio outside [1/256, 256] range.");
  // The ends of the range are allowed.
  EXPECT_TRUE(Samplerate::create(ConverterType::sinc_best, 256, 65536, 1).has_value());
  // 65536 / 256 is exactly 256, so these two calls sit on the upper and the lower limit.
  EXPECT_TRUE(Samplerate::create(ConverterType::sinc_best, 65536, 256, 1).has_value());
}

TEST(Samplerate, LibraryErrorsKeepTheirNumberAndText) {
  const auto no_channels = Samplerate::create(ConverterType::sinc_best, 44100, 48000, 0);
  ASSERT_FALSE(no_channels.has_value());
  EXPECT_EQ(static_cast<int>(no_channels.error()), 11);
  EXPECT_EQ(user_text(no_channels.error()), "Channel count must be >= 1.");
  // The cast makes a converter type that the library does not have, to see its own error number
  // come through.
  const auto bad_type = Samplerate::create(static_cast<ConverterType>(9), 44100, 48000, 2);
  ASSERT_FALSE(bad_type.has_value());
  EXPECT_EQ(static_cast<int>(bad_type.error()), 10);
  EXPECT_EQ(user_text(SamplerateError::unknown), "Unkown error.");
}

TEST(Samplerate, A441To48kSineKeepsItsFrequencyAndLevel) {
  constexpr std::size_t kFrames = 44100 * 2;
  const auto input = sine(1000.0, 44100.0, kFrames, 1, 0.5);
  auto converter = Samplerate::create(ConverterType::sinc_best, 44100, 48000, 1);
  ASSERT_TRUE(converter.has_value());
  const auto converted = converter->process_last(input);
  ASSERT_TRUE(converted.has_value());
  const auto output = owned(*converted);
  // Away from the filter's start and end.
  const double level_db = 20.0 * std::log10(rms(output, 4800, 91200) / rms(input, 4410, 83790));
  // Both windows run from 0.1 s to 1.9 s: 4800 to 91200 at 48 kHz and 4410 to 83790 at 44.1 kHz.
  // The same stretch of the sine is thus compared on both sides.
  EXPECT_NEAR(level_db, 0.0, 0.01);
  EXPECT_NEAR(frequency_hz(output, 48000.0, 4800, 91200), 1000.0, 0.01);
}

class SamplerateChunks : public ::testing::TestWithParam<std::size_t> {};

TEST_P(SamplerateChunks, ChunkedConversionEqualsWholeConversion) {
  constexpr int kChannels = 2;
  constexpr std::size_t kFrames = 30000;
  const auto input = sine(440.0, 44100.0, kFrames, kChannels, 0.8);
  auto whole_converter = Samplerate::create(ConverterType::sinc_best, 44100, 48000, kChannels);
  ASSERT_TRUE(whole_converter.has_value());
  const auto whole_span = whole_converter->process_last(input);
  ASSERT_TRUE(whole_span.has_value());
  const auto whole = owned(*whole_span);

  auto converter = Samplerate::create(ConverterType::sinc_best, 44100, 48000, kChannels);
  ASSERT_TRUE(converter.has_value());
  // Samples per block, so that a block is made of whole stereo frames.
  const std::size_t chunk = GetParam() * kChannels;
  std::vector<float> joined;
  std::size_t at = 0;
  // The strict comparison stops while something is left, so the rest holds between one frame and a
  // full block.
  for (; at + chunk < input.size(); at += chunk) {
    const auto part = converter->process(std::span(input).subspan(at, chunk));
    ASSERT_TRUE(part.has_value());
    // Copied out before the next call, so nothing depends on how long the returned span stays
    // valid.
    joined.insert(joined.end(), part->begin(), part->end());
  }
  // The last block may be empty: the stream ended on a block boundary.
  const auto rest = std::span(input).subspan(at);
  // The two ways to end a stream. For 1024 and 4096 the rest goes through process and the flush
  // gets an empty span; for 1 and 511 the rest is handed over together with the flush.
  if (GetParam() % 2 == 0) {
    const auto part = converter->process(rest);
    ASSERT_TRUE(part.has_value());
    joined.insert(joined.end(), part->begin(), part->end());
  }
  const auto last = converter->process_last(GetParam() % 2 == 0 ? std::span<const float>() : rest);
  ASSERT_TRUE(last.has_value());
  joined.insert(joined.end(), last->begin(), last->end());

  // Asserted first, since the loop indexes both vectors by one length.
  ASSERT_EQ(joined.size(), whole.size());
  for (std::size_t i = 0; i < joined.size(); ++i) {
    ASSERT_NEAR(joined[i], whole[i], 1e-6) << "sample " << i;
  }
  // Output length follows the ratio, and the flushed tail carries the end of
  // the signal rather than silence.
  const double expected_frames = kFrames * 48000.0 / 44100.0;
  // 30000 frames become about 32653, and two frames either way are accepted.
  EXPECT_NEAR(static_cast<double>(joined.size()) / kChannels, expected_frames, 2.0);
  // The last 200 samples are 100 frames, most of one 440 Hz period. A sine of amplitude 0.8 has an
  // RMS near 0.57, so 0.3 leaves room for the phase but not for a silent tail.
  EXPECT_GT(rms(joined, joined.size() - 200, joined.size()), 0.3);
}

INSTANTIATE_TEST_SUITE_P(BlockFrames, SamplerateChunks, ::testing::Values(1, 511, 1024, 4096));

TEST(Samplerate, ProcessLastOnAnEmptyConverterReturnsNothing) {
  auto converter = Samplerate::create(ConverterType::sinc_best, 48000, 44100, 2);
  ASSERT_TRUE(converter.has_value());
  // Nothing was fed in, so the flush has to give an empty result and not a tail of silence or an
  // error.
  const auto out = converter->process_last({});
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(out->empty());
}

TEST(Samplerate, ATrailingIncompleteFrameIsNotConverted) {
  const auto frames = sine(440.0, 44100.0, 1000, 2, 0.5);
  auto with_extra = frames;
  // 2001 samples are 1000 stereo frames and one left sample without its partner.
  with_extra.push_back(0.9f);
  auto a = Samplerate::create(ConverterType::sinc_best, 44100, 48000, 2);
  auto b = Samplerate::create(ConverterType::sinc_best, 44100, 48000, 2);
  ASSERT_TRUE(a.has_value() && b.has_value());
  const auto from_frames = a->process_last(frames);
  const auto from_extra = b->process_last(with_extra);
  ASSERT_TRUE(from_frames.has_value() && from_extra.has_value());
  // Exact equality shows that the odd sample has no influence, not even on the flushed tail.
  EXPECT_EQ(owned(*from_frames), owned(*from_extra));
}

// Quality against a converter nobody here wrote: sox's very-high-quality
// `rate -v`, measured with numpy/scipy (tests/dsp/resample_quality.py).

void write_raw(const std::filesystem::path& path, const std::vector<float>& samples) {
  std::ofstream out(path, std::ios::binary);
  // Bare 32-bit floats in the machine's byte order, with no header. Whoever reads the file has to
  // be told rate, format and channel count.
  out.write(reinterpret_cast<const char*>(samples.data()),
            static_cast<std::streamsize>(samples.size() * sizeof(float)));
}

nlohmann::json measure(const std::string& arguments) {
  const std::string script = std::string(QV_SOURCE_DIR) + "/tests/dsp/resample_quality.py";
  const std::string out =
      testing::capture("/usr/bin/python3 " + testing::shell_quote(script) + " " + arguments);
  // Parsing without exceptions gives a discarded value for bad or empty output. That is not an
  // object, so the callers assert is_object before they read a number.
  return nlohmann::json::parse(out, nullptr, false);
}

// The feeder's way: 4096-frame blocks, then the flush.
std::vector<float> convert_in_blocks(std::uint32_t from, std::uint32_t to,
                                     const std::vector<float>& input) {
  auto converter = Samplerate::create(ConverterType::sinc_best, from, to, 1);
  // A failure here or in a later step returns an empty vector, with no error of its own.
  if (!converter) return {};
  std::vector<float> out;
  constexpr std::size_t kBlock = 4096;
  for (std::size_t at = 0; at < input.size(); at += kBlock) {
    // The last block may be short: 96000 frames are 23 blocks of 4096 and one of 1792.
    const auto part =
        converter->process(std::span(input).subspan(at, std::min(kBlock, input.size() - at)));
    if (!part) return {};
    out.insert(out.end(), part->begin(), part->end());
  }
  // The blocks have taken the whole input, so this call only fetches the tail still held in the
  // filter.
  const auto last = converter->process_last({});
  if (!last) return {};
  out.insert(out.end(), last->begin(), last->end());
  return out;
}

class SamplerateAgainstSox
    : public ::testing::TestWithParam<std::pair<std::uint32_t, std::uint32_t>> {
 protected:
  // Converts `input` with ours and with `sox rate -v`; both written as raw files.
  void convert_both(const std::vector<float>& input) {
    const auto [from, to] = GetParam();
    write_raw(in_, input);
    write_raw(ours_, convert_in_blocks(from, to, input));
    // Raw files carry no header, so the description is given for the input and again for the
    // output. It has to match what write_raw stores. The output rate comes from the rate effect.
    const std::string raw = "-t raw -e floating-point -b 32 -c 1 ";
    // ASSERT_TRUE can only stand in a function returning void, so the results reach the tests as
    // files.
    ASSERT_TRUE(testing::run("sox -D -V1 " + raw + "-r " + std::to_string(from) + " " +
                             testing::shell_quote(in_) + " " + raw + testing::shell_quote(sox_) +
                             " rate -v " + std::to_string(to)));
  }

  // Must stay the first member: the paths below are built from it, and members are initialized in
  // the order of their declaration.
  testing::TempDir dir_;
  std::filesystem::path in_ = dir_ / "in.f32";
  std::filesystem::path ours_ = dir_ / "ours.f32";
  std::filesystem::path sox_ = dir_ / "sox.f32";
};

TEST_P(SamplerateAgainstSox, AOneKilohertzSineAgreesWithSoxWithin100Db) {
  const auto from = GetParam().first;
  // Twice the rate in frames makes two seconds at either rate.
  convert_both(sine(1000.0, from, from * 2, 1, 0.5));
  const auto result =
      measure("compare " + testing::shell_quote(ours_) + " " + testing::shell_quote(sox_));
  ASSERT_TRUE(result.is_object()) << result;
  // This bounds the difference between the two output files, so it covers errors that a comparison
  // of levels would not show.
  EXPECT_LT(result["difference_db"].get<double>(), -100.0) << result;
}

TEST_P(SamplerateAgainstSox, ATwentyKilohertzSineKeepsItsLevelWithinATenthOfADecibel) {
  const auto from = GetParam().first;
  // 20 kHz is close to the 22050 Hz limit of the 44.1 kHz side, where a filter that falls off too
  // early would already lose level.
  convert_both(sine(20000.0, from, from * 2, 1, 0.5));
  const auto ours =
      measure("level " + testing::shell_quote(in_) + " " + testing::shell_quote(ours_));
  ASSERT_TRUE(ours.is_object()) << ours;
  // Compares our output with the input and does not use the sox file.
  EXPECT_NEAR(ours["level_db"].get<double>(), 0.0, 0.1) << ours;
}

INSTANTIATE_TEST_SUITE_P(Rates, SamplerateAgainstSox,
                         ::testing::Values(std::pair<std::uint32_t, std::uint32_t>{44100, 48000},
                                           std::pair<std::uint32_t, std::uint32_t>{48000, 44100}),
                         [](const auto& info) {
                           // Two integers and an underscore, so the name is valid for GoogleTest
                           // and different for the two directions.
                           return std::to_string(info.param.first) + "_to_" +
                                  std::to_string(info.param.second);
                         });

TEST(Samplerate, A23KilohertzToneConvertedTo441LeavesNoAliasAbove100DbDown) {
  testing::TempDir dir;
  // Full scale, so the alias is measured against the loudest possible tone.
  write_raw(dir / "out.f32", convert_in_blocks(48000, 44100, sine(23000.0, 48000, 96000, 1, 1.0)));
  // 23 kHz lies above the new Nyquist frequency and would fold to 21.1 kHz.
  const auto alias = measure("tone " + testing::shell_quote(dir / "out.f32") + " 44100 21100");
  // 44100 - 23000 = 21100, which is the frequency passed to the script above. Converted cleanly,
  // this input leaves almost nothing there.
  ASSERT_TRUE(alias.is_object()) << alias;
  EXPECT_LT(alias["tone_db"].get<double>(), -100.0) << alias;
}

}  // namespace
}  // namespace qv::dsp
