// Runs an action after a write of the store's project that changed the part
// the action cares for, and only then: `derive` picks that part as a value
// compared with ==, so routine edits elsewhere do nothing. The check runs on
// the UI executor on its own turn after the write (a write notifies from
// inside the writer's call). The value at construction is taken as the
// first one, without running the action.
//
//   ProjectWatch<std::vector<OutputDevice>> outputs(
//       store, ui, output_devices, [&loop](const auto&) { loop.wake(); });
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "model/project.h"
#include "reactive/tracking.h"
#include "runtime/asio.h"
#include "state/global_store.h"

namespace qv::state {

template <class T>
class ProjectWatch {
 public:
  using Derive = std::function<T(const model::Project&)>;
  using Changed = std::function<void(const T&)>;

  // UI thread. The store outlives the watch; `changed` runs on `ui`.
  ProjectWatch(GlobalStore& store, runtime::Executor ui, Derive derive, Changed changed)
      : state_(
            std::make_shared<State>(store, std::move(ui), std::move(derive), std::move(changed))) {
    state_->observer.emplace([weak = std::weak_ptr<State>(state_)] {
      auto state = weak.lock();
      if (!state) return;
      runtime::asio::post(state->ui, [weak] {
        if (auto s = weak.lock()) s->check();
      });
    });
    State& s = *state_;
    s.observer->run([&s] { s.last.emplace(s.derive(s.store.project.get())); });
  }

 private:
  // Shared with the posted checks, which may run after the watch is gone.
  struct State {
    State(GlobalStore& st, runtime::Executor ex, Derive d, Changed c)
        : store(st), ui(std::move(ex)), derive(std::move(d)), changed(std::move(c)) {}

    // Reads the project inside the observer, so the next write schedules
    // another check.
    void check() {
      std::optional<T> now;
      observer->run([&] { now.emplace(derive(store.project.get())); });
      if (now == last) return;
      last = std::move(now);
      changed(*last);
    }

    GlobalStore& store;
    runtime::Executor ui;
    Derive derive;
    Changed changed;
    std::optional<T> last;
    std::optional<reactive::Observer> observer;  // made once the state is shared
  };
  std::shared_ptr<State> state_;
};

}  // namespace qv::state
