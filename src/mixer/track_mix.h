// The signal path of one playing track within a render block: frames due,
// ring read with underrun accounting, frame gain, EQ, routing into the
// output's channels, and the end-of-block bookkeeping and finish test.
// Render thread only; no allocation, no locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "mixer/track_entry.h"
#include "model/equalizer.h"
#include "model/fade_curve.h"
#include "model/track.h"

namespace qv::mixer {

// Render-side state of one playing track.
struct AudioTrackState {
  std::unique_ptr<PendingTrackCore> core;       // entry, ring, channels, filter
  std::optional<std::uint64_t> stop_fade_left;  // absent until a FadeOut arrives
  std::uint64_t stop_fade_total = 0;
  std::uint64_t underrun_debt = 0;  // samples to skip in the ring after underruns
  // Where the start ramp begins: the entry's origin, or the frame a late
  // track joined on, which lies inside the audio.
  std::uint64_t ramp_origin = 0;
  std::size_t channel_offset = 0;  // the entry's offset, a negative one clamped to 0
  double gain = 0.0;               // current slewed gain
  model::FadeCurve stop_curve = model::FadeCurve::EqualPower;
  const model::Equalizer* eq = nullptr;  // whose coefficients the filter holds
  const model::VolumeAutomation* automation = nullptr;

  AudioTrackEntry& entry() const noexcept { return *core->entry; }
  SpscRing& ring() const noexcept { return *core->ring; }
  dsp::EqFilter& filter() const noexcept { return core->filter; }
};

// A playing track made from its core at its start frame; loads the entry's
// EQ into the filter, so an EQ with stages fades in.
AudioTrackState start_track(std::unique_ptr<PendingTrackCore> core, std::uint32_t rate_hz) noexcept;

// Where one track's block goes. `frames` is the block's length, `first` the
// output frame of its first frame. `tap_pre`/`tap_post` (one value per block
// frame) are given when the analyser watches this track, else empty.
struct TrackBlock {
  std::span<float> dest;  // interleaved, `channels` per frame
  std::size_t channels = 1;
  std::uint64_t first = 0;
  std::uint64_t frames = 0;
  std::uint32_t rate_hz = 48000;
  std::span<float> tap_pre;
  std::span<float> tap_post;
};

// Mixes the track's due frames of the block and sets the entry's `finished`
// when the track has reached its end, run dry or faded out.
void mix_track(AudioTrackState& track, const TrackBlock& block) noexcept;

// Moves the track on over frames of the block that the device never played:
// its position, stop fade and slew advance as if it had played them, and the
// ring drops their samples as they come. Sets `finished` as mix_track does.
void skip_track(AudioTrackState& track, std::uint64_t first, std::uint64_t frames) noexcept;

// Drops the track's hold on its entry's swapped objects before release.
void forget_shared_objects(AudioTrackState& track) noexcept;

}  // namespace qv::mixer
