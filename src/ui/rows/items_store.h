// The records a row list shows, as its owner keeps them: a list read out of
// some store (the project's cues, one cue's tracks, the outputs), and one
// handle per row that subscribes that row to its own record only.
//
//   auto cues = std::make_shared<ItemsStore<model::Cue>>(
//       [store]() -> const std::vector<model::Cue>& { return store->project.get().cues; });
//   cues->get();          // in the list's render: the whole list, subscribed
//   ItemRef<model::Cue> row = cues->at(4);
//   row.get();            // in the row's render: cue 4, re-rendered only when it changes
//
// `read` must read its list through signals (so readers are told of writes)
// and return a reference that stays valid until the next write. The store
// is held by shared pointer so that rows never outlive it; two ItemRefs are
// equal when they name the same store and index. UI thread only.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "reactive/derived.h"
#include "reactive/tracking.h"

namespace qv::ui::rows {

template <class T>
class ItemRef;

template <class T>
class ItemsStore : public std::enable_shared_from_this<ItemsStore<T>> {
 public:
  using Read = std::function<const std::vector<T>&()>;
  explicit ItemsStore(Read read)
      : read_(std::move(read)), items_([this](const std::size_t& i) -> std::optional<T> {
          const auto& v = read_();
          if (i >= v.size()) return std::nullopt;
          return v[i];
        }) {}
  ItemsStore(const ItemsStore&) = delete;
  ItemsStore& operator=(const ItemsStore&) = delete;

  // The whole list, subscribing the reader to every write.
  const std::vector<T>& get() const { return read_(); }
  const std::vector<T>& peek() const {
    const std::vector<T>* out = nullptr;
    reactive::untracked([&] { out = &read_(); });
    return *out;
  }
  ItemRef<T> at(std::size_t index) const { return ItemRef<T>(this->shared_from_this(), index); }

 private:
  friend class ItemRef<T>;
  Read read_;
  reactive::KeyedDerived<std::optional<T>, std::size_t> items_;
};

template <class T>
class ItemRef {
 public:
  ItemRef() = default;

  // The record, subscribing to it alone; null past the end. The pointer is
  // valid until the list is next written.
  const T* get() const {
    if (!store_) return nullptr;
    store_->items_.track(index_);
    return peek();
  }
  const T* peek() const {
    if (!store_) return nullptr;
    const auto& v = store_->peek();
    return index_ < v.size() ? &v[index_] : nullptr;
  }
  std::size_t index() const { return index_; }

  bool operator==(const ItemRef&) const = default;

 private:
  friend class ItemsStore<T>;
  ItemRef(std::shared_ptr<const ItemsStore<T>> store, std::size_t index)
      : store_(std::move(store)), index_(index) {}
  std::shared_ptr<const ItemsStore<T>> store_;
  std::size_t index_ = 0;
};

}  // namespace qv::ui::rows
