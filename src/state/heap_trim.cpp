#include "state/heap_trim.h"

#include <optional>
#include <utility>

#include "reactive/tracking.h"
#include "runtime/task.h"
#include "runtime/timer.h"

namespace qv::state {

// Shared with the posted checks and the waits, which may end after the
// watcher is gone.
struct HeapTrimAfterLoad::State {
  State(GlobalStore& store, runtime::Executor ui, std::function<void()> trim,
        std::chrono::steady_clock::duration quiet)
      : store(store), ui(std::move(ui)), trim(std::move(trim)), quiet(quiet) {}

  // Reads what it waits on inside the observer, so their next write checks
  // again; each check ends the wait an earlier one started.
  void check(const std::shared_ptr<State>& self) {
    bool analysing = false;
    observer->run([&] {
      (void)store.project_path.get();
      analysing = store.analyzing_count.get() > 0;
    });
    if (waiting) waiting->abort();
    waiting.reset();
    if (analysing) return;
    waiting = runtime::spawn(ui,
                             [weak = std::weak_ptr<State>(self),
                              quiet = quiet](std::stop_token stop) -> runtime::Task<void> {
                               auto sleeping = runtime::sleep_for(quiet, stop);
                               if (!co_await std::move(sleeping)) co_return;
                               if (auto state = weak.lock()) state->trim();
                             });
  }

  GlobalStore& store;
  runtime::Executor ui;
  std::function<void()> trim;
  std::chrono::steady_clock::duration quiet;
  std::optional<runtime::TaskHandle<void>> waiting;
  std::optional<reactive::Observer> observer;  // made once the state is shared
};

HeapTrimAfterLoad::HeapTrimAfterLoad(GlobalStore& store, runtime::Executor ui,
                                     std::function<void()> trim,
                                     std::chrono::steady_clock::duration quiet)
    : state_(std::make_shared<State>(store, std::move(ui), std::move(trim), quiet)) {
  // A write notifies from inside the writer's call; the check runs after it,
  // on its own turn of the UI executor.
  state_->observer.emplace([weak = std::weak_ptr<State>(state_)] {
    auto state = weak.lock();
    if (!state) return;
    runtime::asio::post(state->ui, [weak] {
      if (auto s = weak.lock()) s->check(s);
    });
  });
  state_->check(state_);
}

HeapTrimAfterLoad::~HeapTrimAfterLoad() {
  if (state_->waiting) state_->waiting->abort();
}

}  // namespace qv::state
