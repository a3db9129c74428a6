// One clock per timecode source: whether it runs and which frame it shows at
// any instant, read without locks by the mixer (per LTC sample), the Art-Net
// sender, the trigger follower and the read-outs.
//
//   ClockRegistry clocks;                                    // the show session's
//   clocks.sync({{id, FrameRate::Fps25, Duration{}}});       // UI thread
//   clocks.start(id, Duration::from_seconds(10));            // shows frame 250
//   std::shared_ptr<TcState> clock = clocks.state(id);
//   std::optional<std::int64_t> frame = clock->now_frames();  // any thread
//
// Times are nanoseconds since one process-wide monotonic instant (now_ns).
// The anchor (frame, time) is published through a sequence counter, so a
// reader never sees the frame of one anchoring with the time of another;
// writers never wait for readers.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "model/duration.h"
#include "model/frame_rate.h"

namespace qv::timecode {

using model::FrameRate;

// Nanoseconds since the process-wide clock epoch, taken on first use.
// Lock-free after the first call; safe on the real-time thread.
std::uint64_t now_ns() noexcept;

class TcState {
 public:
  // window_ns 0: never expires (output sources). Otherwise an anchored clock
  // reads as stopped once that long has passed since its last anchoring
  // (inputs freewheel that long after their last received frame).
  TcState(FrameRate fps, std::uint64_t window_ns);

  TcState(const TcState&) = delete;
  TcState& operator=(const TcState&) = delete;

  // Any thread, lock-free. The frame shown now / at `at_ns`; none when
  // stopped or past the window.
  std::optional<std::int64_t> now_frames() const noexcept { return frames_at(now_ns()); }
  std::optional<std::int64_t> frames_at(std::uint64_t at_ns) const noexcept;
  // Any thread, lock-free. The frame of the last anchoring: where an output
  // clock's run started.
  std::int64_t anchor_frame() const noexcept { return base_frame_.load(std::memory_order_relaxed); }

  // The one writer step: shows `frame` from now (or from `at_ns`) on and
  // runs. One kind of writer per clock at a time (the operations of the
  // registry for outputs, the receiver for inputs).
  void anchor(std::int64_t frame) noexcept { anchor_at(frame, now_ns()); }
  void anchor_at(std::int64_t frame, std::uint64_t at_ns) noexcept;
  void halt() noexcept { running_.store(false, std::memory_order_relaxed); }

  bool running() const noexcept { return running_.load(std::memory_order_relaxed); }
  FrameRate fps() const noexcept { return fps_; }
  std::uint64_t window_ns() const noexcept { return window_ns_; }

  // UI thread and engine tasks (they lock; never the real-time thread).
  // True when another cue started the clock and it still runs.
  bool owned_by_other(std::string_view cue_id) const;
  void set_owner(std::optional<std::string> cue_id);
  std::optional<std::string> owner() const;
  bool is_ignored(std::string_view cue_id) const;
  void ignore(std::string_view cue_id);
  void forget_ignored(std::string_view cue_id);

 private:
  const FrameRate fps_;
  const std::uint64_t window_ns_;

  // Odd while a writer is between its two increments.
  std::atomic<std::uint64_t> seq_{0};
  std::atomic<std::int64_t> base_frame_{0};
  std::atomic<std::uint64_t> base_ns_{0};
  // Outside the sequence: a reader may pair a new anchor with the old window
  // start for one read, which only moves the expiry by one anchoring.
  std::atomic<std::uint64_t> window_start_ns_{0};
  std::atomic<bool> running_{false};

  mutable std::mutex owner_mutex_;
  std::optional<std::string> owner_;
  mutable std::mutex ignored_mutex_;
  std::set<std::string, std::less<>> ignored_;
};

// One element of the project's source list handed to sync.
struct ClockSpec {
  std::string source_id;
  FrameRate fps = FrameRate::Fps25;
  // 0 for outputs; for inputs the freewheel time, at least 100 ms (the
  // caller applies that minimum).
  model::Duration window;
};

// Source id to clock. Operations on an unknown id do nothing.
class ClockRegistry {
 public:
  // Any thread: a new reference, kept valid after the source is removed.
  std::shared_ptr<TcState> state(std::string_view source_id) const;

  // UI thread and engine tasks from here on.
  // Starts at `position` with no owner.
  void start(std::string_view source_id, model::Duration position);
  // Stops and clears the owner; the ignored cues stay.
  void stop(std::string_view source_id);
  // Starts for the cue, unless another cue's start runs it: then the cue is
  // remembered as ignored and the clock left alone.
  void start_by_cue(std::string_view source_id, model::Duration position, std::string_view cue_id);
  // Forgets the cue's ignored start and stops the clock, unless another cue
  // runs it.
  void stop_by_cue(std::string_view source_id, std::string_view cue_id);
  bool run_ignored(std::string_view source_id, std::string_view cue_id) const;

  // Keeps clocks whose id, rate and window are unchanged (running ones run
  // on); drops the others and adds stopped clocks for new ids.
  void sync(std::span<const ClockSpec> sources);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<TcState>, std::less<>> clocks_;
};

// The frame a position anchors at: seconds x real rate, halves away from 0.
std::int64_t frame_at_position(FrameRate fps, model::Duration position) noexcept;

}  // namespace qv::timecode
