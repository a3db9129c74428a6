// An OS thread whose end can be observed without joining. Dropping the
// handle detaches the thread, which then ends by itself (a cancelled server
// left to wind down while its replacement starts).
//
//   auto server = ThreadHandle::spawn("remote-server", platform::ThreadRole::normal,
//                                     [token] { serve(token); });
//   server.is_finished();   // any thread
//   server.when_finished([&wake] { wake.notify_one(); });
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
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
  // Any thread. `call` runs on the thread as it ends, in place of a call set
  // before; false (and it never runs) when the thread has ended already.
  bool when_finished(std::function<void()> call);
  void join();  // waits for the thread to end; then the handle is empty

 private:
  struct End {
    std::atomic<bool> finished{false};
    std::mutex mutex;
    std::function<void()> call;  // under the mutex
  };
  std::thread thread_;
  std::shared_ptr<End> end_;
};

}  // namespace qv::runtime
