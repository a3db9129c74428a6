/*
 * Tests the runtime's primitives one by one: cancel tokens, tasks, timers, locks, channels, the
 * blocking pool and threads. Typed suites repeat their cases on an io_context and on a GLib main
 * context, reached through this->loop. Many cases start a coroutine, poll until it is parked,
 * cause the event, run the loop again and then look at the locals the coroutine wrote. Where a
 * wait is expected to go on, it is wrapped in with_timeout for 5 ms and must come back as
 * timed_out.
 */
#include <gtest/gtest.h>

#include <boost/asio/strand.hpp>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "eventually.h"
#include "platform/log.h"
#include "runtime/blocking_pool.h"
#include "runtime/loops.h"
#include "runtime/runtime.h"
#include "runtime/worker_threads.h"

namespace qv::runtime {
namespace {

using namespace std::chrono_literals;
using testing::run_task;

// Each suite below runs on a plain io_context and on the GLib-driven UI
// executor.
#define QV_ON_BOTH_LOOPS(suite)                 \
  template <class L>                            \
  class suite : public testing::LoopTest<L> {}; \
  TYPED_TEST_SUITE(suite, testing::Loops)

// Each line defines a fixture template and registers both loops for it, so it has to stand before
// the first TYPED_TEST that names the suite.
QV_ON_BOTH_LOOPS(TaskOn);
QV_ON_BOTH_LOOPS(TimerOn);
QV_ON_BOTH_LOOPS(AsyncMutexOn);
QV_ON_BOTH_LOOPS(SemaphoreOn);
QV_ON_BOTH_LOOPS(NotifierOn);
QV_ON_BOTH_LOOPS(UnboundedOn);
QV_ON_BOTH_LOOPS(OneshotOn);
QV_ON_BOTH_LOOPS(WatchOn);
QV_ON_BOTH_LOOPS(BroadcastOn);

// Cancelling travels down the tree, not up and not sideways. The sibling goes first, while the
// others can still be seen untouched; then the parent takes child and grandchild along.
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

// Cancelling through one copy shows in the other and in its stop token, and a second cancel
// changes nothing.
TEST(CancelToken, CopiesShareTheFlag) {
  CancelToken a;
  CancelToken b = a;
  b.cancel();
  b.cancel();
  EXPECT_TRUE(a.is_cancelled());
  EXPECT_TRUE(a.stop_token().stop_requested());
}

// The sleep is an hour long, so the test could not end in time if abort waited for it. Although
// the body has a return value for a sleep cut short, join reports cancelled and not that value.
TYPED_TEST(TaskOn, AbortEndsASleepingTaskAtOnce) {
  auto task = spawn(this->loop.executor(), [](std::stop_token stop) -> Task<int> {
    auto slept = co_await sleep_for(1h, stop);
    co_return slept ? 1 : 2;
  });
  this->loop.poll();  // the task is now asleep
  EXPECT_FALSE(task.is_finished());
  task.abort();
  auto joined = run_task(this->loop, task.join());
  EXPECT_TRUE(task.is_finished());
  EXPECT_EQ(joined, std::unexpected(Error::cancelled));
}

// The result is already stored when abort comes, so join still hands out the value instead of
// cancelled.
TYPED_TEST(TaskOn, AbortAfterTheEndIsHarmlessAndKeepsTheValue) {
  auto task = spawn(this->loop.executor(),
                    [](std::stop_token) -> Task<std::string> { co_return std::string("done"); });
  this->loop.run();
  ASSERT_TRUE(task.is_finished());
  task.abort();
  task.abort();
  EXPECT_EQ(run_task(this->loop, task.join()), std::string("done"));
}

TYPED_TEST(TaskOn, ThrowingBodyJoinsAsFailed) {
  log::Capture capture;
  auto task = spawn(this->loop.executor(), [](std::stop_token) -> Task<void> {
    throw std::runtime_error("boom");
    // Not reached, but it makes the lambda a coroutine. Without it the throw would leave the call
    // itself and not the task's body.
    co_return;
  });
  EXPECT_EQ(run_task(this->loop, task.join()), std::unexpected(Error::failed));
  // Detached tasks would swallow it; the log keeps it.
  auto logged = capture.find("exception escaped");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].level, log::Level::error);
  EXPECT_EQ(logged[0].field("in"), "task");
  EXPECT_EQ(logged[0].field("error"), "boom");
}

