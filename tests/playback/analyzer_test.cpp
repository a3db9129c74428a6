// The EQ window's analyser: its band layout, its path text, and its levels
// against numpy (tests/playback/analyzer_reference.py).
#include "playback/analyzer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace qv::playback {
namespace {

// Used to synthesise the test sines in double precision.
constexpr double kAnalyzerPi = 3.14159265358979323846;

TEST(Analyzer, SilenceDrawsTheFlatAreaOnTheBottomEdge) {
  auto ring = mixer::SpscRing::create(16384);
  Analyzer analyzer(48000.0f);
  const std::string d = analyzer.tick(*ring);
  // rfind with position 0 is a prefix test: it can match nowhere but at the start.
  EXPECT_EQ(d.rfind("M0 1000L0 1000L10.526317 1000L21.052633 1000L31.578947 1000", 0), 0u)
      << d.substr(0, 80);
  EXPECT_TRUE(d.ends_with("L989.4737 1000L1000 1000L1000 1000Z")) << d;
  // One L for each of the 96 bands and one more for the closing corner at the bottom right. The
  // points are 1000 / 95 = 10.526 apart, so the last band sits at 1000.
  EXPECT_EQ(std::count(d.begin(), d.end(), 'L'), 97);
  EXPECT_EQ(d, rta_path(analyzer.levels()));
  for (const float level : analyzer.levels()) EXPECT_EQ(level, -90.0f);
}

// Height is linear in decibels, with 0 dB at y 0 and -90 dB at y 1000: -6 gives 6 / 90 * 1000 =
// 66.67 and -45 gives 500.
TEST(Analyzer, PathTextOfShownLevels) {
  std::array<float, kAnalyzerBands> levels;
  levels.fill(-90.0f);
  levels[1] = -6.0f;
  levels[2] = 0.0f;
  levels[3] = -45.0f;
  const std::string d = rta_path(levels);
  EXPECT_EQ(d.rfind("M0 1000L0 1000L10.526317 66.666664L21.052633 0L31.578947 500L", 0), 0u)
      << d.substr(0, 80);
}

TEST(Analyzer, BandBinsAt48kAndAtALowRate) {
  const auto bins = band_bins(48000.0f);
  // With 4096 samples at 48 kHz a bin is 11.72 Hz wide, wider than the lowest bands, so
  // neighbouring bands share bin 1. Bin 0, the constant part, is left out. Both ends are
  // inclusive; band 95 runs from about 19277 to 19992 Hz.
  EXPECT_EQ(bins[0].first, 1u);
  EXPECT_EQ(bins[0].last, 1u);
  EXPECT_EQ(bins[1].first, 1u);
  EXPECT_EQ(bins[1].last, 1u);
  EXPECT_EQ(bins[2].first, 1u);
  EXPECT_EQ(bins[2].last, 2u);
  EXPECT_EQ(bins[95].first, 1645u);
  EXPECT_EQ(bins[95].last, 1706u);
  for (const BandBins& b : bins) EXPECT_TRUE(b.valid);

  // At 8 kHz the bins end at 4 kHz: the bands above stay at the floor even
  // under a full-scale signal that reaches every bin.
  const auto low = band_bins(8000.0f);
  EXPECT_FALSE(low[95].valid);
  EXPECT_TRUE(low[0].valid);
  auto ring = mixer::SpscRing::create(16384);
  Analyzer analyzer(8000.0f);
  // A single non-zero sample has the same energy at every frequency, so no bin is silent by
  // chance.
  std::vector<float> impulse(4096, 0.0f);
  impulse[2048] = 1.0f;
  for (int t = 0; t < 3; ++t) {
    ring->write(impulse);
    analyzer.tick(*ring);
  }
  for (std::size_t j = 0; j < kAnalyzerBands; ++j) {
    if (!low[j].valid) {
      EXPECT_EQ(analyzer.levels()[j], -90.0f) << j;
    }
  }
  // Shows that the impulse was analysed at all; otherwise the loop above would also pass for an
  // analyser that did nothing.
  EXPECT_GT(analyzer.levels()[0], -89.0f);
}

TEST(Analyzer, ConsumesEverySampleAndAnalysesTheNewest4096) {
  auto ring = mixer::SpscRing::create(16384);
  Analyzer analyzer(48000.0f);
  // 10000 samples: a loud 1 kHz sine first, then 4096 of silence. Only the
  // silence is analysed.
  std::vector<float> samples(10000, 0.0f);
  for (std::size_t i = 0; i < 10000 - 4096; ++i)
    samples[i] = std::sin(2.0 * kAnalyzerPi * 1000.0 * i / 48000.0);
  ring->write(samples);
  analyzer.tick(*ring);
  // All 10000 samples are taken from the ring, not just the 4096 that are analysed, so no backlog
  // builds up between ticks.
  EXPECT_EQ(ring->readable(), 0u);
  EXPECT_EQ(ring->read_position(), 10000u);
  for (const float level : analyzer.levels()) EXPECT_EQ(level, -90.0f);
}

TEST(Analyzer, AZeroOrBrokenRateAssumes48k) {
  // NaN is false in every ordered comparison, so a plain "rate <= 0" test would let it through;
  // hence its own case.
  for (const float rate : {0.0f, -1.0f, std::nanf("")})
    EXPECT_EQ(Analyzer(rate).rate_hz(), 48000.0f);
}

// --- against numpy ------------------------------------------------------------

std::string level_hex(float v) {
  // Hexadecimal floating point writes the value exactly, so the comparison in Python is free of
  // decimal rounding.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%a", static_cast<double>(v));
  return buf;
}

// For each rate, every tick's input, levels and path text go into one JSON record, which the
// Python script reads on its standard input and answers with the worst level difference and
// whether the texts agree.
TEST(Analyzer, LevelsAndPathsMatchNumpy) {
  for (const float rate : {48000.0f, 44100.0f, 96000.0f}) {
    auto ring = mixer::SpscRing::create(16384);
    Analyzer analyzer(rate);
    nlohmann::json record{{"rate", rate}, {"ticks", nlohmann::json::array()}};
    std::uint32_t noise = 12345;
    // Runs on across ticks, so the sines continue without a jump in phase where one block meets
    // the next.
    std::size_t t0 = 0;
    // Ticks of 1600 samples (33 ms), one of 9000 (more than the window), two
    // empty ones, then more signal: a −20 dBFS 1 kHz sine, a quieter 6 kHz
    // one and a little noise.
    for (const std::size_t count : {1600u, 1600u, 9000u, 0u, 0u, 1600u, 3000u, 100u}) {
      std::vector<float> samples(count);
      for (std::size_t i = 0; i < count; ++i, ++t0) {
        // Unsigned arithmetic wraps at 32 bits, and the seed is fixed, so each run gets the same
        // noise.
        noise = noise * 1664525u + 1013904223u;
        // The upper 24 bits divided by 2^24 lie from 0 up to 1; shifted and scaled, the noise
        // stays within 0.0005 of zero.
        const double n = (static_cast<double>(noise >> 8) / 16777216.0 - 0.5) * 1e-3;
        samples[i] =
            static_cast<float>(0.1 * std::sin(2.0 * kAnalyzerPi * 1000.0 * t0 / rate) +
                               0.01 * std::sin(2.0 * kAnalyzerPi * 6000.0 * t0 / rate) + n);
      }
      ring->write(samples);
      const std::string d = analyzer.tick(*ring);
      nlohmann::json levels = nlohmann::json::array();
      for (const float l : analyzer.levels()) levels.push_back(level_hex(l));
      record["ticks"].push_back({{"samples", samples}, {"levels", levels}, {"path", d}});
    }
    // The process id keeps test processes running at the same time out of each other's directory.
    const auto dir =
        std::filesystem::temp_directory_path() / ("qv_analyzer_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before Python opens it.
    std::ofstream(dir / "record.json") << record.dump();
    const std::string script = std::string(QV_SOURCE_DIR) + "/tests/playback/analyzer_reference.py";
    std::string out;
    if (FILE* pipe =
            ::popen(("/usr/bin/python3 '" + script + "' < '" + (dir / "record.json").string() + "'")
                        .c_str(),
                    "r")) {
      char buf[1024];
      std::size_t n = 0;
      while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
      ::pclose(pipe);
    }
    std::filesystem::remove_all(dir);
    // With exceptions off, empty or broken output parses to a discarded value, which is no object,
    // so the next line reports it along with the raw text.
    const auto answer = nlohmann::json::parse(out, nullptr, false);
    ASSERT_TRUE(answer.is_object()) << "no answer from the reference: " << out;
    EXPECT_LT(answer["worst_db"].get<double>(), 1e-3) << "rate " << rate;
    EXPECT_TRUE(answer["texts_equal"].get<bool>()) << "rate " << rate;
    // The sine's band leads.
    const auto levels = analyzer.levels();
    const auto top = std::max_element(levels.begin(), levels.end()) - levels.begin();
    // The same index is expected at all three rates, because bands are laid out by frequency while
    // the bins under them change.
    EXPECT_EQ(top, 54) << "rate " << rate;
  }
}

}  // namespace
}  // namespace qv::playback
