// A single value that changes over time, watched by any number of receivers.
// The version moves only when a sent value differs from the current one, and
// every receiver remembers the version it has seen. A new subscriber counts
// the value current at that moment as seen, so it waits for the next change.
//
//   auto [tx, rx] = watch_channel<std::string>("{}");
//   tx.send(json);                          // UI thread; wakes waiters only on change
//   auto mine = tx.subscribe();
//   co_await mine.changed();                // then mine.borrow_and_update()
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <utility>
#include <vector>

#include "runtime/asio.h"
#include "runtime/error.h"
#include "runtime/waiter.h"

namespace qv::runtime {

namespace detail {

template <class T>
struct WatchState {
  std::mutex mutex;
  T value;
  std::uint64_t version = 0;
  bool sender_gone = false;
  std::vector<std::shared_ptr<Waiter<void>>> waiters;  // woken after the lock is released
};

}  // namespace detail

template <class T>
class WatchReceiver {
 public:
  // Any thread. A copy of the current value; does not mark it seen.
  T borrow() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }
  // Any thread. A copy of the current value, now counted as seen.
  T borrow_and_update() {
    std::lock_guard lock(state_->mutex);
    seen_ = state_->version;
    return state_->value;
  }
  bool has_changed() const {
    std::lock_guard lock(state_->mutex);
    return state_->version != seen_;
  }

  // One task per receiver at a time. Returns once the version differs from
  // the one seen (and marks it seen); Error::closed when the sender is gone and
  // nothing new is left; Error::cancelled when `stop` fires first.
  Task<Result<void>> changed(std::stop_token stop = {}) {
    auto state = state_;
    for (;;) {
      auto waiter = std::make_shared<detail::Waiter<void>>();
      {
        std::lock_guard lock(state->mutex);
        if (state->version != seen_) {
          seen_ = state->version;
          co_return Result<void>{};
        }
        if (state->sender_gone) co_return std::unexpected(Error::closed);
        state->waiters.push_back(waiter);
      }
      auto ready = co_await detail::wait_or_stop(waiter, stop);
      if (!ready) {
        std::lock_guard lock(state->mutex);
        std::erase(state->waiters, waiter);
        co_return std::unexpected(ready.error());
      }
    }
  }

 private:
  template <class U>
  friend class WatchSender;
  WatchReceiver(std::shared_ptr<detail::WatchState<T>> s, std::uint64_t seen)
      : state_(std::move(s)), seen_(seen) {}

  std::shared_ptr<detail::WatchState<T>> state_;
  std::uint64_t seen_;
};

template <class T>
class WatchSender {
 public:
  explicit WatchSender(T initial) : state_(std::make_shared<detail::WatchState<T>>()) {
    state_->value = std::move(initial);
  }
  WatchSender(WatchSender&&) noexcept = default;
  WatchSender& operator=(WatchSender&& other) noexcept {
    if (this != &other) {
      drop();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~WatchSender() { drop(); }

  // Any thread. Replaces the value and wakes the receivers when it differs
  // from the current one; returns whether it did. The value is kept even with
  // no receiver, for later subscribers to read.
  bool send(T value) {
    std::vector<std::shared_ptr<detail::Waiter<void>>> woken;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->value == value) return false;
      state_->value = std::move(value);
      ++state_->version;
      woken.swap(state_->waiters);
    }
    detail::wake(woken);
    return true;
  }

  T borrow() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }
  std::uint64_t version() const {
    std::lock_guard lock(state_->mutex);
    return state_->version;
  }

  // A receiver that has seen the current value.
  WatchReceiver<T> subscribe() const {
    std::lock_guard lock(state_->mutex);
    return WatchReceiver<T>(state_, state_->version);
  }

 private:
  void drop() {
    if (!state_) return;
    std::vector<std::shared_ptr<detail::Waiter<void>>> woken;
    {
      std::lock_guard lock(state_->mutex);
      state_->sender_gone = true;
      woken.swap(state_->waiters);
    }
    detail::wake(woken);
  }

  std::shared_ptr<detail::WatchState<T>> state_;
};

// The sender and a first receiver, which has seen `initial`.
template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> watch_channel(T initial) {
  WatchSender<T> tx(std::move(initial));
  auto rx = tx.subscribe();
  return {std::move(tx), std::move(rx)};
}

}  // namespace qv::runtime
