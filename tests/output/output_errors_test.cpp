/*
 * Checks the process-wide error counts kept per device text: reports add to one kind, reads return
 * all three kinds together, and a reset sets them back to zero. Counts also arrive through a live
 * counter object fetched once for a device, which must feed the same totals as reports made by
 * name. Equality checks list the kinds as buffer, network, disk.
 */
#include "output/output_errors.h"

#include <gtest/gtest.h>

#include <limits>
#include <thread>
#include <vector>

#include "model/ids.h"

namespace qv::output {
namespace {

// The table is process-wide: every test uses device texts of its own.
class OutputErrorCounters : public ::testing::Test {
 protected:
  std::string device_ = "virtual:" + model::new_id();
};

TEST_F(OutputErrorCounters, AnUnknownDeviceReadsZeros) {
  EXPECT_EQ(output_errors(device_), (OutputErrors{0, 0, 0}));
}

TEST_F(OutputErrorCounters, ReportsAddUpPerKindAndDevice) {
  note_output_error(device_, OutputErrorKind::disk, 2);
  note_output_error(device_, OutputErrorKind::disk, 3);
  note_output_error(device_, OutputErrorKind::network, 4);
  note_output_error(device_, OutputErrorKind::buffer, 1);
  // Buffer 1, network 4 and disk 2 + 3 = 5, although the disk reports came first.
  EXPECT_EQ(output_errors(device_), (OutputErrors{1, 4, 5}));

  std::string upper = device_;
  upper[0] = 'V';  // keys compare exactly
  EXPECT_EQ(output_errors(upper), OutputErrors{});
  // These 9 belong to the upper-case text alone, so the disk count of `device_` stays at 5.
  note_output_error(upper, OutputErrorKind::disk, 9);
  EXPECT_EQ(output_errors(device_).disk, 5u);
}

TEST_F(OutputErrorCounters, ResetZeroesAndALaterReportStartsFromZero) {
  note_output_error(device_, OutputErrorKind::network, 6);
  reset_output_errors(device_);
  EXPECT_EQ(output_errors(device_), OutputErrors{});
  note_output_error(device_, OutputErrorKind::network, 1);
  EXPECT_EQ(output_errors(device_), (OutputErrors{0, 1, 0}));
}

TEST_F(OutputErrorCounters, CountersStopAtTheTopInsteadOfWrapping) {
  constexpr auto kTop = std::numeric_limits<std::uint32_t>::max();
  note_output_error(device_, OutputErrorKind::buffer, kTop);
  note_output_error(device_, OutputErrorKind::buffer, 1);
  note_output_error(device_, OutputErrorKind::buffer, kTop);
  EXPECT_EQ(output_errors(device_).buffer, kTop);
}

TEST_F(OutputErrorCounters, ConcurrentReportsAreNotLost) {
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) note_output_error(device_, OutputErrorKind::disk, 1);
    });
  // The total is read only after every writer has finished: 4 threads times 1000 reports of 1 is
  // 4000, and an update lost between two threads would leave less.
  for (auto& w : writers) w.join();
  EXPECT_EQ(output_errors(device_).disk, 4000u);
}

TEST_F(OutputErrorCounters, LiveCountersAddWithoutTheTableAndKeepCountingAfterAReset) {
  const auto live = output_error_counters(device_);
  EXPECT_EQ(output_errors(device_), OutputErrors{});
  live->add(OutputErrorKind::buffer, 2);
  note_output_error(device_, OutputErrorKind::buffer, 1);
  // 2 added through the live object plus 1 reported by name.
  EXPECT_EQ(output_errors(device_), (OutputErrors{3, 0, 0}));
  reset_output_errors(device_);
  EXPECT_EQ(output_errors(device_), OutputErrors{});
  live->add(OutputErrorKind::buffer, 1);  // a stream still open after the user's reset
  EXPECT_EQ(output_errors(device_), (OutputErrors{1, 0, 0}));
  // A reset must zero the counters in place. Replacing the object would leave `live` adding to
  // counts that no read by name sees.
  EXPECT_EQ(output_error_counters(device_), live);
}

}  // namespace
}  // namespace qv::output
