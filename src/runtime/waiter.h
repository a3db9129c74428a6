// The one building block behind every wait of the runtime: a slot that is
// completed once, from any thread, and resumes the coroutine that awaits it on
// that coroutine's own executor. Primitives keep Waiters in their queues; a
// stop token or a timer may complete the same Waiter first, and whoever
// completes it first wins.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

#include "runtime/asio.h"
#include "runtime/error.h"

namespace qv::runtime::detail {

template <class T>
class Waiter {
 public:
  // Any thread. Completes the wait with `result` unless it was completed
  // before; `result` is moved from only when this call wins.
  bool complete(Result<T>& result) {
    std::unique_lock lock(mutex_);
    if (done_) return false;
    done_ = true;
    if (!resume_) {
      stored_.emplace(std::move(result));
      return true;
    }
    auto resume = std::move(resume_);
    lock.unlock();
    resume(std::move(result));
    return true;
  }

  bool fail(Error e) {
    Result<T> r = std::unexpected(e);
    return complete(r);
  }

  // The awaiting coroutine, once. Resumes through its executor, never inline,
  // so a completer on another thread never runs the coroutine's code.
  Task<Result<T>> wait() {
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(Result<T>)>(
        [this](auto handler) {
          auto ex = asio::get_associated_executor(handler);
          auto resume = [h = std::move(handler), ex](Result<T> r) mutable {
            asio::post(
                ex, [h = std::move(h), r = std::move(r)]() mutable { std::move(h)(std::move(r)); });
          };
          std::unique_lock lock(mutex_);
          if (stored_) {
            Result<T> r = std::move(*stored_);
            stored_.reset();
            lock.unlock();
            resume(std::move(r));
            return;
          }
          resume_ = std::move(resume);
        },
        asio::use_awaitable);
  }

 private:
  std::mutex mutex_;
  bool done_ = false;
  std::optional<Result<T>> stored_;
  std::move_only_function<void(Result<T>)> resume_;
};

// Completes waits taken out of a primitive's list. Call it with none of the
// primitive's locks held: completing may destroy the awaiting coroutine at
// once (a post onto a strand that was shut down destroys its handler), and
// that frame's destructors may come back to the same primitive.
inline void wake(const std::shared_ptr<Waiter<void>>& waiter) {
  if (!waiter) return;
  Result<void> ready;
  waiter->complete(ready);
}

inline void wake(const std::vector<std::shared_ptr<Waiter<void>>>& waiters) {
  for (const auto& w : waiters) wake(w);
}

// Awaits `waiter`, completing it with Error::cancelled when `stop` fires first.
template <class T>
Task<Result<T>> wait_or_stop(std::shared_ptr<Waiter<T>> waiter, std::stop_token stop) {
  auto on_stop = [waiter] { waiter->fail(Error::cancelled); };
  std::stop_callback<decltype(on_stop)> link(stop, on_stop);
  co_return co_await waiter->wait();
}

}  // namespace qv::runtime::detail
