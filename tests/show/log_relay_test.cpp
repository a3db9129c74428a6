#include "qvtool/log_relay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace qv::tools {
namespace {

// Another thread logs while the harness takes: every record comes out once,
// in order, and after each take the capture holds only what was logged since
// it began, so no take copies more than the logger ran ahead.
TEST(LogRelay, KeepsEveryRecordOnceAndHoldsOnlyWhatIsNew) {
  constexpr std::int64_t kRecords = 20'603;
  // The logger runs at most this far ahead of what was taken, as a show's
  // loop keeps up with its log.
  constexpr std::int64_t kAhead = 1500;
  LogRelay relay;
  std::atomic<std::int64_t> logged{0};
  std::atomic<std::int64_t> taken{0};  // logged before the latest take began
  std::thread logger([&] {
    for (std::int64_t i = 0; i < kRecords; ++i) {
      while (i - taken.load(std::memory_order_acquire) > kAhead) std::this_thread::yield();
      log::info("flood", {{"n", i}});
      if (i % 7 == 0) log::trace("left out");
      logged.store(i + 1, std::memory_order_release);
    }
  });

  std::vector<std::int64_t> seen;
  std::size_t most_kept = 0;
  for (bool last = false; !last;) {
    const std::int64_t before = logged.load(std::memory_order_acquire);
    last = before == kRecords;
    for (const log::Record& r : relay.take()) {
      if (r.message == "flood") seen.push_back(std::stoll(r.field("n")));
    }
    most_kept = std::max(most_kept, relay.kept());
    taken.store(before, std::memory_order_release);
    std::this_thread::yield();
  }
  logger.join();
  EXPECT_TRUE(relay.take().empty());

  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kRecords));
  for (std::int64_t i = 0; i < kRecords; ++i) ASSERT_EQ(seen[static_cast<std::size_t>(i)], i);
  // The logger's kAhead records plus the trace records among them.
  EXPECT_LE(most_kept, static_cast<std::size_t>(2 * kAhead));
}

}  // namespace
}  // namespace qv::tools
