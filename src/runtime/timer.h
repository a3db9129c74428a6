// Timers and timeouts for tasks.
//
//   co_await sleep_for(50ms);                        // Result<void>
//   auto r = co_await with_timeout(2s, [&](std::stop_token stop) {
//     return rx.recv(stop);                          // Error::timed_out after 2 s
//   });
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <stop_token>
#include <type_traits>

#include "runtime/asio.h"
#include "runtime/cancel.h"
#include "runtime/error.h"
#include "runtime/waiter.h"

namespace qv::runtime {

using Clock = std::chrono::steady_clock;

// Waits `duration` on the calling task's executor; Error::cancelled when
// `stop` fires first.
Task<Result<void>> sleep_for(Clock::duration duration, std::stop_token stop = {});

// Runs `op(stop_token)` (a task returning Result<T>) with a token that fires
// after `duration` or when `stop` fires. A wait ended by the timer comes back
// as Error::timed_out, one ended by `stop` as Error::cancelled.
template <class Op>
auto with_timeout(Clock::duration duration, Op op, std::stop_token stop = {})
    -> std::invoke_result_t<Op&, std::stop_token> {
  CancelToken token = CancelToken::linked_to(stop);
  auto expired = std::make_shared<std::atomic<bool>>(false);
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  timer.async_wait([token, expired](const boost::system::error_code& ec) {
    if (ec) return;
    expired->store(true, std::memory_order_relaxed);
    token.cancel();
  });
  auto running = op(token.stop_token());
  auto result = co_await std::move(running);
  timer.cancel();
  if (!result && result.error() == Error::cancelled && expired->load(std::memory_order_relaxed) &&
      !stop.stop_requested()) {
    result = std::unexpected(Error::timed_out);
  }
  co_return result;
}

}  // namespace qv::runtime
