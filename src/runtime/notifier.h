// Wakes one waiting task. A wake-up with nobody waiting is stored (at most
// one), so the next wait returns at once: a wake sent just before the waiter
// arrives is never lost, and waking an idle notifier is harmless.
//
//   Notifier wake;
//   wake.notify_one();                 // any thread
//   co_await wake.notified();          // returns at once: the stored wake-up
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <stop_token>

#include "runtime/asio.h"
#include "runtime/error.h"
#include "runtime/waiter.h"

namespace qv::runtime {

class Notifier {
 public:
  Notifier() = default;
  ~Notifier();  // waiting tasks resume with Error::closed
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  void notify_one();  // any thread
  // Any task. Error::cancelled when `stop` fires first.
  Task<Result<void>> notified(std::stop_token stop = {});

 private:
  std::mutex mutex_;
  bool stored_ = false;
  std::deque<std::shared_ptr<detail::Waiter<void>>> waiters_;
};

}  // namespace qv::runtime
