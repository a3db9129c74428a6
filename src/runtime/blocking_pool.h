// Threads for work that blocks (file opens, checksums, decoding, device
// queries), kept off the UI thread and the worker pool. A job may be given a
// timeout: the waiting task then resumes with Error::timed_out and the job is
// abandoned. It still runs to its end (a blocking call cannot be
// interrupted), and its late result is destroyed right there when it
// arrives.
//
//   BlockingPool pool{4};
//   auto sum = co_await pool.run([path] { return checksum(path); }, 5s);
//
// An abandoned job that is still running no longer counts against the pool:
// a thread is started in its place, so an open that never returns (a stalled
// network share) costs only the caller that gave up on it, never the jobs
// queued behind it. Threads beyond the pool's size end once they are idle.
// A job that throws is logged and its caller gets Error::failed.
#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <type_traits>

#include "runtime/asio.h"
#include "runtime/error.h"
#include "runtime/waiter.h"

namespace qv::runtime {

namespace detail {
struct PoolCore;
struct PoolJob;
}  // namespace detail

class BlockingPool {
 public:
  // At most this many threads stuck in abandoned jobs get a replacement;
  // beyond it the pool keeps only its own threads.
  static constexpr std::size_t kMaxReplacedThreads = 64;

  // Its threads are named `name` and run at the normal priority; a job that
  // must not compete with playback lowers its own thread.
  explicit BlockingPool(std::size_t threads, std::string name = "blocking");
  // Waits for queued jobs and for running ones whose caller still waits;
  // a thread stuck in an abandoned job is left behind to end by itself.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Threads alive now, idle or busy (for tests).
  std::size_t thread_count() const;

  // Any task. The job's value; Error::timed_out when `timeout` ran out first,
  // Error::cancelled when `stop` fired first.
  template <class Job>
  auto run(Job job, std::optional<std::chrono::steady_clock::duration> timeout = std::nullopt,
           std::stop_token stop = {}) -> Task<Result<std::invoke_result_t<Job&>>> {
    using T = std::invoke_result_t<Job&>;
    auto waiter = std::make_shared<detail::Waiter<T>>();
    auto ticket = post([job = std::move(job), waiter]() mutable {
      Result<T> result = [&]() -> Result<T> {
        try {
          if constexpr (std::is_void_v<T>) {
            job();
            return {};
          } else {
            return job();
          }
        } catch (const std::exception& e) {
          log_escaped_exception("blocking-pool job", e.what());
        } catch (...) {
          log_escaped_exception("blocking-pool job", "unknown exception");
        }
        return std::unexpected(Error::failed);
      }();
      // When the wait already ended, `result` is still ours and goes here.
      waiter->complete(result);
    });
    std::optional<asio::steady_timer> timer;
    if (timeout) {
      timer.emplace(co_await asio::this_coro::executor, *timeout);
      timer->async_wait([waiter](const boost::system::error_code& ec) {
        if (!ec) waiter->fail(Error::timed_out);
      });
    }
    auto result = co_await detail::wait_or_stop(waiter, stop);
    if (timer) timer->cancel();
    if (!result && (result.error() == Error::timed_out || result.error() == Error::cancelled))
      abandon(ticket);
    co_return result;
  }

 private:
  std::shared_ptr<detail::PoolJob> post(std::move_only_function<void()> job);
  static void abandon(const std::shared_ptr<detail::PoolJob>& job);

  std::shared_ptr<detail::PoolCore> core_;
};

}  // namespace qv::runtime
