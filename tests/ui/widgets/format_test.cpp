/*
 * Checks the texts for durations, byte counts and rounded decimals, first against fixed tables and
 * then against Python. The tables pin the points where a unit or rule changes, and the largest
 * inputs. The last test formats up to 21,000 generated values, hands the same inputs to one
 * python3 process through a file and compares the answers. Rows and answers are matched by
 * position alone, so the script must print one line for each input line, in order.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ui/widgets/duration_format.h"
#include "ui/widgets/file_size_format.h"
#include "ui/widgets/fixed_decimal.h"

namespace qv::ui::widgets {
namespace {

using model::Duration;

// The fraction is dropped, not rounded: 59.9 s stays 00:00:59. Hours do not wrap into days.
// Duration::max() has 2^64 - 1 seconds, which is 5124095576030431 whole hours and 15 s.
TEST(DurationFormat, ClockTextOfTheWholeSeconds) {
  struct Case {
    Duration d;
    const char* text;
  };
  const Case cases[] = {
      {{0, 0}, "00:00:00"},
      {{59, 900'000'000}, "00:00:59"},
      {{61, 0}, "00:01:01"},
      {{3600, 0}, "01:00:00"},
      {{86399, 0}, "23:59:59"},
      {{86400, 0}, "24:00:00"},
      {{90061, 0}, "25:01:01"},
      {{360000, 0}, "100:00:00"},
      {Duration::max(), "5124095576030431:00:15"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_duration(c.d), c.text) << c.d.seconds();
}

// The rule is chosen from the unrounded seconds, so 59.95 s keeps the decimal form and reads
// 60.0s, while 60.9 s already takes the minutes form, which drops the fraction.
TEST(DurationFormat, CompactTextTakesTheFirstRuleThatApplies) {
  struct Case {
    Duration d;
    const char* text;
  };
  const Case cases[] = {
      {{0, 0}, "0s"},
      {{0, 500'000'000}, "0.5s"},
      {{0, 40'000'000}, "0.0s"},
      {{0, 50'000'000}, "0.1s"},  // the binary value of 0.05 lies just above it
      {{0, 1}, "0.0s"},
      {{1, 250'000'000}, "1.2s"},  // an exact half goes to the even digit
      {{1, 750'000'000}, "1.8s"},
      {{5, 0}, "5s"},
      {{9, 999'000'000}, "10.0s"},
      {{59, 940'000'000}, "59.9s"},
      {{59, 950'000'000}, "60.0s"},
      {{60, 0}, "1m 0s"},
      {{60, 900'000'000}, "1m 0s"},
      {{3599, 0}, "59m 59s"},
      {{3600, 0}, "1h 0m 0s"},
      {{90061, 0}, "25h 1m 1s"},
      {Duration::max(), "5124095576030431h 0m 15s"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_duration_compact(c.d), c.text) << c.d.seconds() << " s " << c.d.subsec_nanos();
  }
}

// The unit is picked before rounding: 1048575 bytes is one short of a megabyte, so it is divided
// by 1024, and 1023.999 rounds to 1024.0 KB. The largest count becomes 2^64 as a double, and 2^64
// / 2^30 is 17179869184.
TEST(FileSizeFormat, StepsAt1024AndTwoDecimalsForGigabytes) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  };
  const Case cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1048575, "1024.0 KB"},
      {1048576, "1.0 MB"},
      {1073741823, "1024.0 MB"},
      {1073741824, "1.00 GB"},
      {1'500'000'000, "1.40 GB"},
      {std::numeric_limits<std::uint64_t>::max(), "17179869184.00 GB"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_file_size_bytes(c.bytes), c.text) << c.bytes;
}

TEST(FixedDecimal, NonFiniteValuesHaveAText) {
  EXPECT_EQ(fixed_decimal(std::numeric_limits<double>::quiet_NaN(), 1), "NaN");
  EXPECT_EQ(fixed_decimal(std::numeric_limits<double>::infinity(), 2), "inf");
  EXPECT_EQ(fixed_decimal(-std::numeric_limits<double>::infinity(), 2), "-inf");
  // The largest double is about 1.8e308, which takes 309 digits without an exponent.
  EXPECT_EQ(fixed_decimal(std::numeric_limits<double>::max(), 0).size(), 309u);
}

// Python's format(x, '.1f') and '.2f' round the exact binary value, ties to
// even; every compact duration below a minute and every size must agree
// with it, each computed in Python with the same float operations.
TEST(FixedDecimal, AgreesWithPythonOnAGeneratedTable) {
  // The fixed seed gives the same rows on every run, so a failure can be repeated.
  std::mt19937_64 random(20261214);
  struct Row {
    std::string python_input;  // "compact secs nanos" or "kb|mb|gb bytes"
    std::string ours;
  };
  std::vector<Row> rows;
  const auto add_compact = [&](std::uint64_t secs, std::uint32_t nanos) {
    if (nanos == 0) return;  // whole seconds are written as integers
    rows.push_back({"compact " + std::to_string(secs) + " " + std::to_string(nanos),
                    format_duration_compact({secs, nanos})});
  };
  const auto add_size = [&](std::uint64_t bytes) {
    if (bytes < 1024) return;
    // The script divides by the unit named here, so these limits must match those in
    // format_file_size_bytes.
    const char* unit = bytes < (1u << 20) ? "kb" : bytes < (1u << 30) ? "mb" : "gb";
    rows.push_back(
        {std::string(unit) + " " + std::to_string(bytes), format_file_size_bytes(bytes)});
  };
  for (int i = 0; i < 3000; ++i) {
    const std::uint64_t secs = random() % 60;
    // Near the ties: multiples of 5 ms, and anything.
    add_compact(secs, static_cast<std::uint32_t>(random() % 200) * 5'000'000);
    add_compact(secs, static_cast<std::uint32_t>(random() % 1'000'000'000));
  }
  for (int i = 0; i < 3000; ++i) {
    add_size(1024 + random() % ((1u << 20) - 1024));
    add_size((1u << 20) + random() % ((1u << 30) - (1u << 20)));
    add_size((1ull << 30) + random() % (1ull << 44));
    add_size(random());
    // Halves of a step, where the tie rule decides: n/1024 = k + 0.05 is
    // not exact, k + 0.25 and k + 0.75 are.
    add_size((1024 + random() % 1000) * 1024 / 4 * 4 + 256);
  }
  const auto dir =
      std::filesystem::temp_directory_path() / ("qv_fixed_decimal_" + std::to_string(random()));
  std::filesystem::create_directories(dir);
  {
    // Both streams are temporaries, closed at the end of their statements, so the files are
    // complete before python3 opens them.
    std::ofstream(dir / "input.txt") << [&] {
      std::string all;
      for (const Row& r : rows) all += r.python_input + "\n";
      return all;
    }();
    std::ofstream(dir / "check.py") << R"py(import sys
for line in open(sys.argv[1]):
    kind, *args = line.split()
    if kind == "compact":
        secs, nanos = int(args[0]), int(args[1])
        v = float(nanos) / 1e9 if secs == 0 else float(secs) + float(nanos) / 1e9
        print(format(v, ".1f") + "s")
    else:
        n = float(int(args[0]))
        unit, step, digits = {"kb": (" KB", 1024.0, ".1f"), "mb": (" MB", 1048576.0, ".1f"),
                              "gb": (" GB", 1073741824.0, ".2f")}[kind]
        print(format(n / step, digits) + unit)
)py";
  }
  const std::string command =
      "python3 '" + (dir / "check.py").string() + "' '" + (dir / "input.txt").string() + "'";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  std::array<char, 4096> buffer{};
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) {
    output.append(buffer.data(), n);
  }
  const int status = ::pclose(pipe);
  // Removed before the status is asserted, as a failed ASSERT leaves the function at once.
  std::filesystem::remove_all(dir);
  ASSERT_EQ(status, 0) << output;
  std::istringstream lines(output);
  std::string line;
  std::size_t i = 0;
  for (; std::getline(lines, line) && i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].ours, line) << rows[i].python_input;
  }
  // The loop stops at the shorter side, so this catches output that ended early.
  EXPECT_EQ(i, rows.size());
}

}  // namespace
}  // namespace qv::ui::widgets
