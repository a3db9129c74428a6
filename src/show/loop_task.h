// One background loop of the show session: started once on an executor,
// stopped by firing its stop token and waiting until it has returned.
//
//   LoopTask tick;
//   tick.start(ui, [&](std::stop_token stop) { return run_playback_tick(t, stop); });
//   co_await tick.stop();   // UI task; harmless when never started
#pragma once

#include <optional>
#include <stop_token>
#include <utility>

#include "runtime/task.h"

namespace qv::show {

class LoopTask {
 public:
  // UI thread. `body(std::stop_token)` returns runtime::Task<void>.
  template <class Ex, class F>
  void start(const Ex& ex, F body) {
    handle_.emplace(runtime::spawn(ex, std::move(body)));
  }

  // UI task. Ends when the loop has returned.
  runtime::Task<void> stop() {
    if (!handle_) co_return;
    handle_->abort();
    auto joining = handle_->join();
    (void)co_await std::move(joining);
    handle_.reset();
  }

  bool running() const { return handle_ && !handle_->is_finished(); }

 private:
  std::optional<runtime::TaskHandle<void>> handle_;
};

}  // namespace qv::show
