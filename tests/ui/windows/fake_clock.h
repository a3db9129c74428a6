// A clock for the window tests' timed waits: time moves only when the test
// says so.
//
//   FakeClock clock;
//   links.wait = [&](auto d, std::stop_token stop) { return clock.wait(d, std::move(stop)); };
//   clock.advance(1s);   // wakes every wait that is due
#pragma once

#include <memory>
#include <stop_token>
#include <vector>

#include "runtime/error.h"
#include "runtime/notifier.h"
#include "runtime/task.h"
#include "runtime/timer.h"

namespace qv::ui::windows::window_tests {

class FakeClock {
 public:
  runtime::Task<runtime::Result<void>> wait(runtime::Clock::duration d, std::stop_token stop) {
    auto wake = std::make_shared<runtime::Notifier>();
    pending_.push_back({now_ + d, wake});
    co_return co_await wake->notified(stop);
  }
  void advance(runtime::Clock::duration d) {
    now_ += d;
    std::erase_if(pending_, [this](const Pending& p) {
      if (p.at > now_) return false;
      p.wake->notify_one();
      return true;
    });
  }
  // Waits not yet due.
  std::size_t pending() const { return pending_.size(); }

 private:
  struct Pending {
    runtime::Clock::duration at;
    std::shared_ptr<runtime::Notifier> wake;
  };
  runtime::Clock::duration now_{};
  std::vector<Pending> pending_;
};

}  // namespace qv::ui::windows::window_tests
