#include "mixer/graveyard.h"

namespace qv::mixer {

Graveyard::Graveyard() : queue_(kPreallocated, 1, 0) {}

Graveyard::~Graveyard() {
  drain();
}

Graveyard::Producer::Producer(Graveyard& graveyard)
    : graveyard_(&graveyard), token_(graveyard.queue_) {}

void Graveyard::Producer::retire(std::unique_ptr<Retirable> object) noexcept {
  if (!object) return;
  Retirable* raw = object.release();
  // Full: growing allocates, but freeing here could block the device.
  if (!graveyard_->queue_.try_enqueue(token_, raw) && !graveyard_->queue_.enqueue(token_, raw)) {
    // Out of memory for the queue itself: leak rather than free on this thread.
    return;
  }
  graveyard_->retired_.signal();
}

std::size_t Graveyard::drain() {
  std::size_t freed = 0;
  Retirable* items[64];
  for (;;) {
    const std::size_t count = queue_.try_dequeue_bulk(items, std::size(items));
    if (count == 0) break;
    for (std::size_t i = 0; i < count; ++i) delete items[i];
    freed += count;
  }
  return freed;
}

}  // namespace qv::mixer