// The exception is thrown on a pool thread. The awaiting side gets Error::failed instead of a
// rethrow, and the text survives in the log alone.
TYPED_TEST(TaskOn, ThrowingBlockingJobIsLoggedAndFails) {
  log::Capture capture;
  BlockingPool pool(1);
  auto result =
      run_task(this->loop, pool.run([]() -> int { throw std::logic_error("job broke"); }));
  EXPECT_EQ(result, std::unexpected(Error::failed));
  auto logged = capture.find("exception escaped");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].field("in"), "blocking-pool job");
  EXPECT_EQ(logged[0].field("error"), "job broke");
}

// There is one thread, so the second handler can run only if that thread survived the first one's
// exception.
TEST(WorkerThreadsRun, AThrowingHandlerIsLoggedAndTheThreadServesTheWorkAfterIt) {
  log::Capture capture;
  WorkerThreads workers(1, "worker");
  std::promise<void> served;
  asio::post(workers.get_executor(), [] { throw std::runtime_error("handler broke"); });
  asio::post(workers.get_executor(), [&served] { served.set_value(); });
  EXPECT_EQ(served.get_future().wait_for(10s), std::future_status::ready);
  workers.stop();
  workers.join();
  const auto logged = capture.find("exception escaped");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].level, log::Level::error);
  EXPECT_EQ(logged[0].field("thread"), "worker");
  EXPECT_EQ(logged[0].field("error"), "handler broke");
}

TYPED_TEST(TimerOn, SleepEndsWithSuccess) {
  EXPECT_TRUE(run_task(this->loop, sleep_for(1ms)).has_value());
}

// The same receive ends in three ways: by its own limit, by a stop from outside, and with a value.
TYPED_TEST(TimerOn, WithTimeoutTellsTimeoutFromCancellation) {
  auto [tx, rx] = unbounded_channel<int>();
  // with_timeout passes in a stop token, and the receive has to take it, or it could not be ended
  // early.
  auto recv = [&rx](std::stop_token stop) { return rx.recv(stop); };

  EXPECT_EQ(run_task(this->loop, with_timeout(5ms, recv)), std::unexpected(Error::timed_out));

  CancelToken outer;
  // Cancelled before the wait starts, so the result must be cancelled without the hour passing.
  outer.cancel();
  EXPECT_EQ(run_task(this->loop, with_timeout(1h, recv, outer.stop_token())),
            std::unexpected(Error::cancelled));

  // Also shows that the two receives given up above left nothing behind that would swallow this
  // value.
  tx.send(4);
  EXPECT_EQ(run_task(this->loop, with_timeout(1h, recv)), 4);
}

// Takes the mutex in spawn order and records who got it.
Task<void> take_in_turn(AsyncMutex& mutex, std::vector<int>& order, int id, std::stop_token stop) {
  // The guard lives until the coroutine returns, which is what passes the mutex to the next
  // waiter. A cancelled wait yields no guard, so its id is not recorded.
  auto guard = co_await mutex.lock(stop);
  if (guard) order.push_back(id);
}

TYPED_TEST(AsyncMutexOn, WaitersAreServedInArrivalOrder) {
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
    AsyncMutex mutex;
    std::vector<int> order;
    // Builds five separate tokens. Filling the vector with copies of one token would share a
    // single flag, and cancelling waiter 2 would cancel them all.
    std::vector<CancelToken> tokens(5);
    // Held from the start so that all five tasks have to queue; released only when the queue is
    // complete and the chosen waiter is cancelled.
    auto held = mutex.try_lock();
    ASSERT_TRUE(held);
    for (int id = 0; id < 5; ++id) {
      asio::co_spawn(this->loop.executor(), take_in_turn(mutex, order, id, tokens[id].stop_token()),
                     asio::detached);
      this->loop.poll();  // queued before the next one arrives
    }
    EXPECT_FALSE(mutex.try_lock());
    if (c.cancelled >= 0) tokens[c.cancelled].cancel();
    held.reset();
    this->loop.run();
    EXPECT_EQ(order, c.expected);
    EXPECT_FALSE(mutex.is_locked());
  }
}

