#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "runtime/run_task.h"
#include "runtime/runtime.h"

namespace qv::runtime {
namespace {

using namespace std::chrono_literals;
using testing::run_task;

TEST(CancelToken, ParentReachesChildrenButNotTheOtherWay) {
  CancelToken parent;
  CancelToken child = parent.child();
  CancelToken grandchild = child.child();
  CancelToken sibling = parent.child();

  sibling.cancel();
  EXPECT_TRUE(sibling.is_cancelled());
  EXPECT_FALSE(parent.is_cancelled());
  EXPECT_FALSE(child.is_cancelled());

  parent.cancel();
  EXPECT_TRUE(child.is_cancelled());
  EXPECT_TRUE(grandchild.is_cancelled());
  EXPECT_TRUE(parent.child().is_cancelled());  // born cancelled
}

TEST(CancelToken, CopiesShareTheFlag) {
  CancelToken a;
  CancelToken b = a;
  b.cancel();
  b.cancel();
  EXPECT_TRUE(a.is_cancelled());
  EXPECT_TRUE(a.stop_token().stop_requested());
}

TEST(Task, AbortEndsASleepingTaskAtOnce) {
  asio::io_context io;
  auto task = spawn(io.get_executor(), [](std::stop_token stop) -> Task<int> {
    auto slept = co_await sleep_for(1h, stop);
    co_return slept ? 1 : 2;
  });
  io.poll();  // the task is now asleep
  EXPECT_FALSE(task.is_finished());
  task.abort();
  auto joined = run_task(io, task.join());
  EXPECT_TRUE(task.is_finished());
  EXPECT_EQ(joined, std::unexpected(Error::cancelled));
}

TEST(Task, AbortAfterTheEndIsHarmlessAndKeepsTheValue) {
  asio::io_context io;
  auto task = spawn(io.get_executor(),
                    [](std::stop_token) -> Task<std::string> { co_return std::string("done"); });
  io.run();
  ASSERT_TRUE(task.is_finished());
  task.abort();
  task.abort();
  EXPECT_EQ(run_task(io, task.join()), std::string("done"));
}

TEST(Task, ThrowingBodyJoinsAsFailed) {
  asio::io_context io;
  auto task = spawn(io.get_executor(), [](std::stop_token) -> Task<void> {
    throw std::runtime_error("boom");
    co_return;
  });
  EXPECT_EQ(run_task(io, task.join()), std::unexpected(Error::failed));
}

TEST(Timer, SleepEndsWithSuccess) {
  asio::io_context io;
  EXPECT_TRUE(run_task(io, sleep_for(1ms)).has_value());
}

TEST(Timer, WithTimeoutTellsTimeoutFromCancellation) {
  asio::io_context io;
  auto [tx, rx] = unbounded_channel<int>();
  auto recv = [&rx](std::stop_token stop) { return rx.recv(stop); };

  EXPECT_EQ(run_task(io, with_timeout(5ms, recv)), std::unexpected(Error::timed_out));

  CancelToken outer;
  outer.cancel();
  EXPECT_EQ(run_task(io, with_timeout(1h, recv, outer.stop_token())),
            std::unexpected(Error::cancelled));

  tx.send(4);
  EXPECT_EQ(run_task(io, with_timeout(1h, recv)), 4);
}

// Takes the mutex in spawn order and records who got it.
Task<void> take_in_turn(AsyncMutex& mutex, std::vector<int>& order, int id, std::stop_token stop) {
  auto guard = co_await mutex.lock(stop);
  if (guard) order.push_back(id);
}

TEST(AsyncMutex, WaitersAreServedInArrivalOrder) {
  struct Case {
    const char* name;
    int cancelled;  // waiter whose stop fires while queued; -1 for none
    std::vector<int> expected;
  };
  const Case cases[] = {
      {"all wait", -1, {0, 1, 2, 3, 4}},
      {"a cancelled waiter gives up its place", 2, {0, 1, 3, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    AsyncMutex mutex;
    std::vector<int> order;
    std::vector<CancelToken> tokens(5);
    auto held = mutex.try_lock();
    ASSERT_TRUE(held);
    for (int id = 0; id < 5; ++id) {
      asio::co_spawn(io, take_in_turn(mutex, order, id, tokens[id].stop_token()), asio::detached);
      io.poll();  // queued before the next one arrives
    }
    EXPECT_FALSE(mutex.try_lock());
    if (c.cancelled >= 0) tokens[c.cancelled].cancel();
    held.reset();
    io.restart();
    io.run();
    EXPECT_EQ(order, c.expected);
    EXPECT_FALSE(mutex.is_locked());
  }
}

TEST(Semaphore, HandsOutItsPermitsThenQueues) {
  asio::io_context io;
  Semaphore analysis(2);
  auto a = analysis.try_acquire();
  auto b = analysis.try_acquire();
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(analysis.try_acquire());
  bool third = false;
  asio::co_spawn(
      io,
      [&]() -> Task<void> {
        auto permit = co_await analysis.acquire();
        third = permit.has_value();
      },
      asio::detached);
  io.poll();
  EXPECT_FALSE(third);
  a.reset();
  io.run();
  EXPECT_TRUE(third);
  EXPECT_EQ(analysis.available(), 1u);  // the third permit went with its task
}

TEST(Semaphore, DestroyedWithWaitersResumesThemClosed) {
  asio::io_context io;
  auto sem = std::make_unique<Semaphore>(0);
  Result<Semaphore::Permit> got = std::unexpected(Error::empty);
  asio::co_spawn(
      io, [&]() -> Task<void> { got = co_await sem->acquire(); }, asio::detached);
  io.poll();
  sem.reset();
  io.restart();
  io.run();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), Error::closed);
}

TEST(Notifier, StoresOneWakeUpForTheNextWaiter) {
  asio::io_context io;
  Notifier wake;
  wake.notify_one();
  wake.notify_one();  // still only one stored
  EXPECT_TRUE(run_task(io, wake.notified()).has_value());
  auto second = [&](std::stop_token stop) { return wake.notified(stop); };
  EXPECT_EQ(run_task(io, with_timeout(5ms, second)), std::unexpected(Error::timed_out));
}

TEST(Notifier, WakesAWaitingTask) {
  asio::io_context io;
  Notifier wake;
  bool woken = false;
  asio::co_spawn(
      io, [&]() -> Task<void> { woken = (co_await wake.notified()).has_value(); }, asio::detached);
  io.poll();
  EXPECT_FALSE(woken);
  wake.notify_one();
  io.run();
  EXPECT_TRUE(woken);
  auto again = [&](std::stop_token stop) { return wake.notified(stop); };
  EXPECT_EQ(run_task(io, with_timeout(5ms, again)), std::unexpected(Error::timed_out));
}

TEST(Unbounded, ClosesAfterTheLastSenderOnceDrained) {
  asio::io_context io;
  auto [tx, rx] = unbounded_channel<int>();
  {
    auto copy = tx;
    copy.send(1);
    tx.send(2);
    auto moved = std::move(tx);
    moved.send(3);
  }
  EXPECT_EQ(run_task(io, rx.recv()), 1);
  EXPECT_EQ(rx.try_recv(), 2);
  EXPECT_EQ(run_task(io, rx.recv()), 3);
  EXPECT_EQ(run_task(io, rx.recv()), std::unexpected(Error::closed));
  EXPECT_EQ(rx.try_recv(), std::unexpected(Error::closed));
}

TEST(Unbounded, SendAfterTheReceiverWentHandsTheValueBack) {
  auto [tx, rx] = unbounded_channel<std::string>();
  EXPECT_EQ(rx.try_recv(), std::unexpected(Error::empty));
  { auto gone = std::move(rx); }
  EXPECT_TRUE(tx.is_closed());
  auto sent = tx.send("lost");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "lost");
}

TEST(Unbounded, ClosedReceiverDrainsWhatWasQueued) {
  auto [tx, rx] = unbounded_channel<int>();
  tx.send(1);
  rx.close();
  EXPECT_EQ(tx.send(2), std::unexpected(2));
  EXPECT_EQ(rx.try_recv(), 1);
  EXPECT_EQ(rx.try_recv(), std::unexpected(Error::closed));
}

TEST(Unbounded, WaitingReceiverWakesOnSendAndOnClose) {
  asio::io_context io;
  auto [tx, rx] = unbounded_channel<int>();
  std::vector<Result<int>> got;
  asio::co_spawn(
      io,
      [&rx = rx, &got]() -> Task<void> {
        for (;;) {
          auto v = co_await rx.recv();
          got.push_back(v);
          if (!v) co_return;
        }
      },
      asio::detached);
  io.poll();
  tx.send(7);
  io.poll();
  { auto last = std::move(tx); }
  io.run();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], 7);
  EXPECT_EQ(got[1], std::unexpected(Error::closed));
}

