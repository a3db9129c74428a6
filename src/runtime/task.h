// Spawning tasks with a handle that can abort them and wait for their result.
// The task body receives a stop token and passes it to its waits; abort()
// fires that token, so a task that is sleeping or waiting resumes at once with
// Error::cancelled and returns. Dropping the handle leaves the task running.
//
//   auto task = spawn(ui, [](std::stop_token stop) -> Task<int> {
//     co_await sleep_for(1h, stop);
//     co_return 7;
//   });
//   task.abort();                       // any thread; harmless once finished
//   auto r = co_await task.join();      // Error::cancelled: aborted before the end
#pragma once

#include <atomic>
#include <exception>
#include <memory>
#include <stop_token>
#include <type_traits>
#include <utility>

#include "runtime/asio.h"
#include "runtime/cancel.h"
#include "runtime/error.h"
#include "runtime/oneshot.h"

namespace qv::runtime {

template <class T>
class TaskHandle {
 public:
  void abort() const { token_.cancel(); }  // any thread
  bool is_finished() const { return finished_->load(std::memory_order_acquire); }

  // Once. The task's value; Error::cancelled when it was aborted before it
  // returned; Error::failed when it threw.
  Task<Result<T>> join() {
    auto r = co_await result_.recv();
    if (!r) co_return std::unexpected(Error::cancelled);
    co_return std::move(*r);
  }

 private:
  template <class Ex, class F>
  friend auto spawn(const Ex& ex, F body);
  TaskHandle(CancelToken token, std::shared_ptr<std::atomic<bool>> finished,
             OneshotReceiver<Result<T>> result)
      : token_(std::move(token)), finished_(std::move(finished)), result_(std::move(result)) {}

  CancelToken token_;
  std::shared_ptr<std::atomic<bool>> finished_;
  OneshotReceiver<Result<T>> result_;
};

namespace detail {

// Keeps `body` (often a lambda with captures) alive for as long as the
// coroutine it returns runs.
template <class T, class F>
Task<void> run_task(F body, CancelToken token, std::shared_ptr<std::atomic<bool>> finished,
                    OneshotSender<Result<T>> result) {
  Result<T> outcome = std::unexpected(Error::failed);
  try {
    auto running = body(token.stop_token());
    if constexpr (std::is_void_v<T>) {
      co_await std::move(running);
      outcome = Result<void>{};
    } else {
      outcome = co_await std::move(running);
    }
  } catch (const std::exception& e) {
    // Reported to the joiner as Error::failed; a cancelled task's unwinding
    // is no news.
    if (!token.is_cancelled()) log_escaped_exception("task", e.what());
  } catch (...) {
    if (!token.is_cancelled()) log_escaped_exception("task", "unknown exception");
  }
  finished->store(true, std::memory_order_release);
  if (token.is_cancelled() && outcome) outcome = std::unexpected(Error::cancelled);
  (void)std::move(result).send(std::move(outcome));
}

}  // namespace detail

// `body(std::stop_token)` returns Task<T>; it starts on `ex` right away.
template <class Ex, class F>
auto spawn(const Ex& ex, F body) {
  using T = typename std::invoke_result_t<F&, std::stop_token>::value_type;
  CancelToken token;
  auto finished = std::make_shared<std::atomic<bool>>(false);
  auto [tx, rx] = oneshot_channel<Result<T>>();
  asio::co_spawn(ex, detail::run_task<T>(std::move(body), token, finished, std::move(tx)),
                 asio::detached);
  return TaskHandle<T>(std::move(token), std::move(finished), std::move(rx));
}

}  // namespace qv::runtime
