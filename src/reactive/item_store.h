// Item stores: one record of a list signal, scoped to the list and an
// index, as a row receives it. Reading it subscribes to that index only: a
// write of the list re-renders a row only when its own record changed (by
// ==), appeared or went.
//
//   Signal<std::vector<Cue>> cues;
//   ItemStores<Cue> items{cues};            // lives as long as the list's rows
//   ScopedItem<Cue> row = items.at(4);      // a row's property
//   const Cue* cue = row.get();             // in the row's render; null past the end
//
// Two scoped items are equal when they name the same list and index, so a
// row whose index stayed is not re-rendered by its parent. UI thread only.
#pragma once

#include <cstddef>
#include <optional>

#include "reactive/derived.h"
#include "reactive/signal.h"

namespace qv::reactive {

template <class T>
class ScopedItem;

template <class T>
class ItemStores {
 public:
  explicit ItemStores(const Signal<std::vector<T>>& list)
      : list_(list), items_([&list](const std::size_t& i) -> std::optional<T> {
          const auto& v = list.get();
          if (i >= v.size()) return std::nullopt;
          return v[i];
        }) {}
  ItemStores(const ItemStores&) = delete;
  ItemStores& operator=(const ItemStores&) = delete;

  ScopedItem<T> at(std::size_t index) const { return ScopedItem<T>(this, index); }
  const Signal<std::vector<T>>& list() const { return list_; }

 private:
  friend class ScopedItem<T>;
  const Signal<std::vector<T>>& list_;
  KeyedDerived<std::optional<T>, std::size_t> items_;
};

template <class T>
class ScopedItem {
 public:
  ScopedItem() = default;

  // The record, subscribing to it; null when the index is past the end. The
  // pointer is valid until the list is next written.
  const T* get() const {
    if (!stores_) return nullptr;
    stores_->items_.track(index_);
    return peek();
  }
  const T* peek() const {
    if (!stores_) return nullptr;
    const auto& v = stores_->list_.peek();
    return index_ < v.size() ? &v[index_] : nullptr;
  }
  std::size_t index() const { return index_; }

  bool operator==(const ScopedItem&) const = default;

 private:
  friend class ItemStores<T>;
  ScopedItem(const ItemStores<T>* stores, std::size_t index) : stores_(stores), index_(index) {}
  const ItemStores<T>* stores_ = nullptr;
  std::size_t index_ = 0;
};

}  // namespace qv::reactive