TEST(Oneshot, DeliversTheValueOrClosesOnADroppedSender) {
  asio::io_context io;
  {
    auto [tx, rx] = oneshot_channel<int>();
    EXPECT_EQ(rx.try_recv(), std::unexpected(Error::empty));
    EXPECT_TRUE(std::move(tx).send(5).has_value());
    EXPECT_EQ(run_task(io, rx.recv()), 5);
    EXPECT_EQ(rx.try_recv(), std::unexpected(Error::closed));  // taken already
  }
  {
    auto [tx, rx] = oneshot_channel<int>();
    bool done = false;
    Result<int> got = 0;
    asio::co_spawn(
        io,
        [&rx = rx, &got, &done]() -> Task<void> {
          got = co_await rx.recv();
          done = true;
        },
        asio::detached);
    io.restart();
    io.poll();
    EXPECT_FALSE(done);
    { auto dropped = std::move(tx); }
    io.run();
    EXPECT_EQ(got, std::unexpected(Error::closed));
  }
  {
    auto [tx, rx] = oneshot_channel<std::string>();
    { auto gone = std::move(rx); }
    EXPECT_TRUE(tx.is_closed());
    EXPECT_EQ(std::move(tx).send("back"), std::unexpected(std::string("back")));
  }
}

TEST(Watch, VersionMovesOnlyOnChange) {
  auto [tx, rx] = watch_channel<std::string>("{}");
  EXPECT_EQ(rx.borrow(), "{}");
  EXPECT_FALSE(rx.has_changed());  // the initial value counts as seen
  EXPECT_FALSE(tx.send("{}"));
  EXPECT_EQ(tx.version(), 0u);
  EXPECT_FALSE(rx.has_changed());
  EXPECT_TRUE(tx.send("{\"a\":1}"));
  EXPECT_EQ(tx.version(), 1u);
  EXPECT_TRUE(rx.has_changed());
  EXPECT_EQ(rx.borrow_and_update(), "{\"a\":1}");
  EXPECT_FALSE(rx.has_changed());
}