// Two permits are taken, so the third request waits until one is given back. At the end one permit
// is still held by b and the other has returned with the finished task, which leaves 1 available.
TYPED_TEST(SemaphoreOn, HandsOutItsPermitsThenQueues) {
  Semaphore analysis(2);
  auto a = analysis.try_acquire();
  auto b = analysis.try_acquire();
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(analysis.try_acquire());
  bool third = false;
  asio::co_spawn(
      this->loop.executor(),
      [&]() -> Task<void> {
        auto permit = co_await analysis.acquire();
        third = permit.has_value();
      },
      asio::detached);
  this->loop.poll();
  EXPECT_FALSE(third);
  a.reset();
  this->loop.run();
  EXPECT_TRUE(third);
  EXPECT_EQ(analysis.available(), 1u);  // the third permit went with its task
}

// With no permits at all, acquire has to wait, and the semaphore is destroyed under the waiting
// coroutine. The wait must end with closed instead of leaving the coroutine parked.
TYPED_TEST(SemaphoreOn, DestroyedWithWaitersResumesThemClosed) {
  auto sem = std::make_unique<Semaphore>(0);
  // Starts with a different error, so closed can only have come from the ended wait.
  Result<Semaphore::Permit> got = std::unexpected(Error::empty);
  asio::co_spawn(
      this->loop.executor(), [&]() -> Task<void> { got = co_await sem->acquire(); },
      asio::detached);
  this->loop.poll();
  sem.reset();
  this->loop.run();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), Error::closed);
}

// Wake-ups sent while nobody waits do not add up: two calls leave one, the first wait uses it and
// the second times out.
TYPED_TEST(NotifierOn, StoresOneWakeUpForTheNextWaiter) {
  Notifier wake;
  wake.notify_one();
  wake.notify_one();  // still only one stored
  EXPECT_TRUE(run_task(this->loop, wake.notified()).has_value());
  auto second = [&](std::stop_token stop) { return wake.notified(stop); };
  EXPECT_EQ(run_task(this->loop, with_timeout(5ms, second)), std::unexpected(Error::timed_out));
}

// A wake-up given to a task already waiting is used up by it, so nothing is stored for a later
// wait.
TYPED_TEST(NotifierOn, WakesAWaitingTask) {
  Notifier wake;
  bool woken = false;
  asio::co_spawn(
      this->loop.executor(),
      [&]() -> Task<void> {
        auto r = co_await wake.notified();
        woken = r.has_value();
      },
      asio::detached);
  this->loop.poll();
  EXPECT_FALSE(woken);
  wake.notify_one();
  this->loop.run();
  EXPECT_TRUE(woken);
  auto again = [&](std::stop_token stop) { return wake.notified(stop); };
  EXPECT_EQ(run_task(this->loop, with_timeout(5ms, again)), std::unexpected(Error::timed_out));
}

// Moving a sender adds no new one and the moved-from object does not keep the channel open. When
// the scope ends all senders are gone, yet 1, 2 and 3 still come out, in the order sent across
// copies, before closed is reported.
TYPED_TEST(UnboundedOn, ClosesAfterTheLastSenderOnceDrained) {
  auto [tx, rx] = unbounded_channel<int>();
  {
    auto copy = tx;
    copy.send(1);
    tx.send(2);
    auto moved = std::move(tx);
    moved.send(3);
  }
  EXPECT_EQ(run_task(this->loop, rx.recv()), 1);
  EXPECT_EQ(rx.try_recv(), 2);
  EXPECT_EQ(run_task(this->loop, rx.recv()), 3);
  EXPECT_EQ(run_task(this->loop, rx.recv()), std::unexpected(Error::closed));
  EXPECT_EQ(rx.try_recv(), std::unexpected(Error::closed));
}

