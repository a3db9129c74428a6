/*
 * Runs a body on an OS thread and publishes its end through an End block shared by thread and
 * handle, so either may go first. The finished flag and the callback change hands under one mutex,
 * so when_finished either registers before the end or returns false.
 */
#include "runtime/thread.h"

namespace qv::runtime {

ThreadHandle ThreadHandle::spawn(std::string name, platform::ThreadRole role,
                                 std::move_only_function<void()> body) {
  ThreadHandle handle;
  handle.end_ = std::make_shared<End>();
  handle.thread_ = std::thread(
      [name = std::move(name), role, body = std::move(body), end = handle.end_]() mutable {
        (void)platform::run_thread_as(name, role, body);
        std::function<void()> call;
        {
          std::lock_guard lock(end->mutex);
          end->finished.store(true, std::memory_order_release);
          call = std::move(end->call);
        }
        // Called with the mutex released, so the callback may itself use when_finished without
        // deadlocking.
        if (call) call();
      });
  return handle;
}

ThreadHandle& ThreadHandle::operator=(ThreadHandle&& other) noexcept {
  if (this != &other) {
    // Assigning over a joinable std::thread would terminate the process, so the old thread is let
    // go first.
    if (thread_.joinable()) thread_.detach();
    thread_ = std::move(other.thread_);
    end_ = std::move(other.end_);
  }
  return *this;
}

ThreadHandle::~ThreadHandle() {
  if (thread_.joinable()) thread_.detach();
}

bool ThreadHandle::is_finished() const {
  return !end_ || end_->finished.load(std::memory_order_acquire);
}

bool ThreadHandle::when_finished(std::function<void()> call) {
  if (!end_) return false;
  std::lock_guard lock(end_->mutex);
  // Relaxed is enough, since the mutex already orders this read against the store.
  if (end_->finished.load(std::memory_order_relaxed)) return false;
  end_->call = std::move(call);
  return true;
}

void ThreadHandle::join() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace qv::runtime