TEST(Watch, NewSubscriberCountsTheCurrentValueAsSeen) {
  asio::io_context io;
  auto [tx, first] = watch_channel<int>(0);
  tx.send(1);
  auto late = tx.subscribe();
  EXPECT_TRUE(first.has_changed());
  EXPECT_FALSE(late.has_changed());
  EXPECT_TRUE(run_task(io, first.changed()).has_value());  // returns at once

  auto wait_late = [&late](std::stop_token stop) { return late.changed(stop); };
  EXPECT_EQ(run_task(io, with_timeout(5ms, wait_late)), std::unexpected(Error::timed_out));
  tx.send(2);
  EXPECT_TRUE(run_task(io, late.changed()).has_value());
  EXPECT_EQ(late.borrow(), 2);
}

TEST(Watch, SenderGoneClosesAfterTheLastChange) {
  asio::io_context io;
  auto [tx, rx] = watch_channel<int>(0);
  tx.send(1);
  { auto gone = std::move(tx); }
  EXPECT_TRUE(run_task(io, rx.changed()).has_value());
  EXPECT_EQ(run_task(io, rx.changed()), std::unexpected(Error::closed));
  EXPECT_EQ(rx.borrow(), 1);
}

TEST(Broadcast, EveryReceiverGetsEachValueAndLaggardsSkipToTheNewest) {
  asio::io_context io;
  auto [tx, a] = broadcast_channel<int>();
  auto b = tx.subscribe();
  tx.send(1);
  EXPECT_EQ(run_task(io, a.recv()), 1);
  tx.send(2);
  EXPECT_EQ(run_task(io, a.recv()), 2);
  EXPECT_EQ(run_task(io, b.recv()), std::unexpected(Error::lagged));
  EXPECT_EQ(run_task(io, b.recv()), 2);
  EXPECT_EQ(b.try_recv(), std::unexpected(Error::empty));
  auto late = tx.subscribe();
  EXPECT_EQ(late.try_recv(), std::unexpected(Error::empty));  // only values from now on
}

TEST(Broadcast, ClosesWhenTheLastSenderGoesAndRefusesWithoutReceivers) {
  asio::io_context io;
  auto [tx, rx] = broadcast_channel<int>();
  {
    auto copy = tx;
    { auto gone = std::move(tx); }
    EXPECT_EQ(rx.try_recv(), std::unexpected(Error::empty));
  }
  EXPECT_EQ(run_task(io, rx.recv()), std::unexpected(Error::closed));

  BroadcastSender<int> lonely;
  EXPECT_EQ(lonely.send(9), std::unexpected(9));
}

TEST(ThreadHandle, ReportsItsEnd) {
  std::atomic<bool> go{false};
  auto thread = ThreadHandle::spawn([&go] {
    while (!go.load()) std::this_thread::yield();
  });
  EXPECT_FALSE(thread.is_finished());
  go = true;
  thread.join();
  EXPECT_TRUE(thread.is_finished());
  EXPECT_TRUE(ThreadHandle{}.is_finished());
}

TEST(RuntimeError, EveryErrorHasAText) {
  for (auto e : {Error::closed, Error::empty, Error::cancelled, Error::timed_out, Error::lagged,
                 Error::failed}) {
    EXPECT_FALSE(user_text(e).empty());
  }
  EXPECT_EQ(user_text(Error::timed_out), "timed out");
}

}  // namespace
}  // namespace qv::runtime
