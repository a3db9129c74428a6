// Where the render thread leaves what it no longer needs, so that the memory
// is freed on a thread that may block: freeing can take the allocator's lock.
//
// The render thread retires objects (a released track, a replaced list of
// output EQs, ...) with `retire`; the output's feeder thread, or any other
// non-real-time thread, frees them with `drain`. Each retire signals
// `retired()`, so the draining thread can sleep until there is something to
// free instead of polling.
#pragma once

#include <concurrentqueue.h>
#include <lightweightsemaphore.h>

#include <cstddef>
#include <memory>

namespace qv::mixer {

// Base of every object the render thread hands back for freeing.
class Retirable {
 public:
  virtual ~Retirable() = default;
};

class Graveyard {
 public:
  // Room for this many objects between two drains before a retire has to
  // grow the queue. The feeder drains as soon as it is signalled; 1024 covers
  // a stop of every track of a large show in one block.
  static constexpr std::size_t kPreallocated = 1024;

  Graveyard();
  ~Graveyard();  // frees whatever is left
  Graveyard(const Graveyard&) = delete;
  Graveyard& operator=(const Graveyard&) = delete;

  // The producer side of one render thread. Make it off the render thread
  // (it allocates); use it from the render thread only.
  class Producer {
   public:
    explicit Producer(Graveyard& graveyard);
    // Render thread. Does not allocate while fewer than kPreallocated
    // objects wait; beyond that the queue grows rather than free here. The
    // signal takes no lock: an atomic add, and a futex wake only when the
    // draining thread sleeps.
    void retire(std::unique_ptr<Retirable> object) noexcept;

   private:
    Graveyard* graveyard_;
    moodycamel::ProducerToken token_;
  };

  // Any non-real-time thread: frees everything retired so far. Returns the
  // number of objects freed.
  std::size_t drain();

  // Signalled once per retired object. The draining thread waits on it.
  moodycamel::LightweightSemaphore& retired() { return retired_; }

 private:
  moodycamel::ConcurrentQueue<Retirable*> queue_;
  moodycamel::LightweightSemaphore retired_;
};

}  // namespace qv::mixer
