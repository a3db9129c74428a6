// A broadcast channel with room for one value: every receiver gets each value
// sent after it subscribed, as a copy. A receiver that falls behind gets
// Error::lagged once and then the newest value; nothing older is kept.
// The channel closes for receivers when the last Sender copy is gone, and a
// send with no receiver hands the value back (nobody would ever see it).
//
//   auto [tx, rx] = broadcast_channel<Answer>();
//   tx.send(answer);                       // any thread
//   auto a = co_await rx.recv();           // Error::closed once every tx is gone
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

#include "runtime/asio.h"
#include "runtime/error.h"
#include "runtime/waiter.h"

namespace qv::runtime {

namespace detail {

template <class T>
struct BroadcastState {
  std::mutex mutex;
  std::optional<T> slot;
  std::uint64_t sent = 0;  // values sent so far; the slot holds number sent-1
  std::size_t receivers = 0;
  bool senders_gone = false;
  std::vector<std::shared_ptr<Waiter<void>>> waiters;  // woken after the lock is released
};

template <class T>
struct BroadcastSenders {
  std::shared_ptr<BroadcastState<T>> state;
  ~BroadcastSenders() {
    std::vector<std::shared_ptr<Waiter<void>>> woken;
    {
      std::lock_guard lock(state->mutex);
      state->senders_gone = true;
      woken.swap(state->waiters);
    }
    wake(woken);
  }
};

}  // namespace detail

template <class T>
class BroadcastReceiver {
 public:
  BroadcastReceiver(const BroadcastReceiver& other)
      : BroadcastReceiver(other.state_, other.next_) {}
  BroadcastReceiver& operator=(const BroadcastReceiver&) = delete;
  ~BroadcastReceiver() {
    std::lock_guard lock(state_->mutex);
    --state_->receivers;
  }

  // One task per receiver at a time. The next value; Error::lagged when
  // values were missed (the next call gives the newest); Error::closed once
  // every sender is gone and nothing new is left; Error::cancelled when `stop`
  // fires first.
  Task<Result<T>> recv(std::stop_token stop = {}) {
    auto state = state_;
    for (;;) {
      auto waiter = std::make_shared<detail::Waiter<void>>();
      {
        std::lock_guard lock(state->mutex);
        if (auto v = take_locked()) co_return std::move(*v);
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

  // Any thread. Error::empty when nothing new was sent.
  Result<T> try_recv() {
    std::lock_guard lock(state_->mutex);
    if (auto v = take_locked()) return std::move(*v);
    return std::unexpected(Error::empty);
  }

 private:
  template <class U>
  friend class BroadcastSender;
  BroadcastReceiver(std::shared_ptr<detail::BroadcastState<T>> s, std::uint64_t next)
      : state_(std::move(s)), next_(next) {
    std::lock_guard lock(state_->mutex);
    ++state_->receivers;
  }

  std::optional<Result<T>> take_locked() {
    auto sent = state_->sent;
    if (next_ < sent) {
      if (sent - next_ > 1) {
        next_ = sent - 1;
        return Result<T>(std::unexpected(Error::lagged));
      }
      next_ = sent;
      return Result<T>(*state_->slot);
    }
    if (state_->senders_gone) return Result<T>(std::unexpected(Error::closed));
    return std::nullopt;
  }

  std::shared_ptr<detail::BroadcastState<T>> state_;
  std::uint64_t next_;
};

template <class T>
class BroadcastSender {
 public:
  BroadcastSender()
      : senders_(new detail::BroadcastSenders<T>{std::make_shared<detail::BroadcastState<T>>()}) {}

  // Any thread. Hands the value back when no receiver exists.
  std::expected<void, T> send(T value) const {
    auto& state = *senders_->state;
    std::vector<std::shared_ptr<detail::Waiter<void>>> woken;
    {
      std::lock_guard lock(state.mutex);
      if (state.receivers == 0) return std::unexpected(std::move(value));
      state.slot.emplace(std::move(value));
      ++state.sent;
      woken.swap(state.waiters);
    }
    detail::wake(woken);
    return {};
  }

  // A receiver of the values sent from now on.
  BroadcastReceiver<T> subscribe() const {
    std::uint64_t next;
    {
      std::lock_guard lock(senders_->state->mutex);
      next = senders_->state->sent;
    }
    return BroadcastReceiver<T>(senders_->state, next);
  }

 private:
  std::shared_ptr<detail::BroadcastSenders<T>> senders_;
};

template <class T>
std::pair<BroadcastSender<T>, BroadcastReceiver<T>> broadcast_channel() {
  BroadcastSender<T> tx;
  auto rx = tx.subscribe();
  return {std::move(tx), std::move(rx)};
}

}  // namespace qv::runtime
