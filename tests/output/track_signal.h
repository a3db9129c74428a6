// A track for an output's command channel whose ring already holds a known
// signal, placed far past its start ramp so that it plays unshaped.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "mixer/track_entry.h"

namespace qv::test {

// Sample c of ring frame k: distinct, exact in f32, the right channel negated.
inline float ring_sample(std::uint64_t k, std::size_t c, std::uint64_t seed = 0) {
  const float v = static_cast<float>((k * 7 + seed * 1031) % 4093 + 1) / 8192.0f;
  return c % 2 == 0 ? v : -v;
}

inline std::unique_ptr<mixer::PendingTrackCore> signal_track(std::uint64_t playback_id,
                                                             std::uint64_t start_frame,
                                                             std::size_t frames,
                                                             std::uint64_t seed = 0) {
  constexpr std::size_t kChannels = 2;
  auto entry = std::make_shared<mixer::AudioTrackEntry>();
  entry->playback_id = playback_id;
  entry->start_frame = start_frame;
  entry->position.store(1'000'000);  // no start ramp, no fade-in
  auto ring = mixer::SpscRing::create(frames * kChannels);
  std::vector<float> samples(frames * kChannels);
  for (std::size_t k = 0; k < frames; ++k)
    for (std::size_t c = 0; c < kChannels; ++c)
      samples[k * kChannels + c] = ring_sample(k, c, seed);
  ring->write(samples);
  ring->mark_finished();  // ends when the ring runs dry
  auto core = std::make_unique<mixer::PendingTrackCore>();
  core->entry = std::move(entry);
  core->ring = std::move(ring);
  core->channels = kChannels;
  core->gain = 1.0;
  return core;
}

}  // namespace qv::test
