// One output's render side for tests: command channel, render state, frame
// clock and peaks, plus tracks whose rings hold a known signal.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "mixer/render.h"

namespace qv::mixer::test {

// Sample c of ring frame k: distinct, exact in f32, channel 1 negative.
inline float ring_sample(std::size_t k, std::size_t c) {
  const float v = static_cast<float>(k + 1) / 8192.0f;
  return c % 2 == 0 ? v : -v;
}

struct TrackSpec {
  std::uint64_t playback_id = 1;
  std::uint64_t start_frame = 0;
  std::size_t channels = 2;
  std::size_t prefill_frames = 4096;
  std::size_t ring_samples = 1 << 16;
  // Far past the ramp origin, so that neither start ramp nor fades apply.
  std::uint64_t position = 100000;
  std::uint64_t ramp_origin = 0;
  std::uint64_t end_frame = 0;
  float constant = 0.0f;  // when non-zero, every sample holds it
  std::uint64_t group = 0;
};

struct TestTrack {
  std::shared_ptr<AudioTrackEntry> entry;
  std::shared_ptr<SpscRing> ring;
};

inline TestTrack make_track(const TrackSpec& spec, std::unique_ptr<PendingTrackCore>& core) {
  auto entry = std::make_shared<AudioTrackEntry>();
  entry->playback_id = spec.playback_id;
  entry->start_frame = spec.start_frame;
  entry->position.store(spec.position);
  entry->ramp_origin = spec.ramp_origin;
  entry->fade_in_start = spec.ramp_origin;
  entry->end_frame = spec.end_frame;
  entry->start_group = spec.group;
  auto ring = SpscRing::create(spec.ring_samples);
  std::vector<float> samples(spec.prefill_frames * spec.channels);
  for (std::size_t k = 0; k < spec.prefill_frames; ++k) {
    for (std::size_t c = 0; c < spec.channels; ++c) {
      samples[k * spec.channels + c] = spec.constant != 0.0f ? spec.constant : ring_sample(k, c);
    }
  }
  ring->write(samples);
  core = std::make_unique<PendingTrackCore>();
  core->entry = entry;
  core->ring = ring;
  core->channels = spec.channels;
  core->gain = 1.0;
  return {entry, ring};
}

class TestOutput {
 public:
  explicit TestOutput(std::size_t channels, std::uint32_t rate_hz = 48000,
                      std::size_t max_frames = 4096)
      : channels_(channels),
        rate_hz_(rate_hz),
        graveyard_(std::make_shared<Graveyard>()),
        state_(max_frames, channels, graveyard_),
        peaks_(channels) {}

  TestTrack send(const TrackSpec& spec) {
    std::unique_ptr<PendingTrackCore> core;
    TestTrack track = make_track(spec, core);
    commands_.send_track(std::move(core));
    return track;
  }
  // One batch; the specs' start frames are already absolute. `start` learns
  // how far the batch was moved, `follows` is the start of the batch it was
  // placed after.
  std::vector<TestTrack> send_batch(const std::vector<TrackSpec>& specs, std::uint64_t clock_read,
                                    std::uint64_t frame_base, std::uint64_t group,
                                    bool joins = false, std::shared_ptr<BatchStart> start = nullptr,
                                    std::shared_ptr<const BatchStart> follows = nullptr) {
    auto batch = std::make_unique<TrackBatch>();
    batch->clock_read = clock_read;
    batch->frame_base = frame_base;
    batch->group = group;
    batch->joins = joins;
    batch->start = std::move(start);
    batch->follows = std::move(follows);
    std::vector<TestTrack> tracks;
    for (TrackSpec spec : specs) {
      spec.group = group;
      batch->cores.emplace_back();
      tracks.push_back(make_track(spec, batch->cores.back()));
    }
    commands_.send_batch(std::move(batch));
    return tracks;
  }

  template <class T = float>
  std::vector<T> render_samples(std::size_t samples) {
    std::vector<T> buffer(samples);
    handle_tracks<T>(std::span<T>(buffer), clock_, state_, channels_, rate_hz_, commands_, peaks_);
    return buffer;
  }
  template <class T = float>
  std::vector<T> render(std::size_t frames) {
    return render_samples<T>(frames * channels_);
  }

  CommandChannel& commands() { return commands_; }
  RenderState& state() { return state_; }
  Graveyard& graveyard() { return *graveyard_; }
  std::atomic<std::uint64_t>& clock() { return clock_; }
  std::span<std::atomic<std::uint32_t>> peaks() { return peaks_; }
  std::size_t channels() const { return channels_; }

 private:
  std::size_t channels_;
  std::uint32_t rate_hz_;
  CommandChannel commands_;
  std::shared_ptr<Graveyard> graveyard_;
  RenderState state_;
  std::atomic<std::uint64_t> clock_{0};
  std::vector<std::atomic<std::uint32_t>> peaks_;
};

}  // namespace qv::mixer::test
