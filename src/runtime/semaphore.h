// A counting semaphore and a mutex for tasks. Waiters are served strictly in
// arrival order: a released permit goes straight to the oldest waiter, so a
// newcomer can never overtake a task that is already queued.
//
//   Semaphore analysis{4};
//   auto permit = co_await analysis.acquire();   // Result<Permit>
//   AsyncMutex scheduler;
//   auto guard = co_await scheduler.lock();      // held until guard goes
//
// The semaphore must outlive its permits. Destroying it while tasks wait
// resumes them with Error::closed.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

#include "runtime/asio.h"
#include "runtime/error.h"
#include "runtime/waiter.h"

namespace qv::runtime {

class Semaphore {
 public:
  // One permit, returned to the semaphore when it goes.
  class Permit {
   public:
    Permit(Permit&& other) noexcept;
    Permit& operator=(Permit&& other) noexcept;
    ~Permit();

   private:
    friend class Semaphore;
    explicit Permit(Semaphore* owner) : owner_(owner) {}
    Semaphore* owner_;
  };

  explicit Semaphore(std::size_t permits);
  ~Semaphore();
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Any task. Error::cancelled when `stop` fires first (the place in the queue
  // is given up), Error::closed when the semaphore is destroyed.
  Task<Result<Permit>> acquire(std::stop_token stop = {});
  // Any thread. Succeeds only when a permit is free and nobody is queued.
  std::optional<Permit> try_acquire();
  std::size_t available() const;  // any thread; a snapshot

 private:
  void release();

  mutable std::mutex mutex_;
  std::size_t permits_;
  std::deque<std::shared_ptr<detail::Waiter<void>>> waiters_;
};

// A mutex held across suspension points: a semaphore with one permit.
class AsyncMutex {
 public:
  using Guard = Semaphore::Permit;

  Task<Result<Guard>> lock(std::stop_token stop = {}) { return permits_.acquire(stop); }
  std::optional<Guard> try_lock() { return permits_.try_acquire(); }
  bool is_locked() const { return permits_.available() == 0; }

 private:
  Semaphore permits_{1};
};

}  // namespace qv::runtime