// An empty channel reports empty while its receiver lives. Once the receiver is gone, send fails
// and returns the value as the error, so the caller still has it.
TEST(Unbounded, SendAfterTheReceiverWentHandsTheValueBack) {
  auto [tx, rx] = unbounded_channel<std::string>();
  EXPECT_EQ(rx.try_recv(), std::unexpected(Error::empty));
  { auto gone = std::move(rx); }
  EXPECT_TRUE(tx.is_closed());
  auto sent = tx.send("lost");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "lost");
}

// Closing from the receiving side refuses new values at once, but what was queued before stays
// readable.
TEST(Unbounded, ClosedReceiverDrainsWhatWasQueued) {
  auto [tx, rx] = unbounded_channel<int>();
  tx.send(1);
  rx.close();
  EXPECT_EQ(tx.send(2), std::unexpected(2));
  EXPECT_EQ(rx.try_recv(), 1);
  EXPECT_EQ(rx.try_recv(), std::unexpected(Error::closed));
}

TYPED_TEST(UnboundedOn, WaitingReceiverWakesOnSendAndOnClose) {
  auto [tx, rx] = unbounded_channel<int>();
  std::vector<Result<int>> got;
  asio::co_spawn(
      this->loop.executor(),
      [&rx = rx, &got]() -> Task<void> {
        for (;;) {
          auto v = co_await rx.recv();
          got.push_back(v);
          // The error is recorded before the loop ends, so got holds the value and then closed,
          // two entries in all.
          if (!v) co_return;
        }
      },
      asio::detached);
  this->loop.poll();
  tx.send(7);
  this->loop.poll();
  { auto last = std::move(tx); }
  this->loop.run();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], 7);
  EXPECT_EQ(got[1], std::unexpected(Error::closed));
}

// Covers three separate channels: a value sent and taken once, a sender dropped while the receiver
// waits, and a receiver gone before the send.
TYPED_TEST(OneshotOn, DeliversTheValueOrClosesOnADroppedSender) {
  {
    auto [tx, rx] = oneshot_channel<int>();
    EXPECT_EQ(rx.try_recv(), std::unexpected(Error::empty));
    // send is called on an rvalue, as a sender is good for one value.
    EXPECT_TRUE(std::move(tx).send(5).has_value());
    EXPECT_EQ(run_task(this->loop, rx.recv()), 5);
    EXPECT_EQ(rx.try_recv(), std::unexpected(Error::closed));  // taken already
  }
  {
    auto [tx, rx] = oneshot_channel<int>();
    bool done = false;
    // Holds a value at first, so the closed checked below must have been written by the coroutine.
    Result<int> got = 0;
    asio::co_spawn(
        this->loop.executor(),
        [&rx = rx, &got, &done]() -> Task<void> {
          got = co_await rx.recv();
          done = true;
        },
        asio::detached);
    this->loop.poll();
    EXPECT_FALSE(done);
    { auto dropped = std::move(tx); }
    this->loop.run();
    EXPECT_EQ(got, std::unexpected(Error::closed));
  }
  {
    auto [tx, rx] = oneshot_channel<std::string>();
    { auto gone = std::move(rx); }
    EXPECT_TRUE(tx.is_closed());
    EXPECT_EQ(std::move(tx).send("back"), std::unexpected(std::string("back")));
  }
}

// An io_context whose services can be shut down while it lives, as happens
// to a worker pool at the end: a post onto one of its strands then destroys
// the handler, and with it the waiting coroutine's frame, at once.
struct ShutDownContext : asio::io_context {
  using asio::io_context::shutdown;
};

// The receiver is taken by value here and in the two functions after it, so it lives in the
// coroutine's frame and dies with it. A reference would leave it in the test, and destroying the
// frame would no longer touch the channel.
Task<void> hold_oneshot(OneshotReceiver<int> rx) {
  (void)co_await rx.recv();
}
Task<void> hold_unbounded(Receiver<int> rx) {
  (void)co_await rx.recv();
}
Task<void> hold_broadcast(BroadcastReceiver<int> rx) {
  (void)co_await rx.recv();
}

