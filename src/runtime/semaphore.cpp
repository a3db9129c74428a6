/*
 * Keeps a count of free permits and a queue of waiters under one mutex. A permit goes out either
 * by lowering the count or by direct hand-over to a queued waiter, so permits_ excludes permits
 * that are already promised. Permits come back through release, called by Permit's destructor and
 * move assignment.
 */
#include "runtime/semaphore.h"

#include <algorithm>

namespace qv::runtime {

Semaphore::Permit::Permit(Permit&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}

Semaphore::Permit& Semaphore::Permit::operator=(Permit&& other) noexcept {
  // A self-move would release the permit yet keep owner_, so the destructor would release it
  // again.
  if (this != &other) {
    if (owner_) owner_->release();
    owner_ = std::exchange(other.owner_, nullptr);
  }
  return *this;
}

Semaphore::Permit::~Permit() {
  if (owner_) owner_->release();
}

Semaphore::Semaphore(std::size_t permits) : permits_(permits) {}

Semaphore::~Semaphore() {
  std::deque<std::shared_ptr<detail::Waiter<void>>> waiters;
  {
    std::lock_guard lock(mutex_);
    waiters.swap(waiters_);
  }
  for (auto& w : waiters) w->fail(Error::closed);
}

Task<Result<Semaphore::Permit>> Semaphore::acquire(std::stop_token stop) {
  auto waiter = std::make_shared<detail::Waiter<void>>();
  {
    std::lock_guard lock(mutex_);
    if (permits_ > 0 && waiters_.empty()) {
      --permits_;
      co_return Permit(this);
    }
    waiters_.push_back(waiter);
  }
  auto granted = co_await detail::wait_or_stop(waiter, stop);
  if (!granted) {
    // After Error::closed the semaphore may be gone, so only a cancelled wait touches its members.
    // The erase finds nothing if release already popped this waiter.
    if (granted.error() == Error::cancelled) {
      std::lock_guard lock(mutex_);
      std::erase(waiters_, waiter);
    }
    co_return std::unexpected(granted.error());
  }
  // permits_ is not lowered here, because the releaser passed its permit on without raising it.
  co_return Permit(this);
}

std::optional<Semaphore::Permit> Semaphore::try_acquire() {
  std::lock_guard lock(mutex_);
  if (permits_ == 0 || !waiters_.empty()) return std::nullopt;
  --permits_;
  return Permit(this);
}

std::size_t Semaphore::available() const {
  std::lock_guard lock(mutex_);
  return permits_;
}

void Semaphore::release() {
  // Hand the permit straight to the oldest waiter still waiting, completed
  // outside the lock (detail::wake says why); a waiter whose stop fired
  // meanwhile refuses it and the next one is asked.
  for (;;) {
    std::shared_ptr<detail::Waiter<void>> waiter;
    {
      std::lock_guard lock(mutex_);
      if (waiters_.empty()) {
        ++permits_;
        return;
      }
      waiter = std::move(waiters_.front());
      waiters_.pop_front();
    }
    Result<void> granted;
    // With A and B queued and A stopped, A returns false, B takes the permit and permits_ stays 0.
    // Had both refused, the next pass would raise it to 1.
    if (waiter->complete(granted)) return;
  }
}

}  // namespace qv::runtime
