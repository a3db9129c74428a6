// A shared object that control threads replace while one render thread reads
// it, without the render thread ever locking, allocating or freeing.
//
// std::atomic<std::shared_ptr> is not lock-free in libstdc++, so the slot
// publishes a raw pointer and keeps ownership on the control side. The render
// thread announces the object it holds in a hazard word; a replaced object is
// freed by the next writer once the render thread no longer announces it, or
// when the slot dies. The slot itself must die off the render thread (the
// render thread hands what it releases to the Graveyard).
//
// Exactly one render thread reads a slot. Any number of control threads may
// write; they serialise on a mutex the render thread never touches.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace qv::mixer {

template <class T>
class SwapSlot {
 public:
  explicit SwapSlot(std::shared_ptr<const T> initial = nullptr)
      : owner_(std::move(initial)), current_(owner_.get()) {}
  SwapSlot(const SwapSlot&) = delete;
  SwapSlot& operator=(const SwapSlot&) = delete;

  // Control thread: publishes `next`; the render thread sees it from its next
  // read on. Frees earlier objects the render thread no longer holds.
  void store(std::shared_ptr<const T> next) {
    std::scoped_lock lock(writer_mutex_);
    const T* raw = next.get();
    if (owner_) retired_.push_back(std::move(owner_));
    owner_ = std::move(next);
    current_.store(raw, std::memory_order_seq_cst);
    const T* held = hazard_.load(std::memory_order_seq_cst);
    std::erase_if(retired_, [held](const auto& old) { return old.get() != held; });
  }

  // Control thread: the current object, shared.
  std::shared_ptr<const T> load() const {
    std::scoped_lock lock(writer_mutex_);
    return owner_;
  }

  struct Read {
    const T* object;
    bool changed;  // not the object passed in as `held`
  };

  // Render thread: the current object, which stays valid until the next
  // call of `read` or `release`. `held` is the object the previous read gave
  // (nullptr at first). An unchanged slot costs one load.
  Read read(const T* held) noexcept {
    const T* now = current_.load(std::memory_order_seq_cst);
    if (now == held && announced_) return {held, false};
    // Announce, then check the announcement was in time: a writer that
    // replaced `now` before seeing the hazard would free it.
    for (;;) {
      hazard_.store(now, std::memory_order_seq_cst);
      const T* again = current_.load(std::memory_order_seq_cst);
      if (again == now) break;
      now = again;
    }
    announced_ = true;
    // Once the hazard moved off `held`, `held` may be freed and its address
    // reused; report a change even if the addresses match.
    return {now, true};
  }

  // Render thread: the object from the last read is no longer used.
  void release() noexcept {
    hazard_.store(nullptr, std::memory_order_seq_cst);
    announced_ = false;
  }

 private:
  mutable std::mutex writer_mutex_;
  std::shared_ptr<const T> owner_;
  std::vector<std::shared_ptr<const T>> retired_;
  std::atomic<const T*> current_;
  std::atomic<const T*> hazard_{nullptr};
  bool announced_ = false;  // render thread only
};

}  // namespace qv::mixer
