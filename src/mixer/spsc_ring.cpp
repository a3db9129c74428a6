/*
 * Moves f32 samples between two threads as bit patterns in atomic slots. Each side loads its own
 * position relaxed, since only it stores it, and the other side's with acquire, then copies what
 * fits or is there and publishes the new position last.
 */
#include "mixer/spsc_ring.h"

#include <algorithm>
#include <bit>

namespace qv::mixer {

namespace {

// A power of two makes `position & mask_` a valid index: 1000 gives 1024 slots and mask 1023, 0
// gives 2.
std::size_t ring_capacity(std::size_t requested) {
  return std::bit_ceil(std::max<std::size_t>(requested, 2));
}

}  // namespace

SpscRing::SpscRing(std::size_t requested_samples)
    : buf_(std::make_unique_for_overwrite<std::uint32_t[]>(ring_capacity(requested_samples))),
      mask_(ring_capacity(requested_samples) - 1) {}

std::shared_ptr<SpscRing> SpscRing::create(std::size_t requested_samples) {
  return std::make_shared<SpscRing>(requested_samples);
}

std::size_t SpscRing::writable() const noexcept {
  const std::size_t read = read_pos_.load(std::memory_order_acquire);
  // Unsigned subtraction stays right even when the positions wrap: capacity 8, write 13, read 7
  // leaves 6 unread and 2 free.
  return capacity() - (write_pos_.load(std::memory_order_relaxed) - read);
}

std::size_t SpscRing::write(std::span<const float> samples) noexcept {
  const std::size_t write = write_pos_.load(std::memory_order_relaxed);
  // A full ring shortens the write, down to 0; the caller keeps the rest.
  const std::size_t count = std::min(samples.size(), writable());
  for (std::size_t i = 0; i < count; ++i) {
    slot(write + i).store(std::bit_cast<std::uint32_t>(samples[i]), std::memory_order_relaxed);
  }
  write_pos_.store(write + count, std::memory_order_release);
  return count;
}

void SpscRing::mark_finished() noexcept {
  finished_.store(true, std::memory_order_release);
}

std::size_t SpscRing::readable() const noexcept {
  return write_pos_.load(std::memory_order_acquire) - read_pos_.load(std::memory_order_relaxed);
}

float SpscRing::sample_at(std::size_t offset) const noexcept {
  const std::size_t read = read_pos_.load(std::memory_order_relaxed);
  return std::bit_cast<float>(slot(read + offset).load(std::memory_order_relaxed));
}

void SpscRing::consume(std::size_t samples) noexcept {
  // The release pairs with the acquire in `writable`, so slots are read before the producer reuses
  // them. Nothing clamps `samples`; it must not exceed `readable()`.
  read_pos_.store(read_pos_.load(std::memory_order_relaxed) + samples, std::memory_order_release);
}

std::size_t SpscRing::read(std::span<float> out) noexcept {
  const std::size_t count = std::min(out.size(), readable());
  const std::size_t read = read_pos_.load(std::memory_order_relaxed);
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = std::bit_cast<float>(slot(read + i).load(std::memory_order_relaxed));
  }
  consume(count);
  return count;
}

void SpscRing::note_late_start(std::uint64_t frames, bool skipped) noexcept {
  late_start_skipped_.store(skipped, std::memory_order_relaxed);
  late_start_frames_.store(frames, std::memory_order_release);  // after `skipped`
}

void SpscRing::count_underrun(std::uint64_t missed_samples, std::uint64_t episodes) noexcept {
  // Two separate relaxed adds, so a monitor may briefly see one without the other.
  missed_samples_.fetch_add(missed_samples, std::memory_order_relaxed);
  underrun_episodes_.fetch_add(episodes, std::memory_order_relaxed);
}

}  // namespace qv::mixer
