#include "state/heap_trim.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "store_fixture.h"

namespace qv::state {
namespace {

using namespace std::chrono_literals;
using testing::StoreTest;

// Long beside the executor's turns, so a busy machine does not end a wait early.
constexpr auto kQuiet = 200ms;

class HeapTrimTest : public StoreTest {
 protected:
  // Runs the UI executor, timers included, for `how_long`.
  void run_for(std::chrono::steady_clock::duration how_long) {
    const auto end = std::chrono::steady_clock::now() + how_long;
    while (std::chrono::steady_clock::now() < end) {
      ui_.restart();
      ui_.run_one_for(5ms);
    }
  }
  void make() {
    trims_.emplace(
        *store_, ui_.get_executor(), [this] { ++trimmed_; }, kQuiet);
  }

  int trimmed_ = 0;
  std::optional<HeapTrimAfterLoad> trims_;
};

TEST_F(HeapTrimTest, TrimsOnceAfterEachOpenHasBeenQuietWithNoAnalysisRunning) {
  make();
  run_until([&] { return trimmed_ == 1; });  // the project open at start-up
  run_for(2 * kQuiet);
  EXPECT_EQ(trimmed_, 1) << "nothing changed: no second trim";

  // Opens in quick succession wait for the last.
  store_->project_path.set("/shows/a.qvproject");
  settle();
  store_->project_path.set("/shows/b.qvproject");
  settle();
  run_for(2 * kQuiet);
  EXPECT_EQ(trimmed_, 2);

  // An open whose files are being analysed waits for the analyses.
  store_->analyzing_count.set(3);
  store_->project_path.set("/shows/c.qvproject");
  run_for(2 * kQuiet);
  EXPECT_EQ(trimmed_, 2);
  store_->analyzing_count.set(0);
  run_until([&] { return trimmed_ == 3; });
  run_for(2 * kQuiet);
  EXPECT_EQ(trimmed_, 3);
}

TEST_F(HeapTrimTest, AWaitPendingWhenTheWatcherGoesTrimsNothing) {
  make();
  trims_.reset();
  run_for(2 * kQuiet);
  EXPECT_EQ(trimmed_, 0);
}

}  // namespace
}  // namespace qv::state
