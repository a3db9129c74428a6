// A reactive value. Reading it with get() inside an Observer's run subscribes
// that observer; every write through set() or update() tells the subscribers,
// whether or not the value changed (a write means "this part may differ").
// peek() reads without subscribing.
//
// A store is a plain struct whose reactive members are Signals, so each
// member notifies only its own readers:
//
//   struct Counter {
//     Signal<int> count{0};
//     Signal<std::string> label{"GO"};
//   };
//   counter.count.update([](int& n) { ++n; });   // label's readers stay quiet
//
// UI thread only. A Signal has identity: it is neither copied nor moved.
#pragma once

#include <utility>

#include "reactive/tracking.h"

namespace qv::reactive {

template <class T>
class Signal {
 public:
  Signal() requires std::is_default_constructible_v<T>
  = default;
  explicit Signal(T initial) : value_(std::move(initial)) {}
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;

  const T& get() const {
    core_.track();
    return value_;
  }
  const T& peek() const { return value_; }

  void set(T value) {
    value_ = std::move(value);
    core_.notify();
  }

  // Changes the value in place with `change(T&)`, then notifies; returns what
  // `change` returns.
  template <class F>
  decltype(auto) update(F&& change) {
    struct Notify {
      detail::SignalCore& core;
      ~Notify() { core.notify(); }
    } notify{core_};
    return std::forward<F>(change)(value_);
  }

 private:
  T value_{};
  mutable detail::SignalCore core_;
};

}  // namespace qv::reactive
