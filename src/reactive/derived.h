// Values computed from signals, which tell their readers only when the
// computed value changed by ==.
//
// Derived<T> is one such value. KeyedDerived<V> is one per key, computed
// alone: reading key "c1" subscribes to "c1", and a write to a source tells
// only the readers of keys whose value changed, appeared or went. This is
// how rows read the playing-cue registry: a tick that changes three cues
// re-renders three rows.
//
//   Derived<bool> any_playing([&] { return !store.cue_manager.get().cues.empty(); });
//   KeyedDerived<CueLive> live([&](std::string_view id) { return snapshot(store.cue_manager.get(),
//   id); }); live.get("c1");   // in a render: subscribes to "c1" only
//
// While a value has readers it is recomputed at once when a source it read
// is written; without readers it is dropped and computed again on the next
// read. A read outside any render computes afresh and subscribes nothing.
// The compute function must not write signals. UI thread only; neither
// copied nor moved.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "reactive/tracking.h"

namespace qv::reactive {

template <class T>
class Derived {
 public:
  explicit Derived(std::function<T()> compute) : compute_(std::move(compute)) {}
  Derived(const Derived&) = delete;
  Derived& operator=(const Derived&) = delete;

  const T& get() const {
    core_.track();
    if (!value_) recompute();
    return *value_;
  }
  // Reads without subscribing (computing if needed).
  const T& peek() const {
    if (!value_) recompute();
    return *value_;
  }

 private:
  void recompute() const {
    std::optional<T> next;
    observer_.run([&] { next.emplace(compute_()); });
    value_ = std::move(next);
  }
  void source_changed() const {
    if (!core_.has_subscribers()) {
      value_.reset();  // nobody reads it: compute again when asked
      return;
    }
    std::optional<T> next;
    observer_.run([&] { next.emplace(compute_()); });
    if (value_ && *next == *value_) return;
    value_ = std::move(next);
    core_.notify();
  }

  std::function<T()> compute_;
  mutable std::optional<T> value_;
  mutable detail::SignalCore core_;
  mutable Observer observer_{[this] { source_changed(); }};
};

template <class V, class K = std::string>
class KeyedDerived {
 public:
  using Compute = std::function<V(const K& key)>;
  explicit KeyedDerived(Compute compute) : compute_(std::move(compute)) {}
  KeyedDerived(const KeyedDerived&) = delete;
  KeyedDerived& operator=(const KeyedDerived&) = delete;

  template <class Key>
  V get(const Key& key) const {
    if (!is_tracking()) return compute_(K(key));
    return entry(key).value;
  }
  // Subscribes to `key` without reading the value.
  template <class Key>
  void track(const Key& key) const {
    if (is_tracking()) (void)entry(key);
  }
  std::size_t cached_keys() const { return entries_.size(); }

 private:
  struct Entry {
    Entry(const KeyedDerived* owner, K key)
        : key(std::move(key)), observer([this, owner] { owner->source_changed(*this); }) {}
    K key;
    V value{};
    bool stale = true;
    detail::SignalCore core;
    Observer observer;
  };

  template <class Key>
  Entry& entry(const Key& key) const {
    auto it = entries_.find(key);
    if (it == entries_.end()) {
      prune();
      K k(key);
      it = entries_.try_emplace(k, this, k).first;
    }
    Entry& e = it->second;
    e.core.track();
    if (e.stale) {
      e.observer.run([&] { e.value = compute_(e.key); });
      e.stale = false;
    }
    return e;
  }

  void source_changed(Entry& e) const {
    if (!e.core.has_subscribers()) {
      e.stale = true;  // pruned on a later insert, never inside its own callback
      return;
    }
    std::optional<V> next;
    e.observer.run([&] { next.emplace(compute_(e.key)); });
    if (*next == e.value) return;
    e.value = std::move(*next);
    e.core.notify();
  }

  void prune() const {
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (it->second.stale || !it->second.core.has_subscribers()) {
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
  }

  Compute compute_;
  mutable std::map<K, Entry, std::less<>> entries_;
};

}  // namespace qv::reactive
