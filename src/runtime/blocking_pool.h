// Threads for work that blocks (file checksums, decoding, device queries),
// kept off the UI thread and the worker pool. A job may be given a timeout:
// the waiting task then resumes with Error::timed_out and the job is
// abandoned. It still runs to its end on its pool thread (a blocking call
// cannot be interrupted), and its late result is destroyed right there when
// it arrives.
//
//   BlockingPool pool{4};
//   auto sum = co_await pool.run([path] { return checksum(path); }, 5s);
//
// Jobs must not throw.
#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <stop_token>
#include <type_traits>

#include "runtime/asio.h"
#include "runtime/error.h"
#include "runtime/waiter.h"

namespace qv::runtime {

class BlockingPool {
 public:
  explicit BlockingPool(std::size_t threads) : pool_(threads) {}
  ~BlockingPool() { pool_.join(); }  // waits for running and queued jobs
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Any task. The job's value; Error::timed_out when `timeout` ran out first,
  // Error::cancelled when `stop` fired first.
  template <class Job>
  auto run(Job job, std::optional<std::chrono::steady_clock::duration> timeout = std::nullopt,
           std::stop_token stop = {}) -> Task<Result<std::invoke_result_t<Job&>>> {
    using T = std::invoke_result_t<Job&>;
    auto waiter = std::make_shared<detail::Waiter<T>>();
    asio::post(pool_, [job = std::move(job), waiter]() mutable {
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
    co_return result;
  }

 private:
  asio::thread_pool pool_;
};

}  // namespace qv::runtime
