/*
 * Compares each fade curve with a table of gains at five points, then checks that progress outside
 * 0 to 1 is clamped.
 */
#include "model/fade_curve.h"

#include <gtest/gtest.h>

#include <array>

#include "model/text_forms.h"
#include "printers.h"

namespace qv::model {
namespace {

struct CurveCase {
  FadeCurve curve;
  std::array<float, 5> gains;  // at x = 0, 0.25, 0.5, 0.75, 1
};

void PrintTo(const CurveCase& c, std::ostream* os) {
  *os << to_text(c.curve);
}

class FadeCurveValues : public ::testing::TestWithParam<CurveCase> {};

TEST_P(FadeCurveValues, MatchTheTabledGains) {
  const CurveCase& c = GetParam();
  const std::array<float, 5> xs = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f};
  for (std::size_t i = 0; i < xs.size(); ++i) {
    // The table is rounded to five decimals, which can be off by 5e-6.
    EXPECT_NEAR(fade_gain(c.curve, xs[i]), c.gains[i], 5e-6f) << "x=" << xs[i];
  }
  EXPECT_EQ(fade_gain(c.curve, 0.0f), 0.0f);
  EXPECT_FLOAT_EQ(fade_gain(c.curve, 1.0f), 1.0f);
}

INSTANTIATE_TEST_SUITE_P(
    Curves, FadeCurveValues,
    ::testing::Values(CurveCase{FadeCurve::EqualPower, {0.0f, 0.5f, 0.70711f, 0.86603f, 1.0f}},
                      CurveCase{FadeCurve::Linear, {0.0f, 0.25f, 0.5f, 0.75f, 1.0f}},
                      CurveCase{FadeCurve::Exponential, {0.0f, 0.00463f, 0.03065f, 0.17700f, 1.0f}},
                      CurveCase{FadeCurve::SCurve, {0.0f, 0.15625f, 0.5f, 0.84375f, 1.0f}}));

// Without the clamp, the S-curve's polynomial would fall back to 0 at 1.5, and the square root of
// -0.5 would be NaN.
TEST(FadeCurve, ProgressOutsideTheFadeIsClamped) {
  for (FadeCurve c :
       {FadeCurve::EqualPower, FadeCurve::Linear, FadeCurve::Exponential, FadeCurve::SCurve}) {
    EXPECT_FLOAT_EQ(fade_gain(c, 1.5f), 1.0f);
    EXPECT_EQ(fade_gain(c, -0.5f), 0.0f);
  }
}

}  // namespace
}  // namespace qv::model
