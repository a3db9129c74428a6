/*
 * Checks that numbers are written as short plain decimals that read back unchanged, and that only
 * complete, finite decimal texts are parsed. Fixed tables pin the form, and random bit patterns
 * check the way back for double and float.
 */
#include "ui/widgets/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace qv::ui::widgets {
namespace {

TEST(NumberText, ShortestDecimalWithoutExponent) {
  struct Case {
    double value;
    const char* text;
  };
  const Case doubles[] = {
      {0, "0"},
      {1, "1"},
      {0.5, "0.5"},
      {-0.75, "-0.75"},
      {120.5, "120.5"},
      {1e-7, "0.0000001"},
      {0.1, "0.1"},
      {1e21, "1000000000000000000000"},
      {123.456e-3, "0.123456"},
      {-2.5e-5, "-0.000025"},
  };
  for (const Case& c : doubles) EXPECT_EQ(shortest_text(c.value), c.text) << c.text;
  // Floats need their own shortest text: 0.1f widened to double is about 0.1000000015, which would
  // not come out as 0.1.
  const std::pair<float, const char*> floats[] = {{120.f, "120"},
                                                  {0.1f, "0.1"},
                                                  {3e10f, "30000000000"},
                                                  {1e-7f, "0.0000001"},
                                                  {16.25f, "16.25"}};
  for (const auto& [value, text] : floats) EXPECT_EQ(shortest_text(value), text) << text;
}

TEST(NumberText, EveryTextReadsBackAsTheSameNumber) {
  std::mt19937_64 random(7);
  for (int i = 0; i < 2000; ++i) {
    // Random bits reach the whole exponent range; about 1 pattern in 2048 is an infinity or NaN
    // and is skipped.
    const std::uint64_t bits = random();
    double d = 0;
    std::memcpy(&d, &bits, sizeof d);
    if (!std::isfinite(d)) continue;
    const std::string text = shortest_text(d);
    ASSERT_EQ(text.find_first_of("eE"), std::string::npos) << text;
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), d) << text;
    const auto f = static_cast<float>(d);
    if (!std::isfinite(f)) continue;
    const std::string ftext = shortest_text(f);
    // Read with strtof, because the text is only exact among floats: 0.1 read as a double is not
    // 0.1f.
    EXPECT_EQ(std::strtof(ftext.c_str(), nullptr), f) << ftext;
  }
}

TEST(NumberText, OnlyFiniteDecimalNumbersParse) {
  EXPECT_EQ(parse_finite("12"), 12);
  EXPECT_EQ(parse_finite("+5"), 5);
  EXPECT_EQ(parse_finite("-0.5"), -0.5);
  EXPECT_EQ(parse_finite("2.5e2"), 250);
  // strtod alone would accept a leading space, inf, nan and 0x10, and would read 1x as 1.
  for (const char* bad : {"", "+", "++1", " 1", "1 ", "1x", "abc", "inf", "-inf", "nan", "1e999",
                          "0x10", "infinity"}) {
    EXPECT_FALSE(parse_finite(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace qv::ui::widgets