// False when `wake` has not returned within 5 s on its own thread (which is
// then left behind, stuck).
bool returns_in_time(std::move_only_function<void()> wake) {
  // Shared with the detached thread, which may outlast this call if wake is stuck; a promise on
  // this stack would then be gone when it is set.
  auto done = std::make_shared<std::promise<void>>();
  auto returned = done->get_future();
  std::thread([wake = std::move(wake), done]() mutable {
    wake();
    done->set_value();
  }).detach();
  return returned.wait_for(5s) == std::future_status::ready;
}

// The frame destroyed by the wake-up owns the channel's other end, whose
// destructor takes the channel's lock again.
TEST(WakeOntoAShutDownStrand, DestroysTheWaitingFrameWithoutDeadlock) {
  {
    // The order matters in all three blocks: poll parks the coroutine in recv, shutdown makes the
    // strand drop handlers, and then the wake-up is sent. The oneshot is woken by dropping its
    // sender, the other two by sending a value.
    ShutDownContext ctx;
    auto [tx, rx] = oneshot_channel<int>();
    asio::co_spawn(asio::make_strand(ctx), hold_oneshot(std::move(rx)), asio::detached);
    ctx.poll();
    ctx.shutdown();
    EXPECT_TRUE(returns_in_time([tx = std::move(tx)]() mutable { auto dropped = std::move(tx); }));
  }
  {
    ShutDownContext ctx;
    auto [tx, rx] = unbounded_channel<int>();
    asio::co_spawn(asio::make_strand(ctx), hold_unbounded(std::move(rx)), asio::detached);
    ctx.poll();
    ctx.shutdown();
    EXPECT_TRUE(returns_in_time([tx = std::move(tx)] { (void)tx.send(1); }));
  }
  {
    ShutDownContext ctx;
    auto [tx, rx] = broadcast_channel<int>();
    asio::co_spawn(asio::make_strand(ctx), hold_broadcast(std::move(rx)), asio::detached);
    ctx.poll();
    ctx.shutdown();
    EXPECT_TRUE(returns_in_time([tx = std::move(tx)] { (void)tx.send(1); }));
  }
}

// A job that overruns its limit keeps its thread, so the pool has to add another for the work that
// follows. The second half checks that destroying the pool does not wait for a job that was given
// up.
TEST(BlockingPool, JobsLeftStuckStarveNoOneAndDoNotHoldUpItsEnd) {
  testing::IoLoop io;
  auto pool = std::make_unique<BlockingPool>(2);
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  // More stuck jobs than the pool has threads, each given up after 50 ms.
  for (int i = 0; i < 3; ++i) {
    // The gate is captured by value, because the job goes on waiting on it after run has already
    // returned timed_out.
    EXPECT_EQ(run_task(io, pool->run([gate] { gate.wait(); }, 50ms)),
              std::unexpected(Error::timed_out));
  }
  // Three jobs are still blocked, more than the two original threads, so an answer of 7 needs a
  // thread added since.
  EXPECT_EQ(run_task(io, pool->run([] { return 7; }, 5s)), 7);
  EXPECT_EQ(pool->thread_count(), 5u);  // its own two, and one beside each stuck job
  release.set_value();
  // The added threads end at a time of their own after the release, so the count is awaited
  // instead of read once.
  EXPECT_TRUE(qv::test::eventually([&] { return pool->thread_count() == 2; }));

  std::promise<void> never;
  std::shared_future<void> stuck = never.get_future().share();
  auto cancel = std::make_shared<CancelToken>();
  // No time limit is given here, so the stop token is what ends this wait.
  auto waiting = pool->run([stuck] { stuck.wait(); }, std::nullopt, cancel->stop_token());
  asio::post(io.executor(), [cancel] { cancel->cancel(); });
  EXPECT_EQ(run_task(io, std::move(waiting)), std::unexpected(Error::cancelled));
  // The end waits for no job nobody waits for.
  EXPECT_TRUE(returns_in_time([&pool] { pool.reset(); }));
  // Set after the pool is gone, so the quick end above cannot be due to the job finishing.
  never.set_value();
}

