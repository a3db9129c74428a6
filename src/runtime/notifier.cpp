#include "runtime/notifier.h"

#include <algorithm>

namespace qv::runtime {

Notifier::~Notifier() {
  std::deque<std::shared_ptr<detail::Waiter<void>>> waiters;
  {
    std::lock_guard lock(mutex_);
    waiters.swap(waiters_);
  }
  for (auto& w : waiters) w->fail(Error::closed);
}

void Notifier::notify_one() {
  // Each waiter is completed outside the lock (detail::wake says why); one
  // whose stop fired meanwhile refuses and the next one is asked.
  for (;;) {
    std::shared_ptr<detail::Waiter<void>> waiter;
    {
      std::lock_guard lock(mutex_);
      if (waiters_.empty()) {
        stored_ = true;
        return;
      }
      waiter = std::move(waiters_.front());
      waiters_.pop_front();
    }
    Result<void> woken;
    if (waiter->complete(woken)) return;
  }
}

Task<Result<void>> Notifier::notified(std::stop_token stop) {
  auto waiter = std::make_shared<detail::Waiter<void>>();
  {
    std::lock_guard lock(mutex_);
    if (stored_) {
      stored_ = false;
      co_return Result<void>{};
    }
    waiters_.push_back(waiter);
  }
  auto woken = co_await detail::wait_or_stop(waiter, stop);
  if (!woken && woken.error() == Error::cancelled) {
    std::lock_guard lock(mutex_);
    std::erase(waiters_, waiter);
  }
  co_return woken;
}

}  // namespace qv::runtime
