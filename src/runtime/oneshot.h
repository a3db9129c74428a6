// One value, once, from one sender to one receiver. A sender dropped without
// sending closes the channel, so the receiver learns that no answer will come
// (a reply channel of a request that was given up).
//
//   auto [reply_tx, reply_rx] = oneshot_channel<bool>();
//   std::move(reply_tx).send(true);           // hands the value back if rx is gone
//   auto accepted = co_await reply_rx.recv(); // Error::closed when tx went unsent
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "runtime/asio.h"
#include "runtime/error.h"
#include "runtime/waiter.h"

namespace qv::runtime {

namespace detail {

template <class T>
struct OneshotState {
  std::mutex mutex;
  std::optional<T> value;
  bool sender_gone = false;
  bool receiver_gone = false;
  std::shared_ptr<Waiter<void>> waiter;  // woken after the lock is released
};

}  // namespace detail

template <class T>
class OneshotReceiver;

template <class T>
class OneshotSender {
 public:
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& other) noexcept {
    if (this != &other) {
      drop();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneshotSender() { drop(); }

  // Any thread. Hands the value back when the receiver is gone.
  std::expected<void, T> send(T value) && {
    auto state = std::move(state_);
    std::shared_ptr<detail::Waiter<void>> waiter;
    {
      std::lock_guard lock(state->mutex);
      state->sender_gone = true;
      if (state->receiver_gone) return std::unexpected(std::move(value));
      state->value.emplace(std::move(value));
      waiter = std::exchange(state->waiter, nullptr);
    }
    detail::wake(waiter);
    return {};
  }

  bool is_closed() const {
    std::lock_guard lock(state_->mutex);
    return state_->receiver_gone;
  }

 private:
  template <class U>
  friend std::pair<OneshotSender<U>, OneshotReceiver<U>> oneshot_channel();
  explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> s) : state_(std::move(s)) {}

  void drop() {
    if (!state_) return;
    std::shared_ptr<detail::Waiter<void>> waiter;
    {
      std::lock_guard lock(state_->mutex);
      state_->sender_gone = true;
      waiter = std::exchange(state_->waiter, nullptr);
    }
    detail::wake(waiter);
  }

  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
class OneshotReceiver {
 public:
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&& other) noexcept {
    if (this != &other) {
      drop();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneshotReceiver() { drop(); }

  // The value; Error::closed when the sender went without sending (or the
  // value was already taken); Error::cancelled when `stop` fires first.
  Task<Result<T>> recv(std::stop_token stop = {}) {
    auto state = state_;
    auto waiter = std::make_shared<detail::Waiter<void>>();
    {
      std::lock_guard lock(state->mutex);
      if (auto v = take_locked()) co_return std::move(*v);
      state->waiter = waiter;
    }
    auto ready = co_await detail::wait_or_stop(waiter, stop);
    std::lock_guard lock(state->mutex);
    if (!ready) {
      if (state->waiter == waiter) state->waiter.reset();
      co_return std::unexpected(ready.error());
    }
    co_return *take_locked();
  }

  // Any thread. Error::empty while the sender may still send.
  Result<T> try_recv() {
    std::lock_guard lock(state_->mutex);
    if (auto v = take_locked()) return std::move(*v);
    return std::unexpected(Error::empty);
  }

 private:
  template <class U>
  friend std::pair<OneshotSender<U>, OneshotReceiver<U>> oneshot_channel();
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> s) : state_(std::move(s)) {}

  std::optional<Result<T>> take_locked() {
    if (state_->value) {
      Result<T> v(std::move(*state_->value));
      state_->value.reset();
      return v;
    }
    if (state_->sender_gone) return Result<T>(std::unexpected(Error::closed));
    return std::nullopt;
  }

  void drop() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_gone = true;
    state_->value.reset();
  }

  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot_channel() {
  auto state = std::make_shared<detail::OneshotState<T>>();
  return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

}  // namespace qv::runtime
