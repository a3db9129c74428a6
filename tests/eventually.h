// Waits for another thread's effect: polls `pred` until it holds (true) or
// `limit` passes (false). The generous default costs nothing when the effect
// comes, and leaves room for a loaded machine.
#pragma once

#include <chrono>
#include <thread>

namespace qv::test {

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace qv::test
