#include "reactive/tracking.h"

#include <algorithm>
#include <utility>

namespace qv::reactive {

namespace {
// The observer whose run is on the stack, innermost first.
thread_local std::shared_ptr<detail::ObserverCore> g_current;

// Runs `body` with `observer` as the current one, restoring the outer one
// even when `body` throws.
void run_as(std::shared_ptr<detail::ObserverCore> observer, const std::function<void()>& body) {
  struct Restore {
    std::shared_ptr<detail::ObserverCore> outer;
    ~Restore() { g_current = std::move(outer); }
  } restore{std::exchange(g_current, std::move(observer))};
  body();
}
}  // namespace

namespace detail {

void SignalCore::track() {
  if (!g_current) return;
  for (const auto& s : subscribers_) {
    if (s.run == g_current->run && s.observer.lock() == g_current) return;
  }
  // Drop what earlier runs left, so a signal read on every render does not
  // collect one entry per render.
  std::erase_if(subscribers_, [](const Subscription& s) {
    auto o = s.observer.lock();
    return !o || o->run != s.run;
  });
  subscribers_.push_back({g_current, g_current->run});
}

void SignalCore::notify() {
  // Collect first: an on_change may run the observer again, which reads and
  // subscribes to this very signal.
  std::vector<std::shared_ptr<ObserverCore>> due;
  std::erase_if(subscribers_, [&due](const Subscription& s) {
    auto o = s.observer.lock();
    if (!o || o->run != s.run) return true;
    if (!o->dirty) due.push_back(std::move(o));
    return false;
  });
  for (auto& o : due) {
    if (o->dirty) continue;
    o->dirty = true;
    if (o->on_change) o->on_change();
  }
}

bool SignalCore::has_subscribers() {
  std::erase_if(subscribers_, [](const Subscription& s) {
    auto o = s.observer.lock();
    return !o || o->run != s.run;
  });
  return !subscribers_.empty();
}

}  // namespace detail

Observer::Observer(std::function<void()> on_change)
    : core_(std::make_shared<detail::ObserverCore>()) {
  core_->on_change = std::move(on_change);
}

Observer::~Observer() {
  core_->on_change = nullptr;
}

void Observer::run(const std::function<void()>& body) {
  ++core_->run;
  core_->dirty = false;
  run_as(core_, body);
}

bool is_tracking() {
  return g_current != nullptr;
}

void untracked(const std::function<void()>& body) {
  run_as(nullptr, body);
}

}  // namespace qv::reactive
