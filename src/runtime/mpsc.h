// Unbounded multi-producer, single-consumer channel. Sending never blocks and
// never fails while the receiver lives; values arrive in the order each
// sender sent them. The channel closes for the receiver once the last Sender
// copy is gone (after the queued values are taken), and for senders once the
// Receiver is gone: send then hands the value back instead of throwing.
//
//   auto [tx, rx] = unbounded_channel<Message>();
//   tx.send(Message{...});                    // any thread; copies of tx share the channel
//   while (auto m = co_await rx.recv()) ...   // Error::closed when every sender is gone
#pragma once

#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <stop_token>
#include <utility>

#include "runtime/asio.h"
#include "runtime/error.h"
#include "runtime/waiter.h"

namespace qv::runtime {

namespace detail {

template <class T>
struct MpscState {
  std::mutex mutex;
  std::deque<T> queue;
  bool senders_gone = false;
  bool receiver_gone = false;
  std::shared_ptr<Waiter<void>> waiter;  // the receiver's, while it waits
};

// Shared by every copy of one Sender; its end closes the channel.
template <class T>
struct MpscSenders {
  std::shared_ptr<MpscState<T>> state;
  ~MpscSenders() {
    std::shared_ptr<Waiter<void>> woken;
    {
      std::lock_guard lock(state->mutex);
      state->senders_gone = true;
      woken = std::exchange(state->waiter, nullptr);
    }
    wake(woken);
  }
};

}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender {
 public:
  // Any thread. Hands the value back when the receiver is gone.
  std::expected<void, T> send(T value) const {
    auto& state = *senders_->state;
    std::shared_ptr<detail::Waiter<void>> woken;
    {
      std::lock_guard lock(state.mutex);
      if (state.receiver_gone) return std::unexpected(std::move(value));
      state.queue.push_back(std::move(value));
      woken = std::exchange(state.waiter, nullptr);
    }
    detail::wake(woken);
    return {};
  }

  bool is_closed() const {
    std::lock_guard lock(senders_->state->mutex);
    return senders_->state->receiver_gone;
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> unbounded_channel();
  explicit Sender(std::shared_ptr<detail::MpscSenders<T>> s) : senders_(std::move(s)) {}
  std::shared_ptr<detail::MpscSenders<T>> senders_;
};

template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) noexcept = default;
  ~Receiver() { close(); }

  // One task at a time. The next value; Error::closed once every sender is
  // gone and the queue is empty; Error::cancelled when `stop` fires first.
  Task<Result<T>> recv(std::stop_token stop = {}) {
    auto state = state_;
    for (;;) {
      auto waiter = std::make_shared<detail::Waiter<void>>();
      {
        std::lock_guard lock(state->mutex);
        if (auto v = take_locked()) co_return std::move(*v);
        state->waiter = waiter;
      }
      auto ready = co_await detail::wait_or_stop(waiter, stop);
      if (!ready) {
        std::lock_guard lock(state->mutex);
        if (state->waiter == waiter) state->waiter.reset();
        co_return std::unexpected(ready.error());
      }
    }
  }

  // Any thread. Error::empty when nothing is queued yet.
  Result<T> try_recv() {
    std::lock_guard lock(state_->mutex);
    if (auto v = take_locked()) return std::move(*v);
    return std::unexpected(Error::empty);
  }

  // Refuses further sends; values already queued can still be received,
  // then Error::closed.
  void close() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_gone = true;
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> unbounded_channel();
  explicit Receiver(std::shared_ptr<detail::MpscState<T>> s) : state_(std::move(s)) {}

  std::optional<Result<T>> take_locked() {
    if (!state_->queue.empty()) {
      T v = std::move(state_->queue.front());
      state_->queue.pop_front();
      return Result<T>(std::move(v));
    }
    if (state_->senders_gone || state_->receiver_gone) {
      return Result<T>(std::unexpected(Error::closed));
    }
    return std::nullopt;
  }

  std::shared_ptr<detail::MpscState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded_channel() {
  auto state = std::make_shared<detail::MpscState<T>>();
  // Built in place: a temporary MpscSenders would close the channel as it goes.
  std::shared_ptr<detail::MpscSenders<T>> senders(new detail::MpscSenders<T>{state});
  return {Sender<T>(std::move(senders)), Receiver<T>(std::move(state))};
}

}  // namespace qv::runtime
