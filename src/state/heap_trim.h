// Hands the heap's free pages back once an opened project has settled: its
// load, first render and file checks free tens of MB inside the heap for a
// large show, which glibc otherwise keeps resident. The trim runs `quiet`
// after the open project's path last changed (an open, a new project, a save
// as) and only once no analysis runs; an analysis ending starts the wait
// again.
//
//   HeapTrimAfterLoad trims(*store, ui.get_executor(), platform::trim_heap);
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "runtime/asio.h"
#include "state/global_store.h"

namespace qv::state {

class HeapTrimAfterLoad {
 public:
  static constexpr std::chrono::seconds kQuiet{2};

  // UI thread. The project open now counts as just opened.
  HeapTrimAfterLoad(GlobalStore& store, runtime::Executor ui, std::function<void()> trim,
                    std::chrono::steady_clock::duration quiet = kQuiet);
  ~HeapTrimAfterLoad();
  HeapTrimAfterLoad(const HeapTrimAfterLoad&) = delete;
  HeapTrimAfterLoad& operator=(const HeapTrimAfterLoad&) = delete;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace qv::state
