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

struct AudioTrackEntry {
  std::string track_id;                             // fixed
  std::string output_id;                            // fixed
  std::optional<std::string> second_output_id;      // fixed; not read by the render routine
  std::uint64_t playback_id = 0;                    // fixed; key of Cancel and FadeOut
  std::uint64_t start_frame = 0;                    // fixed; output clock value of the first frame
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
  double gain = 1.0;         // initial slewed gain: the target gain at preparation
  // The track's EQ state, made here because making it allocates.
  dsp::EqFilter filter{2};
};

}  // namespace qv::mixer
