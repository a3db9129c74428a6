/*
 * Keeps running clocks as an anchor, a frame and the instant it was shown, and computes the
 * current frame from the time passed since. Writers publish an anchor through a sequence counter
 * and readers retry until they hold a matching pair, so reading a frame takes no mutex. On top of
 * that the registry maps source ids to shared clocks and decides whether a cue may start or stop
 * one, using the owner and the ignored cues kept in each clock. Its own lock covers the map only,
 * and the clock operations run after it is released.
 */
#include "timecode/clock.h"

#include <chrono>
#include <cmath>
#include <limits>

#include "model/text_forms.h"
#include "platform/log.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace qv::timecode {

namespace {

// Eases the reader's busy loop on x86; elsewhere it does nothing.
void spin_hint() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#endif
}

// Stops at 0 instead of wrapping: a reader may have taken its time just before a writer anchored
// at a later one.
std::uint64_t elapsed(std::uint64_t from_ns, std::uint64_t to_ns) {
  return to_ns > from_ns ? to_ns - from_ns : 0;
}

// Saturates instead of overflowing: from 18446744073 s on, the result is the largest value. A zero
// window stays 0, which frames_at takes as no expiry.
std::uint64_t window_of(model::Duration window) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  if (window.seconds() >= kMax / model::Duration::kNanosPerSecond) return kMax;
  return window.seconds() * model::Duration::kNanosPerSecond + window.subsec_nanos();
}

}  // namespace

std::uint64_t now_ns() noexcept {
  // Set once, even when threads race for the first call, and before the second reading, so the
  // difference is never negative.
  static const std::chrono::steady_clock::time_point epoch = std::chrono::steady_clock::now();
  const auto since = std::chrono::steady_clock::now() - epoch;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
}

std::int64_t frame_at_position(FrameRate fps, model::Duration position) noexcept {
  const double frames = std::round(position.as_seconds_f64() * model::real_fps(fps));
  // 2^63 as a double; a position from a file may be absurdly far out.
  constexpr double kLimit = 9223372036854775808.0;
  // Converting a double of 2^63 or more to int64 is undefined, so it is capped first. In the
  // normal case 0.5 s at 25 fps is 12.5 and gives frame 13.
  if (frames >= kLimit) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(frames);
}

TcState::TcState(FrameRate fps, std::uint64_t window_ns) : fps_(fps), window_ns_(window_ns) {}

std::optional<std::int64_t> TcState::frames_at(std::uint64_t at_ns) const noexcept {
  if (!running_.load(std::memory_order_relaxed)) return std::nullopt;
  // The comparison is strict: a clock read exactly window_ns after its anchoring still shows a
  // frame.
  if (window_ns_ != 0 &&
      elapsed(window_start_ns_.load(std::memory_order_relaxed), at_ns) > window_ns_) {
    return std::nullopt;
  }
  std::int64_t frame = 0;
  std::uint64_t base_ns = 0;
  for (;;) {
    const std::uint64_t before = seq_.load(std::memory_order_acquire);
    // An odd count means an anchoring is under way, so the pair may be half written.
    if (before % 2 != 0) {
      spin_hint();
      continue;
    }
    frame = base_frame_.load(std::memory_order_relaxed);
    base_ns = base_ns_.load(std::memory_order_relaxed);
    // Keeps the two loads above from moving past the second look at the counter; an unchanged
    // count then proves that both belong together.
    std::atomic_thread_fence(std::memory_order_acquire);
    if (seq_.load(std::memory_order_relaxed) == before) break;
  }
  const double seconds = static_cast<double>(elapsed(base_ns, at_ns)) / 1e9;
  // Cut, not rounded, so a frame shows for its full length: 0.05 s at 25 fps is 1.25 and adds 1.
  return frame + static_cast<std::int64_t>(seconds * model::real_fps(fps_));
}

// Two writers at once would break the scheme: the second increment could make the counter even
// while both are still storing.
void TcState::anchor_at(std::int64_t frame, std::uint64_t at_ns) noexcept {
  seq_.fetch_add(1, std::memory_order_relaxed);
  // Makes the odd count visible to any reader that sees one of the new values below.
  std::atomic_thread_fence(std::memory_order_release);
  base_frame_.store(frame, std::memory_order_relaxed);
  base_ns_.store(at_ns, std::memory_order_relaxed);
  // Release order publishes both values together with the even count.
  seq_.fetch_add(1, std::memory_order_release);
  window_start_ns_.store(at_ns, std::memory_order_relaxed);
  running_.store(true, std::memory_order_relaxed);
}

// A halted clock blocks nobody, even if an owner is still noted. running() looks at the flag alone
// and leaves the window out.
bool TcState::owned_by_other(std::string_view cue_id) const {
  std::optional<std::string> owner = this->owner();
  if (!owner || *owner == cue_id) return false;
  return running();
}

