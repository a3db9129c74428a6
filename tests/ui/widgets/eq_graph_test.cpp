// The EQ editor's geometry, curve text and band limits; the curves are
// checked against scipy's sosfreqz (tests/dsp/eq_reference.py --curves).
#include "ui/widgets/eq_graph.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "ui/widgets/eq_band_limits.h"

namespace qv::ui::widgets {
namespace {

using model::Band;
using model::BandKind;
using model::CutType;

// Non-finite inputs for the tests below. NaN compares unequal to itself and slips through plain
// min/max style checks, so functions that take a number from outside are tried with it as well as
// with infinity.
constexpr float kEqNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kEqInf = std::numeric_limits<float>::infinity();

// On a 1000 by 300 graph, x runs logarithmically from 20 Hz to 20 kHz, so the middle is 20 *
// sqrt(1000) = 632.456 Hz rather than the arithmetic mean. Gain runs linearly from +18 dB at y 0
// to -18 dB at y 300, so y 75 gives 18 - 36 * 75 / 300 = 9 dB. Positions and gains outside the
// graph stop at its edges.
TEST(EqGraph, PositionsMapLogFrequencyAndClampedGain) {
  const EqGraph g{1000.0f, 300.0f};
  EXPECT_NEAR(g.freq_of_x(500.0f), 632.456f, 0.01f);
  EXPECT_FLOAT_EQ(g.freq_of_x(-50.0f), 20.0f);
  EXPECT_FLOAT_EQ(g.freq_of_x(5000.0f), 20000.0f);
  EXPECT_NEAR(g.x_of_freq(20000.0f), 1000.0f, 1e-3f);
  EXPECT_FLOAT_EQ(g.x_of_freq(20.0f), 0.0f);
  EXPECT_FLOAT_EQ(g.gain_of_y(75.0f), 9.0f);
  EXPECT_FLOAT_EQ(g.gain_of_y(-500.0f), 18.0f);
  EXPECT_FLOAT_EQ(g.gain_of_y(900.0f), -18.0f);
  EXPECT_FLOAT_EQ(g.y_of_gain(0.0f), 150.0f);
  EXPECT_FLOAT_EQ(g.y_of_gain(18.0f), 0.0f);
  EXPECT_FLOAT_EQ(g.y_of_gain(24.0f), 0.0f);
  EXPECT_FLOAT_EQ(g.y_of_gain(-30.0f), 300.0f);
  // Unmeasured or broken numbers still land somewhere finite.
  const EqGraph empty{0.0f, 0.0f};
  // With zero width and height the position cannot be divided by the size; the expected answers
  // are the left end of the frequency axis and 0 dB.
  EXPECT_FLOAT_EQ(empty.freq_of_x(0.0f), 20.0f);
  EXPECT_FLOAT_EQ(empty.gain_of_y(0.0f), 0.0f);
  // A NaN gain is drawn on the 0 dB line, while an infinite frequency below goes to the right edge
  // like any other value that is too high.
  EXPECT_FLOAT_EQ(g.y_of_gain(kEqNan), 150.0f);
  EXPECT_TRUE(std::isfinite(g.x_of_freq(kEqNan)));
  EXPECT_FLOAT_EQ(g.x_of_freq(kEqInf), 1000.0f);
}

TEST(EqGraph, OneDecimalRoundsExactHalvesAwayFromZero) {
  const struct {
    float value;
    const char* text;
  } cases[] = {{6.25f, "6.3"},  {-6.25f, "-6.3"}, {12.5f, "12.5"},   {149.95f, "149.9"},
               {0.05f, "0.1"},  {0.0f, "0.0"},    {-0.04f, "0.0"},   {999.96f, "1000.0"},
               {kEqNan, "0.0"}, {kEqInf, "0.0"},  {3.14159f, "3.1"}, {0.25f, "0.3"}};
  for (const auto& c : cases) {
    std::string out;
    append_one_decimal(out, c.value);
    EXPECT_EQ(out, c.text) << c.value;
  }
}

// 160 segments across 1000 units are 6.25 apart, so x reads 0.0, 6.3, 12.5, 18.8 after rounding;
// each point is rounded from its own position, and the error does not add up along the path.
TEST(EqGraph, CurvePathWrites161PointsWithOneDecimal) {
  const std::string d = curve_path([](float) { return 0.0f; }, 1000.0f, 300.0f);
  // rfind with position 0 can only match at the start, so this is a prefix check.
  EXPECT_EQ(d.rfind("M0.0 150.0L6.3 150.0L12.5 150.0L18.8 150.0", 0), 0u) << d.substr(0, 60);
  EXPECT_TRUE(d.ends_with("L993.8 150.0L1000.0 150.0")) << d;
  EXPECT_EQ(std::count(d.begin(), d.end(), 'M'), 1);
  EXPECT_EQ(std::count(d.begin(), d.end(), 'L'), 160);
  // The response is asked at the points' frequencies, and its gain drawn.
  std::vector<float> asked;
  const std::string up = curve_path(
      [&](float f) {
        asked.push_back(f);
        return 9.0f;
      },
      1000.0f, 300.0f);
  ASSERT_EQ(asked.size(), 161u);
  EXPECT_FLOAT_EQ(asked.front(), 20.0f);
  // Point 80 of 0 to 160 is the middle of the width, hence the same 632.456 Hz that freq_of_x
  // gives for x 500.
  EXPECT_NEAR(asked[80], 632.456f, 0.01f);
  EXPECT_NEAR(asked.back(), 20000.0f, 0.01f);
  EXPECT_EQ(up.rfind("M0.0 75.0L6.3 75.0", 0), 0u);
  // Nothing measured yet, or a response gone wrong: no "nan" in the text.
  const std::string none = curve_path([](float) { return kEqNan; }, 0.0f, 0.0f);
  EXPECT_EQ(none.find("nan"), std::string::npos);
  // With no size every point falls on the origin, but the path keeps its normal form.
  EXPECT_EQ(none.rfind("M0.0 0.0L0.0 0.0", 0), 0u);
}

// --- response against scipy ---------------------------------------------

std::string run_reference(const std::string& command, const std::string& input) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("qv_eq_curves_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto in_path = dir / "in.txt";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the command reads it.
  std::ofstream(in_path) << input;
  std::string out;
  if (FILE* pipe = ::popen((command + " < " + in_path.string()).c_str(), "r")) {
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    ::pclose(pipe);
  }
  // Must come after pclose, which waits for the command to finish with the input file.
  std::filesystem::remove_all(dir);
  return out;
}

// Computes each band's stages once, sends the frequencies, the band settings and those stages to
// the script in one run, then compares response_db with the two lines that come back per band.
TEST(EqGraph, ResponseMatchesSosfreqzForEveryKindSlopeAndCut) {
  // The 30 dB peak with Q 0.05 lies outside the ranges that clamp_bands keeps; it is passed on
  // unclamped to test the arithmetic at an extreme.
  std::vector<Band> bands = {
      {BandKind::Peak, 1000.0f, 6.0f, 1.0f, true, CutType::Butterworth, 12},
      {BandKind::Peak, 60.0f, -18.0f, 8.0f, true, CutType::Butterworth, 12},
      {BandKind::Peak, 15000.0f, 30.0f, 0.05f, true, CutType::Butterworth, 12},
      {BandKind::LowShelf, 200.0f, 9.0f, 0.707f, true, CutType::Butterworth, 12},
      {BandKind::HighShelf, 6000.0f, -12.0f, 0.5f, true, CutType::Butterworth, 12},
      {BandKind::Notch, 3000.0f, 12.0f, 2.0f, true, CutType::Butterworth, 12},
  };
  for (const std::uint8_t slope : {6, 12, 18, 24}) {
    bands.push_back({BandKind::Tilt, 1000.0f, 5.0f, 1.0f, true, CutType::Butterworth, slope});
    bands.push_back({BandKind::LowCut, 80.0f, 0.0f, 1.0f, true, CutType::Butterworth, slope});
    bands.push_back({BandKind::HighCut, 8000.0f, 0.0f, 1.0f, true, CutType::Butterworth, slope});
  }
  // Linkwitz-Riley cuts are tried only at 12 and 24, the slopes that clamp_bands leaves unchanged
  // for them.
  for (const std::uint8_t slope : {12, 24}) {
    bands.push_back({BandKind::LowCut, 30.0f, 0.0f, 1.0f, true, CutType::LinkwitzRiley, slope});
    bands.push_back({BandKind::HighCut, 12000.0f, 0.0f, 1.0f, true, CutType::LinkwitzRiley, slope});
  }

  const EqGraph graph{1000.0f, 300.0f};
  std::vector<float> freqs;
  std::ostringstream input;
  // A float needs up to nine significant digits to survive a trip through text; the default of six
  // would make the script evaluate slightly different coefficients.
  input.precision(10);
  // The bound is inclusive so that both ends of the axis are sampled: n segments have n + 1
  // points.
  for (int i = 0; i <= kEqCurveSegments; ++i) {
    freqs.push_back(graph.freq_of_x(1000.0f * static_cast<float>(i) / kEqCurveSegments));
    input << freqs.back() << ' ';
  }
  input << '\n';
  std::vector<dsp::EqCoeffs> blocks;
  for (const Band& b : bands) {
    dsp::EqCoeffs block;
    dsp::push_stages(b, block, kEqDisplayRateHz);
    blocks.push_back(block);
    // One line per band: kind, cut, slope, frequency, gain and Q, then a bar and five coefficients
    // per stage in the order b0, b1, b2, a1, a2. The order is a contract with the script.
    input << model::to_text(b.kind) << ' ' << model::to_text(b.cut) << ' ' << int{b.slope} << ' '
          << b.freq << ' ' << b.gain << ' ' << b.q << " |";
    for (std::size_t s = 0; s < block.count; ++s) {
      const dsp::EqStage& st = block.stages[s];
      for (const float c : {st.b0, st.b1, st.b2, st.a1, st.a2}) input << ' ' << c;
    }
    input << '\n';
  }
  const std::string script = std::string(QV_SOURCE_DIR) + "/tests/dsp/eq_reference.py";
  std::istringstream reference(
      run_reference("/usr/bin/python3 '" + script + "' --curves", input.str()));

  // Each band: scipy's own design, from which our single-precision
  // coefficients stray a little where the response is steep (0.05 dB and 1 %
  // of the gain); then sosfreqz over our very stages, which the curve must
  // match within 0.01 dB.
  for (std::size_t k = 0; k < bands.size(); ++k) {
    const Band& b = bands[k];
    // The order false, true must follow the script's output, since each pass consumes the next
    // line.
    for (const bool own_stages : {false, true}) {
      std::string line;
      ASSERT_TRUE(std::getline(reference, line)) << "no reference for " << model::to_text(b.kind);
      std::istringstream values(line);
      for (std::size_t i = 0; i < freqs.size(); ++i) {
        double want = 0.0;
        ASSERT_TRUE(values >> want) << "short reference line";
        // For scipy's own design at 20 dB the allowance is 0.05 + 0.2 = 0.25 dB.
        const double tolerance = own_stages ? 0.01 : 0.05 + 0.01 * std::abs(want);
        const float ours = response_db(blocks[k], freqs[i]);
        // Below -100 dB the magnitude is under 0.00001, where tiny rounding differences become
        // many decibels, so it is enough that our curve is very low too.
        if (want < -100.0) {
          EXPECT_LT(ours, -90.0f) << model::to_text(b.kind) << " at " << freqs[i] << " Hz";
        } else {
          EXPECT_NEAR(ours, want, tolerance)
              << model::to_text(b.kind) << " " << model::to_text(b.cut) << " slope " << int{b.slope}
              << " at " << freqs[i] << " Hz";
        }
      }
    }
  }
}

// --- band limits ----------------------------------------------------------

TEST(EqBandLimits, ClampTable) {
  // The defaults lie inside all limits, so rows that leave them out test the slope rules alone.
  auto band = [](BandKind kind, CutType cut, std::uint8_t slope, float freq = 1000.0f,
                 float gain = 0.0f,
                 float q = 1.0f) { return Band{kind, freq, gain, q, false, cut, slope}; };
  // Frequency stays within 20 to 20000 Hz, gain within 24 dB either way and Q within 0.1 to 10.
  // Infinities go to the nearer limit, whereas NaN has none and becomes 1000 Hz, 0 dB or Q 1.
  // Slopes other than 6, 12, 18 and 24 become 12. Linkwitz-Riley also turns 6 and 18 into 12, even
  // on a peak, but a tilt keeps them.
  const struct {
    Band given;
    Band want;
  } cases[] = {
      {band(BandKind::Peak, CutType::Butterworth, 12, 5.0f, 30.0f, 0.01f),
       band(BandKind::Peak, CutType::Butterworth, 12, 20.0f, 24.0f, 0.1f)},
      {band(BandKind::Peak, CutType::Butterworth, 12, 50000.0f, -30.0f, 20.0f),
       band(BandKind::Peak, CutType::Butterworth, 12, 20000.0f, -24.0f, 10.0f)},
      {band(BandKind::Peak, CutType::Butterworth, 12, kEqNan, kEqNan, kEqNan),
       band(BandKind::Peak, CutType::Butterworth, 12, 1000.0f, 0.0f, 1.0f)},
      {band(BandKind::Peak, CutType::Butterworth, 12, kEqInf, -kEqInf, kEqInf),
       band(BandKind::Peak, CutType::Butterworth, 12, 20000.0f, -24.0f, 10.0f)},
      {band(BandKind::Peak, CutType::Butterworth, 12, -kEqInf, kEqInf, -kEqInf),
       band(BandKind::Peak, CutType::Butterworth, 12, 20.0f, 24.0f, 0.1f)},
      {band(BandKind::LowCut, CutType::LinkwitzRiley, 6),
       band(BandKind::LowCut, CutType::LinkwitzRiley, 12)},
      {band(BandKind::HighCut, CutType::LinkwitzRiley, 18),
       band(BandKind::HighCut, CutType::LinkwitzRiley, 12)},
      {band(BandKind::HighCut, CutType::LinkwitzRiley, 24),
       band(BandKind::HighCut, CutType::LinkwitzRiley, 24)},
      {band(BandKind::Peak, CutType::LinkwitzRiley, 18),
       band(BandKind::Peak, CutType::LinkwitzRiley, 12)},
      {band(BandKind::Tilt, CutType::LinkwitzRiley, 6),
       band(BandKind::Tilt, CutType::LinkwitzRiley, 6)},
      {band(BandKind::Tilt, CutType::LinkwitzRiley, 18),
       band(BandKind::Tilt, CutType::LinkwitzRiley, 18)},
      {band(BandKind::LowCut, CutType::Butterworth, 18),
       band(BandKind::LowCut, CutType::Butterworth, 18)},
      {band(BandKind::LowCut, CutType::Butterworth, 36),
       band(BandKind::LowCut, CutType::Butterworth, 12)},
      {band(BandKind::Notch, CutType::Butterworth, 0),
       band(BandKind::Notch, CutType::Butterworth, 12)},
      {band(BandKind::Tilt, CutType::Butterworth, 255),
       band(BandKind::Tilt, CutType::Butterworth, 12)},
  };
  for (const auto& c : cases) {
    // Two equal bands go in and two must remain: clamping edits in place and does not merge
    // duplicates.
    std::vector<Band> bands = {c.given, c.given};
    clamp_bands(bands);
    ASSERT_EQ(bands.size(), 2u);
    EXPECT_EQ(bands[0], c.want) << model::to_text(c.given.kind) << " slope " << int{c.given.slope}
                                << " freq " << c.given.freq;
  }
}

TEST(EqBandLimits, ChoicesStepsAndKindResets) {
  const Band lr_cut{BandKind::HighCut, 1000.0f, 0.0f, 1.0f, true, CutType::LinkwitzRiley, 24};
  const Band lr_tilt{BandKind::Tilt, 1000.0f, 0.0f, 1.0f, true, CutType::LinkwitzRiley, 24};
  // The iterators come from two separate calls, so slope_choices must refer to storage that both
  // calls share; a container returned by value would break this.
  EXPECT_EQ(std::vector<int>(slope_choices(lr_cut).begin(), slope_choices(lr_cut).end()),
            (std::vector<int>{12, 24}));
  EXPECT_EQ(slope_choices(lr_tilt).size(), 4u);
  // The finite rows fit 5 % of the frequency in whole hertz: 30 Hz gives 1.5, rounded to 2. NaN
  // falls back to a step of 1.
  for (const auto& [freq, step] : {std::pair{20.0f, 1.0f},
                                   {30.0f, 2.0f},
                                   {1000.0f, 50.0f},
                                   {20000.0f, 1000.0f},
                                   {kEqNan, 1.0f}}) {
    EXPECT_EQ(freq_step(freq), step) << freq;
  }
  // Changing to a peak, notch or shelf replaces the old Q with that kind's starting value, while
  // cuts and tilts keep the Q they are given.
  EXPECT_EQ(q_for_kind(BandKind::Peak, 4.0f), 1.0f);
  EXPECT_EQ(q_for_kind(BandKind::Notch, 4.0f), 1.0f);
  EXPECT_EQ(q_for_kind(BandKind::HighShelf, 4.0f), 0.707f);
  EXPECT_EQ(q_for_kind(BandKind::LowCut, 4.0f), 4.0f);
  EXPECT_EQ(q_for_kind(BandKind::Tilt, 4.0f), 4.0f);
}

}  // namespace
}  // namespace qv::ui::widgets
