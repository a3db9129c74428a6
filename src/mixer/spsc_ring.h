// Lock-free single-producer, single-consumer ring of f32 samples.
//
// A track's ring is written by its output's feeder thread and read by the
// render thread; an analyser ring runs the other way (render writes, the EQ
// window reads). Exactly one thread produces and one consumes.
//
// Positions are free-running sample counts that only grow; a slot is
// `position & mask`. The slots are left as the allocator gives them: a
// consumer reads only what was written, and zeroing a few megabytes per
// track at its preparation cost more than opening its file. The producer publishes samples with a
// release store of the write position after the slot stores, and marks `finished` with a release
// store after its last write, so a consumer that sees `finished` also sees every sample. Nothing
// here allocates, locks or waits after creation.
#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace qv::mixer {

class SpscRing {
 public:
  // Capacity is the smallest power of two that is at least max(requested, 2).
  explicit SpscRing(std::size_t requested_samples);
  static std::shared_ptr<SpscRing> create(std::size_t requested_samples);

  SpscRing(const SpscRing&) = delete;
  SpscRing& operator=(const SpscRing&) = delete;

  std::size_t capacity() const noexcept { return mask_ + 1; }

  // Producer side.
  std::size_t writable() const noexcept;                       // producer thread
  std::size_t write(std::span<const float> samples) noexcept;  // producer thread; returns count
  void mark_finished() noexcept;                               // producer thread, after last write
  // Acquire: what the consumer noted before the stop (a late start) is seen
  // with it.
  bool stop_requested() const noexcept {  // producer thread
    return stop_.load(std::memory_order_acquire);
  }

  // Consumer side. `readable` publishes the samples up to the write position;
  // `sample_at(i)` reads the i-th unread sample (i < readable()); `consume`
  // hands slots back to the producer.
  std::size_t readable() const noexcept;               // consumer thread
  float sample_at(std::size_t offset) const noexcept;  // consumer thread
  // The sample at an absolute position in [read_position(), +readable()).
  float sample_at_position(std::size_t position) const noexcept {  // consumer thread
    return std::bit_cast<float>(slot(position).load(std::memory_order_relaxed));
  }
  void consume(std::size_t samples) noexcept;       // consumer thread
  std::size_t read(std::span<float> out) noexcept;  // consumer thread; returns count
  bool finished() const noexcept {                  // consumer thread
    return finished_.load(std::memory_order_acquire);
  }
  void request_stop() noexcept { stop_.store(true, std::memory_order_release); }       // consumer
  void count_underrun(std::uint64_t missed_samples, std::uint64_t episodes) noexcept;  // consumer
  // Consumer: the track began `frames` after its planned frame, either
  // moved with its whole batch or (`skipped`) on its planned frame with the
  // missed frames dropped. Written once, before the first block mixes it.
  void note_late_start(std::uint64_t frames, bool skipped) noexcept;

  // Hints for the producer or a monitor; relaxed, read again on every pass.
  std::uint64_t underrun_episodes() const noexcept {
    return underrun_episodes_.load(std::memory_order_relaxed);
  }
  std::uint64_t missed_samples() const noexcept {
    return missed_samples_.load(std::memory_order_relaxed);
  }
  std::uint64_t late_start_frames() const noexcept {
    return late_start_frames_.load(std::memory_order_acquire);
  }
  bool late_start_skipped() const noexcept {
    return late_start_skipped_.load(std::memory_order_relaxed);
  }
  std::size_t read_position() const noexcept { return read_pos_.load(std::memory_order_relaxed); }
  std::size_t write_position() const noexcept { return write_pos_.load(std::memory_order_relaxed); }

 private:
  std::atomic_ref<std::uint32_t> slot(std::size_t position) const noexcept {
    return std::atomic_ref<std::uint32_t>(buf_[position & mask_]);
  }

  std::unique_ptr<std::uint32_t[]> buf_;
  std::size_t mask_;
  // Each side's position on its own cache line so the two threads do not
  // bounce one line between them on every block.
  alignas(64) std::atomic<std::size_t> write_pos_{0};
  alignas(64) std::atomic<std::size_t> read_pos_{0};
  alignas(64) std::atomic<std::uint64_t> underrun_episodes_{0};
  std::atomic<std::uint64_t> missed_samples_{0};
  std::atomic<std::uint64_t> late_start_frames_{0};
  std::atomic<bool> late_start_skipped_{false};
  std::atomic<bool> finished_{false};
  std::atomic<bool> stop_{false};
};

}  // namespace qv::mixer
