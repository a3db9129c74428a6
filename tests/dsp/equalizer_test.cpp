/*
 * Checks how equalizer bands turn into filter stages. push_stages designs a single band and
 * appends to a block; coeffs does so for a whole equalizer, leaving out disabled bands and
 * stopping after eight. A table of reference designs pins down the frequency response and, where
 * possible, the single coefficients. The other tests cover limits, slopes, ignored fields, a full
 * block and non-finite numbers, mostly by comparing two designs for exact equality.
 */
#include "dsp/equalizer.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace qv::dsp {
namespace {

using model::Band;
using model::BandKind;
using model::CutType;
using model::Equalizer;

// Response of the cascade in double precision, so the comparison measures the
// float design and not the evaluation.
double magnitude_db(const EqCoeffs& block, double freq_hz, double rate_hz) {
  // One sample of delay at this frequency, as a point on the unit circle; its square is two
  // samples of delay.
  const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * freq_hz / rate_hz);
  const std::complex<double> z2 = z1 * z1;
  std::complex<double> h = 1.0;
  for (std::size_t i = 0; i < block.count; ++i) {
    const EqStage& s = block.stages[i];
    // Stages run in series, so their responses multiply. The denominator starts with 1 because the
    // stored coefficients are already divided by a0. A block without stages leaves h at 1, which
    // is 0 dB.
    h *= (double{s.b0} + double{s.b1} * z1 + double{s.b2} * z2) /
         (1.0 + double{s.a1} * z1 + double{s.a2} * z2);
  }
  return 20.0 * std::log10(std::abs(h));
}

// Goes straight to push_stages, so the result shows what one band does without the selection that
// coeffs makes.
EqCoeffs design(const Band& band, float rate_hz) {
  EqCoeffs block;
  push_stages(band, block, rate_hz);
  return block;
}

struct Probe {
  double freq_hz;
  double db;
};

struct Reference {
  BandKind kind;
  CutType cut;
  std::uint8_t slope;
  float freq;
  float gain;
  float q;
  float rate_hz;
  std::size_t stages;
  std::array<Probe, 3> probes;  // half, at and twice the design frequency
  // When false, only the stage count and the response are compared, not the coefficients.
  bool sections_comparable;
  // There is room for two sections, and the test reads one row per stage. An entry with comparable
  // sections must therefore have at most two stages.
  std::array<std::array<double, 5>, 2> coeffs;  // b0, b1, b2, a1, a2
};

// GoogleTest finds this by argument lookup and prints it for a failing case; without it the
// parameter would appear as raw bytes.
void PrintTo(const Reference& r, std::ostream* os) {
  *os << model::to_text(r.kind) << " " << model::to_text(r.cut) << " slope " << int{r.slope}
      << " at " << r.freq << " Hz, " << r.gain << " dB, q " << r.q << ", rate " << r.rate_hz;
}

const Reference kReferences[] = {
#include "dsp/eq_reference.inc"
};

class DesignMatchesReference : public ::testing::TestWithParam<Reference> {};