// Sending an equal value returns false and leaves the version at 0; a different one moves it to 1.
// Reading with borrow does not mark a change as seen, borrow_and_update does.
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

// Both receivers look at the value 1, but first was there before it was sent and late came after.
// So first has a change waiting, while late waits until 2 is sent.
TYPED_TEST(WatchOn, NewSubscriberCountsTheCurrentValueAsSeen) {
  auto [tx, first] = watch_channel<int>(0);
  tx.send(1);
  auto late = tx.subscribe();
  EXPECT_TRUE(first.has_changed());
  EXPECT_FALSE(late.has_changed());
  EXPECT_TRUE(run_task(this->loop, first.changed()).has_value());  // returns at once

  auto wait_late = [&late](std::stop_token stop) { return late.changed(stop); };
  EXPECT_EQ(run_task(this->loop, with_timeout(5ms, wait_late)), std::unexpected(Error::timed_out));
  tx.send(2);
  EXPECT_TRUE(run_task(this->loop, late.changed()).has_value());
  EXPECT_EQ(late.borrow(), 2);
}

// A change not yet seen is reported before the close, and the last value can still be borrowed
// after it.
TYPED_TEST(WatchOn, SenderGoneClosesAfterTheLastChange) {
  auto [tx, rx] = watch_channel<int>(0);
  tx.send(1);
  { auto gone = std::move(tx); }
  EXPECT_TRUE(run_task(this->loop, rx.changed()).has_value());
  EXPECT_EQ(run_task(this->loop, rx.changed()), std::unexpected(Error::closed));
  EXPECT_EQ(rx.borrow(), 1);
}

// The channel keeps just the newest value. Receiver a reads 1 before 2 is sent and misses nothing;
// b has read nothing by then, so it is told once that it lagged and then gets 2.
TYPED_TEST(BroadcastOn, EveryReceiverGetsEachValueAndLaggardsSkipToTheNewest) {
  auto [tx, a] = broadcast_channel<int>();
  auto b = tx.subscribe();
  tx.send(1);
  EXPECT_EQ(run_task(this->loop, a.recv()), 1);
  tx.send(2);
  EXPECT_EQ(run_task(this->loop, a.recv()), 2);
  EXPECT_EQ(run_task(this->loop, b.recv()), std::unexpected(Error::lagged));
  EXPECT_EQ(run_task(this->loop, b.recv()), 2);
  EXPECT_EQ(b.try_recv(), std::unexpected(Error::empty));
  auto late = tx.subscribe();
  EXPECT_EQ(late.try_recv(), std::unexpected(Error::empty));  // only values from now on
}

TYPED_TEST(BroadcastOn, ClosesWhenTheLastSenderGoesAndRefusesWithoutReceivers) {
  auto [tx, rx] = broadcast_channel<int>();
  {
    auto copy = tx;
    { auto gone = std::move(tx); }
    // The copy still counts as a sender, so the channel is empty and not yet closed.
    EXPECT_EQ(rx.try_recv(), std::unexpected(Error::empty));
  }
  EXPECT_EQ(run_task(this->loop, rx.recv()), std::unexpected(Error::closed));

  // Made without a channel, it has no receivers, so send hands the value back.
  BroadcastSender<int> lonely;
  EXPECT_EQ(lonely.send(9), std::unexpected(9));
}

