// Counts heap allocations, frees and mutex locks made by the current thread
// while a guard is alive, to prove that the render path does none. The test
// binary replaces the global operator new/delete and pthread_mutex_lock;
// every other thread, and this one outside a guard, is not counted.
#pragma once

#include <cstddef>

namespace qv::test {

struct RtCounts {
  std::size_t allocations = 0;
  std::size_t frees = 0;
  std::size_t locks = 0;
};

class RtGuard {
 public:
  RtGuard();
  ~RtGuard();
  RtGuard(const RtGuard&) = delete;
  RtGuard& operator=(const RtGuard&) = delete;
  RtCounts counts() const;
};

}  // namespace qv::test