TEST_P(DesignMatchesReference, ResponseAndSections) {
  const Reference& ref = GetParam();
  const Band band{ref.kind, ref.freq, ref.gain, ref.q, true, ref.cut, ref.slope};
  const EqCoeffs block = design(band, ref.rate_hz);
  // An assertion and not an expectation, because the loop over the sections below indexes by the
  // reference count.
  ASSERT_EQ(block.count, ref.stages);

  for (std::size_t i = 0; i < ref.probes.size(); ++i) {
    const Probe& p = ref.probes[i];
    const double ours = magnitude_db(block, p.freq_hz, ref.rate_hz);
    // This deep down the exact value is mostly rounding, so a reference below -60 dB only asks for
    // less than -50 dB.
    if (p.db < -60.0) {
      // A deep notch or stop band: float coefficients reach a floor, not -inf.
      EXPECT_LT(ours, -50.0) << "at " << p.freq_hz << " Hz";
    } else {
      // The band frequency gets the tight bound; either side float rounding
      // of steep low-frequency designs may add a little.
      EXPECT_NEAR(ours, p.db, i == 1 ? 0.05 : 0.1) << "at " << p.freq_hz << " Hz";
    }
  }
  if (!ref.sections_comparable) return;
  for (std::size_t s = 0; s < ref.stages; ++s) {
    const EqStage& st = block.stages[s];
    const std::array<float, 5> ours{st.b0, st.b1, st.b2, st.a1, st.a2};
    for (std::size_t k = 0; k < 5; ++k) {
      // The tolerance has a fixed and a relative part: 2e-5 for a coefficient of zero, 6e-5 for
      // one of -2.
      EXPECT_NEAR(ours[k], ref.coeffs[s][k], 2e-5 + 2e-5 * std::abs(ref.coeffs[s][k]))
          << "stage " << s << " coefficient " << k;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Bands, DesignMatchesReference, ::testing::ValuesIn(kReferences),
                         [](const ::testing::TestParamInfo<Reference>& info) {
                           const Reference& r = info.param;
                           // Test names must be unique, and several references can share kind and
                           // rate, so the index comes first. The rate is cut to an integer because
                           // a decimal point is not allowed in a name.
                           return std::to_string(info.index) + "_" +
                                  std::string(model::to_text(r.kind)) +
                                  (r.kind == BandKind::LowCut || r.kind == BandKind::HighCut
                                       ? std::string(model::to_text(r.cut))
                                       : std::string()) +
                                  "_" + std::to_string(static_cast<int>(r.rate_hz));
                         });

struct ClampCase {
  const char* name;
  // The value given lies outside a limit; designed_as is the same band with that value set on the
  // limit.
  Band given;
  Band designed_as;
  float rate_hz;
};

TEST(EqDesign, OutOfRangeValuesDesignAsTheirLimits) {
  const Band peak{BandKind::Peak, 1000.0f, 6.0f, 1.0f, true, CutType::Butterworth, 12};
  auto with = [&](float freq, float gain, float q) {
    Band b = peak;
    b.freq = freq;
    b.gain = gain;
    b.q = q;
    return b;
  };
  // The upper frequency limit is the smaller of 20 kHz and 0.45 times the rate. At 48000 Hz the
  // latter is 21600, so 20000 applies; at 32000 Hz it is 14400 and takes over.
  const ClampCase cases[] = {
      {"low frequency", with(10.0f, 6, 1), with(20.0f, 6, 1), 48000.0f},
      {"above 20 kHz", with(30000.0f, 6, 1), with(20000.0f, 6, 1), 48000.0f},
      {"above 0.45 fs", with(30000.0f, 6, 1), with(14400.0f, 6, 1), 32000.0f},
      {"small q", with(1000.0f, 6, 0.05f), with(1000.0f, 6, 0.1f), 48000.0f},
      {"large q", with(1000.0f, 6, 20.0f), with(1000.0f, 6, 10.0f), 48000.0f},
      {"large gain", with(1000.0f, 30.0f, 1), with(1000.0f, 24.0f, 1), 48000.0f},
      {"large cut", with(1000.0f, -30.0f, 1), with(1000.0f, -24.0f, 1), 48000.0f},
  };
  for (const ClampCase& c : cases) {
    // Exact equality is right here: after clamping, both designs start from the same numbers.
    EXPECT_EQ(design(c.given, c.rate_hz), design(c.designed_as, c.rate_hz)) << c.name;
    // Guards against a match for the wrong reason, such as a design that ignores the field
    // altogether.
    EXPECT_NE(design(c.given, c.rate_hz), design(peak, c.rate_hz)) << c.name;
  }
}

TEST(EqDesign, CutSlopeGivesOrderAndStageCount) {
  struct Case {
    CutType cut;
    std::uint8_t slope;
    std::uint64_t stages;
    bool first_order_first;  // an odd order starts with a first-order section
  };
  // A Butterworth order is the slope divided by 6, rounded down and held between 1 and 4. Slope 11
  // gives order 1; 18 gives order 3, one first-order and one second-order stage; 255 gives order
  // 4. Linkwitz-Riley runs a Butterworth of half the slope twice, so 12 is two first-order stages
  // and 24 two second-order ones, with 18 falling back to 12.
  const Case cases[] = {
      {CutType::Butterworth, 0, 1, true},     {CutType::Butterworth, 5, 1, true},
      {CutType::Butterworth, 6, 1, true},     {CutType::Butterworth, 11, 1, true},
      {CutType::Butterworth, 12, 1, false},   {CutType::Butterworth, 18, 2, true},
      {CutType::Butterworth, 24, 2, false},   {CutType::Butterworth, 36, 2, false},
      {CutType::Butterworth, 255, 2, false},  {CutType::LinkwitzRiley, 0, 2, true},
      {CutType::LinkwitzRiley, 6, 2, true},   {CutType::LinkwitzRiley, 12, 2, true},
      {CutType::LinkwitzRiley, 18, 2, true},  {CutType::LinkwitzRiley, 24, 2, false},
      {CutType::LinkwitzRiley, 48, 2, false},
  };
  for (BandKind kind : {BandKind::LowCut, BandKind::HighCut}) {
    for (const Case& c : cases) {
      const EqCoeffs block = design({kind, 500.0f, 0.0f, 1.0f, true, c.cut, c.slope}, 48000.0f);
      const std::string where = std::string(model::to_text(kind)) + " " +
                                std::string(model::to_text(c.cut)) + " " + std::to_string(c.slope);
      EXPECT_EQ(block.count, c.stages) << where;
      const EqStage& first = block.stages[0];
      // A first-order section sits in the same five-coefficient stage with its second-delay terms
      // at exactly zero.
      EXPECT_EQ(first.b2 == 0.0f && first.a2 == 0.0f, c.first_order_first) << where;
    }
  }
}

TEST(EqDesign, IgnoredFieldsChangeNothing) {
  const Band peak_flat{BandKind::Peak, 1000.0f, 0.0f, 2.0f, true, CutType::Butterworth, 12};
  const EqStage flat = design(peak_flat, 48000.0f).stages[0];
  // At 0 dB the numerator equals the denominator and the peak passes its input unchanged. b1 and
  // a1 must agree to the bit, while b0 and b2 may differ by float rounding.
  EXPECT_EQ(flat.b1, flat.a1);
  EXPECT_FLOAT_EQ(flat.b0, 1.0f);
  EXPECT_FLOAT_EQ(flat.b2, flat.a2);

  Band notch{BandKind::Notch, 3000.0f, 0.0f, 2.0f, true, CutType::Butterworth, 12};
  Band loud_notch = notch;
  loud_notch.gain = 12.0f;
  // A notch has no gain to set, so the two designs must be identical.
  EXPECT_EQ(design(notch, 48000.0f), design(loud_notch, 48000.0f));

  Band tilt{BandKind::Tilt, 1000.0f, 6.0f, 1.0f, true, CutType::Butterworth, 12};
  Band tilt_other_q = tilt;
  tilt_other_q.q = 8.0f;
  // The same holds for a tilt and its q.
  EXPECT_EQ(design(tilt, 48000.0f), design(tilt_other_q, 48000.0f));
  // Unknown slopes tilt like 12 dB.
  Band tilt_odd_slope = tilt;
  tilt_odd_slope.slope = 7;
  EXPECT_EQ(design(tilt, 48000.0f), design(tilt_odd_slope, 48000.0f));
}

TEST(EqDesign, OnlyTheFirstEightEnabledBandsAreDesigned) {
  Equalizer eq;
  EqCoeffs expected;
  for (int i = 0; i < 9; ++i) {
    const Band band{BandKind::Peak,
                    100.0f * static_cast<float>(i + 1),
                    3.0f,
                    1.0f,
                    true,
                    CutType::Butterworth,
                    12};
    eq.bands.push_back(band);
    if (i < 8) push_stages(band, expected, 48000.0f);
    if (i == 2 || i == 5) {
      // Disabled bands go in after the third and the sixth peak. If they counted towards the
      // eight, the limit would be reached at the sixth peak and the block would hold six stages.
      eq.bands.push_back({BandKind::Tilt, 500.0f, 6.0f, 1.0f, false, CutType::Butterworth, 12});
    }
  }
  const EqCoeffs block = coeffs(eq, 48000.0f);
  EXPECT_EQ(block.count, 8u);
  EXPECT_EQ(block, expected);
}

TEST(EqDesign, OffOrBandlessEqualizerIsTheIdentityBlock) {
  const Band peak{BandKind::Peak, 1000.0f, 6.0f, 1.0f, true, CutType::Butterworth, 12};
  Band off_peak = peak;
  off_peak.enabled = false;
  const Equalizer cases[] = {
      {true, {}},
      {false, {peak}},
      {true, {off_peak, off_peak}},
  };
  // Identity here means a block with no stages at all, not stages that happen to pass the signal.
  for (const Equalizer& eq : cases) EXPECT_EQ(coeffs(eq, 48000.0f), EqCoeffs{});
  // The same peak switched on does give a stage, so the empty results above come from the
  // switches.
  EXPECT_EQ(coeffs({true, {peak}}, 48000.0f).count, 1u);
}

TEST(EqDesign, AFullBlockDropsTheBandsLaterStages) {
  const EqStage gain{0.5f, 0.0f, 0.0f, 0.0f, 0.0f};
  EqCoeffs block;
  // Leaves one free place out of 16, while both bands below need two stages.
  for (int i = 0; i < 15; ++i) block.push(gain);

  EqCoeffs tilt_block = block;
  push_stages({BandKind::Tilt, 1000.0f, 6.0f, 1.0f, true, CutType::Butterworth, 12}, tilt_block,
              48000.0f);
  EXPECT_EQ(tilt_block.count, 16u);
  const EqCoeffs tilt =
      design({BandKind::Tilt, 1000.0f, 6.0f, 1.0f, true, CutType::Butterworth, 12}, 48000.0f);
  EXPECT_EQ(tilt_block.stages[15], tilt.stages[0]);  // the low shelf only

  EqCoeffs cut_block = block;
  push_stages({BandKind::LowCut, 100.0f, 0.0f, 1.0f, true, CutType::LinkwitzRiley, 24}, cut_block,
              48000.0f);
  EXPECT_EQ(cut_block.count, 16u);
  // push reports a full block by returning false.
  EXPECT_FALSE(cut_block.push(gain));
}

TEST(EqDesign, BandsWithNonFiniteNumbersAreSkippedByTheWholeDesign) {
  const float nan = std::nanf("");
  const float inf = std::numeric_limits<float>::infinity();
  const Band good{BandKind::Peak, 1000.0f, 6.0f, 1.0f, true, CutType::Butterworth, 12};
  EqCoeffs expected;
  push_stages(good, expected, 48000.0f);
  // Each broken band has one bad field and stands before the good one, so a design that stopped at
  // the first bad band would fail.
  for (const Band broken :
       {Band{BandKind::Peak, nan, 6.0f, 1.0f, true, CutType::Butterworth, 12},
        Band{BandKind::Peak, 1000.0f, nan, 1.0f, true, CutType::Butterworth, 12},
        Band{BandKind::Peak, 1000.0f, 6.0f, nan, true, CutType::Butterworth, 12},
        Band{BandKind::LowCut, inf, 0.0f, 1.0f, true, CutType::Butterworth, 12},
        Band{BandKind::Tilt, 500.0f, -inf, 1.0f, true, CutType::Butterworth, 12}}) {
    const EqCoeffs block = coeffs({true, {broken, good}}, 48000.0f);
    // The result is as if the broken band were not in the list.
    EXPECT_EQ(block, expected);
    for (std::size_t i = 0; i < block.count; ++i) {
      EXPECT_TRUE(std::isfinite(block.stages[i].b0) && std::isfinite(block.stages[i].a1));
    }
  }
}

TEST(EqDesign, BandWithANanFieldDesignsNoStageOnItsOwn) {
  const float nan = std::nanf("");
  for (const BandKind kind : {BandKind::Peak, BandKind::LowCut, BandKind::Tilt}) {
    // Some of these fields have no influence on the band, such as the gain of a low cut or the q
    // of a tilt. A NaN there still drops the band, so the check covers the three numbers whatever
    // the kind.
    for (const Band band : {Band{kind, nan, 6.0f, 1.0f, true, CutType::Butterworth, 24},
                            Band{kind, 1000.0f, nan, 1.0f, true, CutType::LinkwitzRiley, 24},
                            Band{kind, 1000.0f, 6.0f, nan, true, CutType::Butterworth, 24}}) {
      EXPECT_EQ(design(band, 48000.0f), EqCoeffs{}) << model::to_text(kind);
    }
  }
}

}  // namespace
}  // namespace qv::dsp