// Iterates the main context by hand and counts the rounds, so a loop that kept waking to look at
// its timers would exceed the limit below.
TEST(GlibContext, ASleepResumesUnderTheMainContextsIterationWithoutPolling) {
  testing::GlibLoop loop;
  bool done = false;
  auto task = spawn(loop.executor(), [&done](std::stop_token stop) -> Task<void> {
    auto slept = co_await sleep_for(50ms, stop);
    done = slept.has_value();
  });
  const auto start = std::chrono::steady_clock::now();
  int iterations = 0;
  while (!done) {
    // TRUE lets the call block until a source is ready, which is what makes the count meaningful.
    g_main_context_iteration(loop.main_context(), TRUE);
    ++iterations;
  }
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
  // Woken by the post that started the task and by the timer, not by polling.
  EXPECT_LE(iterations, 4);
  // done is set inside the body, before the task itself counts as finished, so the loop has to run
  // on a little.
  loop.run_until([&] { return task.is_finished(); });
  loop.poll();
  EXPECT_FALSE(g_main_context_iteration(loop.main_context(), FALSE));  // idle: nothing ready
}

// The test thread blocks inside the main context while another thread posts. A post that failed to
// wake it would leave the loop waiting, so the failure would be a hang. Several posts may run in
// one iteration, so handlers are counted and not rounds.
TEST(GlibContext, PostsFromOtherThreadsWakeTheMainContext) {
  testing::GlibLoop loop;
  std::atomic<int> ran{0};
  std::thread poster([&] {
    for (int i = 0; i < 100; ++i) asio::post(loop.executor(), [&ran] { ++ran; });
  });
  loop.run_until([&] { return ran.load() == 100; });
  poster.join();
  EXPECT_EQ(ran.load(), 100);
}

// The go flag keeps the thread alive until both callbacks are set, so neither registration can
// come too late.
TEST(ThreadHandle, ReportsItsEnd) {
  std::atomic<bool> go{false};
  auto thread = ThreadHandle::spawn("test", platform::ThreadRole::normal, [&go] {
    while (!go.load()) std::this_thread::yield();
  });
  EXPECT_FALSE(thread.is_finished());
  // The last call set runs once, on the thread, seeing it finished.
  int replaced = 0;
  std::atomic<int> told{0};
  std::atomic<bool> finished_when_told{false};
  EXPECT_TRUE(thread.when_finished([&replaced] { ++replaced; }));
  // Replaces the callback set just before, which is why replaced stays 0. It refers to thread by
  // reference, so the handle must stay in place until the callback has run.
  EXPECT_TRUE(thread.when_finished([&] {
    finished_when_told = thread.is_finished();
    ++told;
  }));
  go = true;
  thread.join();
  EXPECT_TRUE(thread.is_finished());
  EXPECT_EQ(replaced, 0);
  EXPECT_EQ(told.load(), 1);
  EXPECT_TRUE(finished_when_told.load());
  // After the end a callback is refused and not run late: told stays at 1.
  EXPECT_FALSE(thread.when_finished([&told] { ++told; })) << "ended already";
  EXPECT_EQ(told.load(), 1);
  // A handle without a thread counts as finished, and it refuses a callback in the same way.
  EXPECT_TRUE(ThreadHandle{}.is_finished());
  EXPECT_FALSE(ThreadHandle{}.when_finished([] {}));
}

// An exception leaving the body must not end the process: it is logged under the thread's name,
// and join and is_finished work as after a normal end.
TEST(ThreadHandle, AThrowingBodyIsLoggedAndTheThreadCountsAsFinished) {
  log::Capture capture;
  auto thread = ThreadHandle::spawn("remote-server", platform::ThreadRole::normal, [] {
    throw std::system_error(EADDRINUSE, std::generic_category());
  });
  thread.join();
  EXPECT_TRUE(thread.is_finished());
  const auto logged = capture.find("exception escaped");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].field("thread"), "remote-server");
  // Looks for part of the system's text for EADDRINUSE, as the full wording may differ between
  // systems.
  EXPECT_NE(logged[0].field("error").find("in use"), std::string::npos);
}

// The list is written out by hand, so an error added to the enum has to be added here to be
// covered.
TEST(RuntimeError, EveryErrorHasAText) {
  for (auto e : {Error::closed, Error::empty, Error::cancelled, Error::timed_out, Error::lagged,
                 Error::failed}) {
    EXPECT_FALSE(user_text(e).empty());
  }
  EXPECT_EQ(user_text(Error::timed_out), "timed out");
}

}  // namespace
}  // namespace qv::runtime
