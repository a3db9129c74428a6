/*
 * Checks that a scheduled go track hands its message to the sender function once its delay has
 * passed, hands over nothing when aborted earlier, and logs an error when the sender reports
 * failure. The sender wraps a real channel, so the tests read the receiving end after the task's
 * handle has finished.
 */
#include "control/go_track.h"

#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>
#include <mutex>

#include "peers.h"
#include "platform/log.h"
#include "runtime/mpsc.h"

namespace qv::control {
namespace {

using namespace std::chrono_literals;
using testing::wait_until;

class GoTrackTest : public ::testing::Test {
 protected:
  ~GoTrackTest() override { pool_.join(); }

  // A sender over a real engine-message channel, as the store hands out.
  GoTrackSender sender() {
    // Captures its own copy of the channel's sender; the result is false once the receiver is
    // closed.
    return [tx = channel_.first](model::GoTrack t) { return tx.send(std::move(t)).has_value(); };
  }

  boost::asio::thread_pool pool_{2};
  std::pair<runtime::Sender<model::GoTrack>, runtime::Receiver<model::GoTrack>> channel_ =
      runtime::unbounded_channel<model::GoTrack>();
  log::Capture log_;
};

// Builds equal tracks for equal targets, so a test can compare what arrived with a second call.
model::GoTrack play_cue(std::string target) {
  model::GoTrack t;
  t.mode = model::GoMode::PlayCue;
  t.target = std::move(target);
  t.startoverride = model::Duration::from_seconds(30);
  t.fadecurve = model::FadeCurve::Linear;
  return t;
}

TEST_F(GoTrackTest, SendsItsActionAfterItsDelay) {
  auto start = std::chrono::steady_clock::now();
  auto handle = schedule_go_track(pool_.get_executor(), play_cue("cue-7"), 200ms, sender());
  std::this_thread::sleep_for(100ms);
  // Halfway through the 200 ms delay, nothing may have been sent.
  EXPECT_FALSE(channel_.second.try_recv());
  ASSERT_TRUE(wait_until([&] { return handle.is_finished(); }));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
  auto sent = channel_.second.try_recv();
  ASSERT_TRUE(sent);
  EXPECT_EQ(*sent, play_cue("cue-7"));
  EXPECT_TRUE(log_.records().empty());
}

TEST_F(GoTrackTest, AbortedBeforeItsTimeSendsNothing) {
  auto handle = schedule_go_track(pool_.get_executor(), play_cue("cue-7"), 5s, sender());
  handle.abort();
  ASSERT_TRUE(wait_until([&] { return handle.is_finished(); }));
  EXPECT_FALSE(channel_.second.try_recv());
  EXPECT_TRUE(log_.records().empty());
}

TEST_F(GoTrackTest, ClosedChannelLogsTheFailure) {
  // Closing the receiving end makes the send fail, which the task sees as false.
  channel_.second.close();
  auto handle = schedule_go_track(pool_.get_executor(), play_cue("cue-7"), 0ms, sender());
  ASSERT_TRUE(wait_until([&] { return handle.is_finished(); }));
  auto records = log_.find("Failed to send GoTrack message");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, log::Level::error);
}

}  // namespace
}  // namespace qv::control
