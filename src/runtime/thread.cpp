#include "runtime/thread.h"

namespace qv::runtime {

ThreadHandle ThreadHandle::spawn(std::string name, platform::ThreadRole role,
                                 std::move_only_function<void()> body) {
  ThreadHandle handle;
  handle.finished_ = std::make_shared<std::atomic<bool>>(false);
  handle.thread_ = std::thread([name = std::move(name), role, body = std::move(body),
                                finished = handle.finished_]() mutable {
    (void)platform::run_thread_as(name, role, body);
    finished->store(true, std::memory_order_release);
  });
  return handle;
}

ThreadHandle& ThreadHandle::operator=(ThreadHandle&& other) noexcept {
  if (this != &other) {
    if (thread_.joinable()) thread_.detach();
    thread_ = std::move(other.thread_);
    finished_ = std::move(other.finished_);
  }
  return *this;
}

ThreadHandle::~ThreadHandle() {
  if (thread_.joinable()) thread_.detach();
}

bool ThreadHandle::is_finished() const {
  return !finished_ || finished_->load(std::memory_order_acquire);
}

void ThreadHandle::join() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace qv::runtime
