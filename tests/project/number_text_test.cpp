/*
 * Checks the conversion between numbers and text in both directions. The first tests use fixed
 * tables of values, accepted spellings and range limits. The last one writes thousands of values
 * to a file as bit pattern and text, reads each text back here, and then lets a Python script
 * compare the texts with numpy's and read them again.
 */
#include "project/number_text.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <vector>

#include "project/project_test_util.h"
#include "project/temp_dir.h"

namespace qv::project {
namespace {

TEST(NumberText, FloatsAreShortestWithoutExponent) {
  struct Case {
    double value;
    std::string_view text;
  };
  // Zero keeps its minus sign but NaN loses it, and very large or small values are written out in
  // full digits.
  const Case cases[] = {
      {1.0, "1"},
      {0.5, "0.5"},
      {0.0001, "0.0001"},
      {1e-7, "0.0000001"},
      {1e20, "100000000000000000000"},
      {-3.5, "-3.5"},
      {-0.0, "-0"},
      {0.1, "0.1"},
      {std::nan(""), "NaN"},
      {-std::nan(""), "NaN"},
      {INFINITY, "inf"},
      {-INFINITY, "-inf"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_float(c.value), c.text) << c.text;
  // These go in as float. Widened to double first, 0.707f would need many more digits to be told
  // from its neighbours.
  EXPECT_EQ(format_float(0.707f), "0.707");
  EXPECT_EQ(format_float(20000.0f), "20000");
  EXPECT_EQ(format_float(0.1f), "0.1");
}

TEST(NumberText, FloatTextsReadLikeTheFileFormatsExpect) {
  struct Case {
    std::string_view text;
    std::optional<double> value;
  };
  // Too large a number becomes infinity and too small a one becomes zero, but text that is not a
  // number from its first to its last character is refused, blanks included.
  const Case cases[] = {
      {"1", 1.0},
      {"+1.5", 1.5},
      {"-2e3", -2000.0},
      {"1.", 1.0},
      {".5", 0.5},
      {"1E-2", 0.01},
      {"inf", INFINITY},
      {"-Infinity", -INFINITY},
      {"1e400", INFINITY},
      {"-1e400", -INFINITY},
      {"1e-400", 0.0},
      {"0.0000", 0.0},
      {"", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"0x10", std::nullopt},
      {"nan(1)", std::nullopt},
      {"1e", std::nullopt},
      {"--1", std::nullopt},
      {"+", std::nullopt},
      {"e5", std::nullopt},
      {"1,5", std::nullopt},
  };
  for (const Case& c : cases) {
    auto parsed = parse_f64(c.text);
    // Has to stop the test on a difference, because the lines below dereference both optionals.
    ASSERT_EQ(parsed.has_value(), c.value.has_value()) << c.text;
    if (parsed) {
      EXPECT_EQ(*parsed, *c.value) << c.text;
    }
  }
  // NaN is unequal to itself, so it cannot stand in the table above.
  EXPECT_TRUE(std::isnan(*parse_f64("NaN")));
  EXPECT_TRUE(std::isnan(*parse_f64("nan")));
  // Rounded once from the text, not through a double.
  EXPECT_EQ(*parse_f32("1.00000005960464477539062500001"), std::nextafter(1.0f, 2.0f));
  // Trimming is a separate step: parse_f64 itself refuses " 1" and "1 ".
  EXPECT_EQ(trim_blanks(" \t\r\n 3 \n"), "3");
}

TEST(NumberText, IntegersTakeOnePlusAndStayInRange) {
  EXPECT_EQ(parse_unsigned("+42", 100), 42u);
  // This is 2^64 - 1, the largest 64-bit value. The next number up must be refused, not wrapped
  // round to 0.
  EXPECT_EQ(parse_unsigned("18446744073709551615", ~std::uint64_t{0}), ~std::uint64_t{0});
  EXPECT_FALSE(parse_unsigned("18446744073709551616", ~std::uint64_t{0}));
  EXPECT_FALSE(parse_unsigned("101", 100));
  EXPECT_FALSE(parse_unsigned("-1", 100));
  EXPECT_FALSE(parse_unsigned("++1", 100));
  EXPECT_EQ(parse_signed("-2147483648", INT32_MIN, INT32_MAX), INT32_MIN);
  EXPECT_FALSE(parse_signed("-2147483649", INT32_MIN, INT32_MAX));
  EXPECT_EQ(parse_signed("+7", INT32_MIN, INT32_MAX), 7);
  EXPECT_FALSE(parse_signed("-", INT32_MIN, INT32_MAX));
}

// Our texts against numpy's shortest positional form, and Python's own
// reading of our texts, over random bit patterns and edge values.
TEST(NumberText, FloatTextsMatchNumpyAndReadBackInPython) {
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so the literal is already rounded to
  // a neighbour before it is formatted.
  std::vector<double> doubles = {0.0,
                                 -0.0,
                                 1e-7,
                                 1e20,
                                 0.1,
                                 1.0 / 3.0,
                                 123456789.125,
                                 9007199254740993.0,
                                 std::numeric_limits<double>::denorm_min(),
                                 -std::numeric_limits<double>::denorm_min(),
                                 std::numeric_limits<double>::min(),
                                 std::numeric_limits<double>::max(),
                                 std::numeric_limits<double>::lowest(),
                                 std::numeric_limits<double>::epsilon()};
  std::vector<float> floats = {0.0f,
                               -0.0f,
                               1e-7f,
                               1e20f,
                               0.707f,
                               std::numeric_limits<float>::denorm_min(),
                               std::numeric_limits<float>::min(),
                               std::numeric_limits<float>::max()};
  // The fixed seed gives the same bit patterns on each run, so a failure can be repeated.
  std::mt19937_64 random(20261213);
  std::uniform_real_distribution<double> scale(-60.0, 60.0);
  while (doubles.size() < 7000) {
    // Raw bits spread over the whole exponent range. Patterns that are NaN or infinite are
    // dropped, which is why the loop runs on the size reached and not on a count.
    double d = std::bit_cast<double>(random());
    if (std::isfinite(d)) doubles.push_back(d);
    doubles.push_back(std::round(scale(random) * 1000.0) / 1000.0);  // typical gains
  }
  while (floats.size() < 3000) {
    float f = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
    if (std::isfinite(f)) floats.push_back(f);
  }

  testing::TempDir dir;
  {
    // The stream lives in this block so that it is flushed and closed before Python opens the
    // file.
    std::ofstream out(dir / "values.txt");
    char bits[32];
    for (double d : doubles) {
      // The hex digits run from the highest byte to the lowest. The script reverses the bytes
      // before unpacking them as little-endian.
      std::snprintf(bits, sizeof bits, "%016llx",
                    static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(d)));
      out << "d " << bits << ' ' << format_float(d) << '\n';
      // Bits are compared because == would accept 0 for -0.
      ASSERT_EQ(std::bit_cast<std::uint64_t>(*parse_f64(format_float(d))),
                std::bit_cast<std::uint64_t>(d))
          << format_float(d);
    }
    for (float f : floats) {
      std::snprintf(bits, sizeof bits, "%08x", std::bit_cast<std::uint32_t>(f));
      out << "f " << bits << ' ' << format_float(f) << '\n';
      ASSERT_EQ(std::bit_cast<std::uint32_t>(*parse_f32(format_float(f))),
                std::bit_cast<std::uint32_t>(f))
          << format_float(f);
    }
  }
  // The script rebuilds each value from its bits, not from our text, so numpy's reference is
  // independent of what is being checked. It prints the first four mismatches and then the total.
  const std::string script = R"(
import struct, sys, numpy as np
bad = 0
for line in open(sys.argv[1]):
    kind, bits, ours = line.split()
    if kind == 'd':
        x = struct.unpack('<d', bytes.fromhex(bits)[::-1])[0]
        ref = np.format_float_positional(np.float64(x), unique=True, trim='-')
        back = struct.pack('<d', float(ours))[::-1].hex()
    else:
        x = np.frombuffer(bytes.fromhex(bits)[::-1], dtype='<f4')[0]
        ref = np.format_float_positional(x, unique=True, trim='-')
        back = np.float32(ours).tobytes()[::-1].hex()
    if ref != ours or back != bits:
        bad += 1
        if bad < 5: print(kind, bits, ours, ref, back)
print('mismatches', bad)
)";
  {
    std::ofstream out(dir / "check.py");
    out << script;
  }
  int status = 0;
  const std::string output = testing::run_command(
      "/usr/bin/python3 " + (dir / "check.py").string() + " " + (dir / "values.txt").string(),
      status);
  EXPECT_EQ(status, 0);
  // Mismatches do not change the script's exit status, so the printed total has to be checked as
  // well.
  EXPECT_NE(output.find("mismatches 0\n"), std::string::npos) << output;
}

}  // namespace
}  // namespace qv::project
