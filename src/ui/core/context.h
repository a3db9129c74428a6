// Context: values a component provides to everything below it in its tree
// (the application store, a window's dialog model). A Scope is one node of
// that tree; consume() looks up the nearest provided value of a type.
//
//   Scope window;
//   window.provide(store);                  // std::shared_ptr<GlobalStore>
//   Scope row{&window};
//   auto s = row.consume<GlobalStore>();    // the same store
//
// UI thread only. A Scope must not outlive its parent.
#pragma once

#include <memory>
#include <typeindex>
#include <unordered_map>

namespace qv::ui::core {

class Scope {
 public:
  explicit Scope(const Scope* parent = nullptr) : parent_(parent) {}

  // Replaces what this scope provided for T before.
  template <class T>
  void provide(std::shared_ptr<T> value) {
    provided_[std::type_index(typeid(T))] = std::move(value);
  }

  // The nearest value of type T provided here or above; null when none is.
  template <class T>
  std::shared_ptr<T> consume() const {
    for (const Scope* s = this; s; s = s->parent_) {
      auto it = s->provided_.find(std::type_index(typeid(T)));
      if (it != s->provided_.end()) return std::static_pointer_cast<T>(it->second);
    }
    return nullptr;
  }

  const Scope* parent() const { return parent_; }

 private:
  const Scope* parent_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> provided_;
};

}  // namespace qv::ui::core
