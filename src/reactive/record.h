// A record whose fields are subscribed one by one. A render that reads one
// field is told only about writes to that field; a write of the whole record
// tells every reader. A whole-record read subscribes to every write.
//
//   struct Tip { bool visible = false; std::string text; float top_y = 0; };
//   Record<Tip> tip;
//   tip.get(&Tip::visible);             // in a render: subscribes to `visible`
//   tip.set(&Tip::text, "GO");          // readers of `visible` stay quiet
//   tip.set(Tip{true, "GO", 12.5f});    // every reader is told
//
// UI thread only. A Record has identity: it is neither copied nor moved.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "reactive/tracking.h"

namespace qv::reactive {

template <class T>
class Record {
 public:
  Record() = default;
  explicit Record(T initial) : value_(std::move(initial)) {}
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;

  const T& get() const {
    whole_.track();
    return value_;
  }
  template <class M>
  const M& get(M T::*field) const {
    core_for(offset_of(field)).track();
    return value_.*field;
  }
  const T& peek() const { return value_; }

  void set(T value) {
    value_ = std::move(value);
    whole_.notify();
    for (auto& f : fields_) f.second->notify();
  }
  template <class M, class V>
  void set(M T::*field, V&& value) {
    value_.*field = std::forward<V>(value);
    core_for(offset_of(field)).notify();
    whole_.notify();
  }

 private:
  template <class M>
  std::size_t offset_of(M T::*field) const {
    return static_cast<std::size_t>(reinterpret_cast<const std::byte*>(&(value_.*field)) -
                                    reinterpret_cast<const std::byte*>(&value_));
  }
  detail::SignalCore& core_for(std::size_t offset) const {
    for (auto& f : fields_) {
      if (f.first == offset) return *f.second;
    }
    fields_.emplace_back(offset, std::make_unique<detail::SignalCore>());
    return *fields_.back().second;
  }

  T value_{};
  mutable detail::SignalCore whole_;
  // By the field's offset in T: a record has few fields.
  mutable std::vector<std::pair<std::size_t, std::unique_ptr<detail::SignalCore>>> fields_;
};

}  // namespace qv::reactive
