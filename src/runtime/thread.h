// An OS thread whose end can be observed without joining. Dropping the
// handle detaches the thread, which then ends by itself (a cancelled server
// left to wind down while its replacement starts).
//
//   auto server = ThreadHandle::spawn("remote-server", platform::ThreadRole::normal,
//                                     [token] { serve(token); });
//   server.is_finished();   // any thread
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/thread_priority.h"

namespace qv::runtime {

class ThreadHandle {
 public:
  static ThreadHandle spawn(std::string name, platform::ThreadRole role,
                            std::move_only_function<void()> body);

  ThreadHandle() = default;  // no thread; counts as finished
  ThreadHandle(ThreadHandle&&) noexcept = default;
  ThreadHandle& operator=(ThreadHandle&& other) noexcept;
  ~ThreadHandle();

  bool is_finished() const;  // any thread
  void join();               // waits for the thread to end; then the handle is empty

 private:
  std::thread thread_;
  std::shared_ptr<std::atomic<bool>> finished_;
};

}  // namespace qv::runtime
