// Runs under ThreadSanitizer as well: many threads against one primitive.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <vector>

#include "runtime/run_task.h"
#include "runtime/runtime.h"

namespace qv::runtime {
namespace {

using namespace std::chrono_literals;
using testing::run_task;

// Eight tasks on four threads take the mutex 200 times each and count how many are inside at once.
// A peak of 1 and a plain counter that ends at 8 * 200 = 1600 show that the holders excluded one
// another.
TEST(AsyncMutexThreads, NeverHasTwoHolders) {
  asio::thread_pool workers(4);
  AsyncMutex mutex;
  std::atomic<int> holders{0};
  std::atomic<int> most{0};
  long counter = 0;  // guarded by the mutex only
  constexpr int kTasks = 8, kRounds = 200;
  std::vector<TaskHandle<void>> tasks;
  for (int t = 0; t < kTasks; ++t) {
    tasks.push_back(spawn(workers.get_executor(), [&](std::stop_token) -> Task<void> {
      for (int i = 0; i < kRounds; ++i) {
        auto guard = co_await mutex.lock();
        int now = holders.fetch_add(1) + 1;
        int seen = most.load();
        // Raises the recorded peak to now. A failed exchange reloads seen, so the loop also ends
        // when another thread has stored a value at least as high.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        ++counter;
        // Suspends while the guard is held, so other tasks get to run and contend, and the holder
        // may resume on another thread.
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        // Has to come before the guard is released at the end of the round, or the next holder
        // could count 2 without any overlap.
        holders.fetch_sub(1);
      }
    }));
  }
  // Waits until the pool has no work left, after which counter can be read without the mutex.
  workers.join();
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(counter, kTasks * kRounds);
  for (auto& t : tasks) EXPECT_TRUE(t.is_finished());
}

// The limits run from 50 to 110 microseconds (i % 7 from 0 to 6), short enough for a timeout to
// coincide with a hand-over. Each round must end as acquired or timed out, 1600 in all, and the
// mutex must be free at the end.
TEST(AsyncMutexThreads, TimeoutsRacingHandOversLoseNoPermit) {
  asio::thread_pool workers(4);
  AsyncMutex mutex;
  std::atomic<int> holders{0};
  std::atomic<int> most{0};
  std::atomic<int> acquired{0}, timed_out{0};
  constexpr int kTasks = 8, kRounds = 200;
  for (int t = 0; t < kTasks; ++t) {
    spawn(workers.get_executor(), [&](std::stop_token) -> Task<void> {
      for (int i = 0; i < kRounds; ++i) {
        auto guard =
            co_await with_timeout(std::chrono::microseconds(50 + 10 * (i % 7)),
                                  [&mutex](std::stop_token stop) { return mutex.lock(stop); });
        if (!guard) {
          ++timed_out;
          continue;
        }
        ++acquired;
        int now = holders.fetch_add(1) + 1;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        holders.fetch_sub(1);
      }
    });
  }
  workers.join();
  EXPECT_EQ(acquired + timed_out, kTasks * kRounds);
  EXPECT_GT(acquired.load(), 0);
  EXPECT_EQ(most.load(), 1);
  EXPECT_FALSE(mutex.is_locked());  // no grant went to a waiter that had given up
}

// Four threads send the numbers 0 to 999, tagged with their own index, into one channel. Order is
// checked within a sender; how the senders interleave is left open.
TEST(UnboundedThreads, KeepsEachSendersOrderAcrossThreads) {
  asio::io_context io;
  auto [tx, rx] = unbounded_channel<std::pair<int, int>>();
  constexpr int kSenders = 4, kEach = 1000;
  std::vector<std::thread> threads;
  for (int s = 0; s < kSenders; ++s) {
    // Every thread owns a copy of the sender and drops it when it ends. The original is dropped
    // below, so the channel closes after the last thread and the drain loop can finish.
    threads.emplace_back([s, tx = tx] {
      for (int i = 0; i < kEach; ++i) tx.send({s, i});
    });
  }
  { auto ours = std::move(tx); }
  // Maps a sender to the number expected next, starting at 0. A gap, repeat or swap clears the
  // map, which the caller notices as a wrong size.
  auto drain = [](Receiver<std::pair<int, int>>& rx) -> Task<std::map<int, int>> {
    std::map<int, int> next;
    bool ordered = true;
    while (auto v = co_await rx.recv()) {
      ordered = ordered && v->second == next[v->first];
      next[v->first] = v->second + 1;
    }
    if (!ordered) next.clear();
    co_return next;
  };
  auto next = run_task(io, drain(rx));
  for (auto& t : threads) t.join();
  ASSERT_EQ(next.size(), static_cast<std::size_t>(kSenders));
  for (auto [sender, count] : next) EXPECT_EQ(count, kEach) << sender;
}

// A lost wake-up shows as a test that hangs. The waker holds back the next notify until the last
// one is acknowledged, because a notifier stores a single wake-up and two in a row could merge
// into one.
TEST(NotifierThreads, WakeFromAnotherThreadIsNeverLost) {
  asio::io_context io;
  Notifier wake;
  constexpr int kRounds = 200;
  std::atomic<int> acknowledged{0};
  std::thread waker([&] {
    for (int i = 0; i < kRounds; ++i) {
      wake.notify_one();
      while (acknowledged.load() == i) std::this_thread::yield();
    }
  });
  auto wait_all = [&]() -> Task<int> {
    int woken = 0;
    for (int i = 0; i < kRounds; ++i) {
      if (co_await wake.notified()) ++woken;
      acknowledged.fetch_add(1);
    }
    co_return woken;
  };
  EXPECT_EQ(run_task(io, wait_all()), kRounds);
  waker.join();
}

// Records where and whether it was destroyed.
struct Late {
  // Shared, so the flags stay valid however late the object dies. A null pointer marks a
  // moved-from or default-made object, whose destructor then reports nothing.
  std::shared_ptr<std::atomic<bool>> destroyed;
  std::shared_ptr<std::atomic<bool>> on_caller_thread;
  std::thread::id caller;
  Late(std::shared_ptr<std::atomic<bool>> d, std::shared_ptr<std::atomic<bool>> c,
       std::thread::id t)
      : destroyed(std::move(d)), on_caller_thread(std::move(c)), caller(t) {}
  Late() = default;  // co_spawn in tests wants a default value
  Late(Late&& o) noexcept = default;
  ~Late() {
    if (!destroyed) return;  // moved from
    // Stored before destroyed, because the test reads this flag once it has seen the other one
    // set.
    on_caller_thread->store(std::this_thread::get_id() == caller);
    destroyed->store(true);
  }
};

// The job outlasts its 5 ms limit on purpose and returns a value nobody waits for. That value must
// still be destroyed, and on a thread other than the caller's.
TEST(BlockingPoolThreads, TimedOutJobsResultIsDestroyedWhenItArrives) {
  asio::io_context io;
  BlockingPool pool(2);
  auto destroyed = std::make_shared<std::atomic<bool>>(false);
  auto on_caller = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> release{false};
  auto caller = std::this_thread::get_id();

  auto result = run_task(io, pool.run(
                                 [&] {
                                   while (!release.load()) std::this_thread::sleep_for(1ms);
                                   return Late(destroyed, on_caller, caller);
                                 },
                                 5ms));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), Error::timed_out);
  EXPECT_FALSE(destroyed->load());  // the job is still running

  release = true;
  // Polls for about 5 seconds at most, as the job finishes at a time of its own.
  for (int i = 0; i < 5000 && !destroyed->load(); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(destroyed->load());
  EXPECT_FALSE(on_caller->load());
}

TEST(BlockingPoolThreads, ReturnsTheJobsValue) {
  asio::io_context io;
  BlockingPool pool(2);
  auto caller = std::this_thread::get_id();
  auto other = run_task(io, pool.run([caller] { return std::this_thread::get_id() != caller; }));
  EXPECT_EQ(other, true);
  int touched = 0;
  // A job without a return value still reports success, and the limit of an hour does not delay a
  // job that ends early.
  EXPECT_TRUE(run_task(io, pool.run([&touched] { touched = 1; }, 1h)).has_value());
  EXPECT_EQ(touched, 1);
}

}  // namespace
}  // namespace qv::runtime
