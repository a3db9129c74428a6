// The records of one scheduled audio track as the render routine sees them.
//
// AudioTrackEntry is shared (std::shared_ptr) by the scheduler, which keeps it
// as the handle of a playing track, and by the render state of one output.
// Fields marked fixed are written before the entry is shared and never change
// after; the rest are atomics with relaxed ordering, or swap slots for whole
// objects. PendingTrackCore is what track preparation hands to the render
// routine inside a Track command.
#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "dsp/eq_filter.h"
#include "mixer/graveyard.h"
#include "mixer/spsc_ring.h"
#include "mixer/swap_slot.h"
#include "model/equalizer.h"
#include "model/fade_curve.h"
#include "model/output.h"
#include "model/track.h"

namespace qv::mixer {

// A gain held as the bits of an f64 in one atomic word.
class AtomicGain {
 public:
  explicit AtomicGain(double value) : bits_(std::bit_cast<std::uint64_t>(value)) {}
  double load() const noexcept {
    return std::bit_cast<double>(bits_.load(std::memory_order_relaxed));
  }
  void store(double value) noexcept {
    bits_.store(std::bit_cast<std::uint64_t>(value), std::memory_order_relaxed);
  }

 private:
  std::atomic<std::uint64_t> bits_;
};

// (*) Fixed once the render routine has taken the track in: a late batch
// moves it there, before anyone reads it.
struct AudioTrackEntry {
  std::string track_id;                             // fixed
  std::string output_id;                            // fixed
  std::optional<std::string> second_output_id;      // fixed; not read by the render routine
  std::uint64_t playback_id = 0;                    // fixed; key of Cancel and FadeOut
  std::uint64_t start_frame = 0;                    // output clock value of the first frame (*)
  std::uint64_t start_group = 0;                    // fixed; shared by the tracks of one GO
  std::uint64_t source_frames = 0;                  // fixed; 0 = no length given
  std::uint64_t fade_in_frames = 0;                 // fixed
  std::uint64_t fade_out_frames = 0;                // fixed; 0 = 256-frame EqualPower fade-out
  std::uint64_t fade_in_start = 0;                  // fixed; the trim start
  std::uint64_t end_frame = 0;                      // fixed; end trim, 0 = none
  std::uint64_t ramp_origin = 0;                    // fixed; the initial position
  std::int32_t channel_offset = 0;                  // fixed; first output channel
  std::uint32_t sample_rate = 48000;                // fixed; the output's rate
  model::OutputMix mix = model::OutputMix::Stereo;  // fixed
  model::FadeCurve fade_in_curve = model::FadeCurve::EqualPower;   // fixed
  model::FadeCurve fade_out_curve = model::FadeCurve::EqualPower;  // fixed

  std::atomic<std::uint64_t> position{0};  // source frame reached; render thread adds
  std::atomic<std::uint64_t> stop_fade_frames{0};
  AtomicGain track_volume{1.0};
  AtomicGain output_volume{1.0};
  AtomicGain second_output_volume{1.0};
  SwapSlot<model::VolumeAutomation> automation;  // none or no points = no envelope
  SwapSlot<model::Equalizer> eq;                 // none = no EQ
  std::atomic<bool> finished{false};
  std::atomic<bool> fading{false};
  std::atomic<bool> standby{false};

  // The end position: the smaller non-zero of end_frame and source_frames,
  // 0 when both are 0 (no end).
  std::uint64_t end() const noexcept;

  // Control threads: the twin playing on the backup output. The render
  // routine never reads it, so a mutex is fine here.
  void set_backup_twin(std::shared_ptr<AudioTrackEntry> twin);
  std::shared_ptr<AudioTrackEntry> backup_twin() const;

 private:
  mutable std::mutex twin_mutex_;
  std::shared_ptr<AudioTrackEntry> backup_twin_;
};

// The initial render state of one track. Track preparation builds it and
// hands it over in a Track command; from then on the render thread owns it
// and retires it to the Graveyard when the track is released.
struct PendingTrackCore : Retirable {
  std::shared_ptr<AudioTrackEntry> entry;
  std::shared_ptr<SpscRing> ring;
  std::size_t channels = 1;  // interleaved channels in the ring, at least 1
  double gain = 1.0;         // initial slewed gain, at most the target gain (0 for a standby twin)
  // The track's EQ state, made here because making it allocates.
  dsp::EqFilter filter{2};
  // Render thread: a track that joins siblings already sounding starts on
  // its planned frame and drops the frames it missed, instead of playing
  // them late.
  bool skip_missed = false;
};

// How far the render routine moved a batch as it took it in: by as much as
// the batch it follows moved, plus its own lateness. A batch placed after
// another one (a looping cue's next pass after the current one) reads it,
// so it starts on the frame after what that one actually plays, not after
// what it was planned to play. Written once, by the render thread of the
// batch's output, before `taken` is set (release); read after `taken`
// (acquire). The sender only holds it.
struct BatchStart {
  std::atomic<std::uint64_t> moved_frames{0};
  std::atomic<bool> taken{false};
};

// The prepared tracks of one GO on one output. The render routine takes the
// batch in whole, in one block: first it moves the batch as far as the one
// it follows moved; when its frame base has passed by then, the whole batch
// moves by as much (the tracks keep their spacing), unless
// tracks of the same group already sound or the batch joins its GO after
// the GO's first batch; then the late ones keep their planned frames and
// skip what they missed.
struct TrackBatch : Retirable {
  std::vector<std::unique_ptr<PendingTrackCore>> cores;  // their start frames are absolute
  std::uint64_t clock_read = 0;  // the output clock when the sender placed them
  std::uint64_t frame_base = 0;  // the frame their start frames count from
  std::uint64_t group = 0;       // the entries' start_group
  bool joins = false;            // a track whose file opened after the rest of its GO had started
  std::shared_ptr<BatchStart> start;          // filled at intake; may be null
  std::shared_ptr<const BatchStart> follows;  // the batch placed before; may be null
};

}  // namespace qv::mixer
