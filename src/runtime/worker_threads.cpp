#include "runtime/worker_threads.h"

#include <algorithm>

#include "platform/thread_priority.h"

namespace qv::runtime {

WorkerThreads::WorkerThreads(std::size_t threads, const std::string& name)
    : work_(asio::make_work_guard(io_)) {
  threads = std::max<std::size_t>(threads, 1);
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    // A handler that throws is logged and the thread goes on with the rest.
    threads_.emplace_back([this, name] {
      platform::run_loop_as(name, platform::ThreadRole::normal, [this] { io_.run(); });
    });
  }
}

WorkerThreads::~WorkerThreads() {
  stop();
  join();
}

void WorkerThreads::stop() {
  work_.reset();
  io_.stop();
}

void WorkerThreads::join() {
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

}  // namespace qv::runtime
