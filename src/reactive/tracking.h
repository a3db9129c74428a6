// Dependency tracking: what a render read, and who to tell when it changes.
//
// An Observer runs a function (a component's render) and remembers every
// signal read during that run. Writing one of those signals calls the
// observer's on_change once; the UI layer then schedules the render again.
// Each run starts afresh, so a signal read only by an earlier run no longer
// triggers anything.
//
//   Observer render([&] { needs_render = true; });
//   render.run([&] { draw(store.project.get()); });  // subscribes to `project`
//   store.project.update(...);                       // -> on_change()
//
// UI thread only, like everything in reactive/.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace qv::reactive {

namespace detail {

struct ObserverCore {
  std::function<void()> on_change;
  std::uint64_t run = 0;  // bumped by every run; older subscriptions are stale
  bool dirty = false;
};

// The subscriber list behind one signal.
class SignalCore {
 public:
  // Subscribes the observer that is running now, if any.
  void track();
  // Tells every current subscriber once; they stay subscribed until they
  // run again.
  void notify();
  // Whether an observer's latest run read this signal.
  bool has_subscribers();

 private:
  struct Subscription {
    std::weak_ptr<ObserverCore> observer;
    std::uint64_t run;
  };
  std::vector<Subscription> subscribers_;
};

}  // namespace detail

class Observer {
 public:
  // `on_change` is called when something read by the last run is written; at
  // most once between two runs.
  explicit Observer(std::function<void()> on_change);
  ~Observer();
  Observer(const Observer&) = delete;
  Observer& operator=(const Observer&) = delete;

  // Runs `body` with this observer tracking its reads; runs may nest (a child
  // component rendered inside its parent tracks into its own observer).
  void run(const std::function<void()>& body);
  bool is_dirty() const { return core_->dirty; }

 private:
  std::shared_ptr<detail::ObserverCore> core_;
};

// Whether an observer's run is on the stack, so a read now subscribes it.
bool is_tracking();

// Runs `body` without tracking, even inside an observer's run (a read that
// must not re-run the render).
void untracked(const std::function<void()>& body);

}  // namespace qv::reactive