void TcState::set_owner(std::optional<std::string> cue_id) {
  std::lock_guard lock(owner_mutex_);
  owner_ = std::move(cue_id);
}

std::optional<std::string> TcState::owner() const {
  std::lock_guard lock(owner_mutex_);
  return owner_;
}

bool TcState::is_ignored(std::string_view cue_id) const {
  std::lock_guard lock(ignored_mutex_);
  return ignored_.contains(cue_id);
}

void TcState::ignore(std::string_view cue_id) {
  std::lock_guard lock(ignored_mutex_);
  // Ignoring the same cue twice leaves one entry, so a single forget_ignored clears it.
  ignored_.emplace(cue_id);
}

void TcState::forget_ignored(std::string_view cue_id) {
  std::lock_guard lock(ignored_mutex_);
  if (auto it = ignored_.find(cue_id); it != ignored_.end()) ignored_.erase(it);
}

// The reference is copied under the lock, so a sync that drops the source cannot destroy the clock
// in the caller's hands.
std::shared_ptr<TcState> ClockRegistry::state(std::string_view source_id) const {
  std::lock_guard lock(mutex_);
  auto it = clocks_.find(source_id);
  return it == clocks_.end() ? nullptr : it->second;
}

void ClockRegistry::start(std::string_view source_id, model::Duration position) {
  const std::shared_ptr<TcState> clock = state(source_id);
  if (!clock) return;
  log::info("timecode start",
            {{"source", source_id}, {"at", model::format_duration_xml(position)}});
  // Takes the clock from any cue that ran it; with no owner, the next start_by_cue goes through.
  clock->set_owner(std::nullopt);
  clock->anchor(frame_at_position(clock->fps(), position));
}

void ClockRegistry::stop(std::string_view source_id) {
  const std::shared_ptr<TcState> clock = state(source_id);
  if (!clock) return;
  log::info("timecode stop", {{"source", source_id}});
  clock->set_owner(std::nullopt);
  clock->halt();
}

// If cue A runs the clock, a start by cue B changes neither frame nor owner and is only noted. A
// second start by A passes and anchors anew.
void ClockRegistry::start_by_cue(std::string_view source_id, model::Duration position,
                                 std::string_view cue_id) {
  const std::shared_ptr<TcState> clock = state(source_id);
  if (!clock) return;
  if (clock->owned_by_other(cue_id)) {
    log::info("timecode start ignored, owned by another cue",
              {{"source", source_id}, {"cue", cue_id}});
    clock->ignore(cue_id);
    return;
  }
  log::info("timecode start",
            {{"source", source_id}, {"at", model::format_duration_xml(position)}, {"cue", cue_id}});
  // An earlier ignored start no longer holds, and run_ignored would otherwise still report it.
  clock->forget_ignored(cue_id);
  clock->set_owner(std::string(cue_id));
  clock->anchor(frame_at_position(clock->fps(), position));
}

void ClockRegistry::stop_by_cue(std::string_view source_id, std::string_view cue_id) {
  const std::shared_ptr<TcState> clock = state(source_id);
  if (!clock) return;
  // Comes before the owner check, so a cue whose start was ignored is forgotten even though the
  // clock runs on for its owner. A clock without an owner is stopped by any cue.
  clock->forget_ignored(cue_id);
  if (clock->owned_by_other(cue_id)) return;
  log::info("timecode stop", {{"source", source_id}, {"cue", cue_id}});
  clock->set_owner(std::nullopt);
  clock->halt();
}

bool ClockRegistry::run_ignored(std::string_view source_id, std::string_view cue_id) const {
  const std::shared_ptr<TcState> clock = state(source_id);
  return clock && clock->is_ignored(cue_id);
}

void ClockRegistry::sync(std::span<const ClockSpec> sources) {
  std::lock_guard lock(mutex_);
  // Rate and window are fixed for a clock's life, so a change to either means a new object.
  // Whoever still holds the old one keeps a clock that the registry no longer reaches.
  std::erase_if(clocks_, [&](const auto& entry) {
    for (const ClockSpec& spec : sources) {
      if (spec.source_id == entry.first && spec.fps == entry.second->fps() &&
          window_of(spec.window) == entry.second->window_ns()) {
        return false;
      }
    }
    return true;
  });
  for (const ClockSpec& spec : sources) {
    // Runs after the removal, so a changed source gets its replacement here. If an id occurs twice
    // among new sources, the first one wins.
    if (!clocks_.contains(spec.source_id)) {
      clocks_.emplace(spec.source_id, std::make_shared<TcState>(spec.fps, window_of(spec.window)));
    }
  }
}

}  // namespace qv::timecode
