/*
 * Adds a track's buffered samples to the output bus and keeps the track in time when samples are
 * missing. start_track takes over the prepared core; after that, frames go either through
 * mix_track, which reads, scales, equalises and adds them, or through skip_track, which only
 * advances the same state. Both count time in frames due rather than frames read, and carry
 * missing samples as a debt that the ring pays before more audio is heard. forget_shared_objects
 * comes last, before the track is released.
 */
#include "mixer/track_mix.h"

#include <algorithm>
#include <cmath>

#include "dsp/equalizer.h"
#include "mixer/track_gain.h"

namespace qv::mixer {

namespace {

// The pointer is kept beside the coefficients so that the next block's read can tell whether the
// EQ changed. A null EQ loads default coefficients.
void load_eq(AudioTrackState& track, const model::Equalizer* eq, std::uint32_t rate_hz) noexcept {
  track.eq = eq;
  track.filter().set_coeffs(eq ? dsp::coeffs(*eq, static_cast<float>(rate_hz)) : dsp::EqCoeffs{});
}

// Fixed per track and block: everything the frame gain needs but the frame.
struct GainPlan {
  std::uint64_t end = 0;
  std::uint64_t fade_out_frames = kDefaultFadeOutFrames;
  model::FadeCurve fade_out_curve = model::FadeCurve::EqualPower;
  double target = 0.0;
  std::span<const model::AutomationPoint> points;
};

// True when every frame of [first, first + frames) has fade gain 1, so the
// per-frame evaluation can be skipped.
bool fades_at_rest(const AudioTrackState& track, const GainPlan& plan, std::uint64_t first,
                   std::uint64_t frames) noexcept {
  const AudioTrackEntry& entry = track.entry();
  auto minus = [](std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; };
  // A stop fade counts as active by its presence, even with zero frames left.
  if (frames == 0 || track.stop_fade_left) return false;
  if (minus(first, track.ramp_origin) < kStartRampFrames) return false;
  if (entry.fade_in_frames > 0 && minus(first, entry.fade_in_start) < entry.fade_in_frames) {
    return false;
  }
  const std::uint64_t last = first + (frames - 1);
  // With an end at 1000 and a 256-frame fade-out, a run whose last frame is 743 is at rest (257
  // left), while one ending on 744 is not.
  return plan.end == 0 || (last < plan.end && plan.end - last > plan.fade_out_frames);
}

GainPlan plan_gain(const AudioTrackState& track) noexcept {
  const AudioTrackEntry& entry = track.entry();
  GainPlan plan;
  plan.end = entry.end();
  // A zero length keeps the default curve too, so the entry's own fade-out curve is then ignored.
  if (entry.fade_out_frames > 0) {
    plan.fade_out_frames = entry.fade_out_frames;
    plan.fade_out_curve = entry.fade_out_curve;
  }
  plan.target =
      target_gain(entry.standby.load(std::memory_order_relaxed), entry.track_volume.load(),
                  entry.output_volume.load(), entry.second_output_volume.load());
  if (track.automation) plan.points = track.automation->points;
  return plan;
}

// Has to run once per frame in playing order, because each call moves the slewed gain one step.
float frame_gain(AudioTrackState& track, const GainPlan& plan, std::uint64_t p) noexcept {
  const AudioTrackEntry& entry = track.entry();
  const float fade =
      compute_volume(p, track.ramp_origin, entry.fade_in_start, entry.fade_in_frames,
                     plan.fade_out_frames, plan.end, entry.fade_in_curve, plan.fade_out_curve,
                     track.stop_fade_left, track.stop_fade_total, track.stop_curve);
  track.gain = slew_gain(track.gain, plan.target);
  float automation = 1.0f;
  if (!plan.points.empty()) {
    const float t = entry.sample_rate > 0
                        ? static_cast<float>(p) / static_cast<float>(entry.sample_rate)
                        : 0.0f;
    automation = automation_gain(plan.points, t);
  }
  return (fade * static_cast<float>(track.gain)) * automation;
}

}  // namespace

AudioTrackState start_track(std::unique_ptr<PendingTrackCore> core,
                            std::uint32_t rate_hz) noexcept {
  AudioTrackState track;
  track.channel_offset = static_cast<std::size_t>(std::max(core->entry->channel_offset, 0));
  // Never above the bounded target: a volume out of range (a hand-edited
  // project) must not sound for the frames the slew takes to come down.
  const AudioTrackEntry& entry = *core->entry;
  const double target =
      target_gain(entry.standby.load(std::memory_order_relaxed), entry.track_volume.load(),
                  entry.output_volume.load(), entry.second_output_volume.load());
  track.gain = std::isfinite(core->gain) && core->gain >= 0.0 ? std::min(core->gain, target) : 0.0;
  track.ramp_origin = core->entry->ramp_origin;
  // The core moves in before load_eq, which reaches the filter through it; the local pointer is
  // empty from here on.
  track.core = std::move(core);
  load_eq(track, track.entry().eq.read(nullptr).object, rate_hz);
  return track;
}

void skip_track(AudioTrackState& track, std::uint64_t first, std::uint64_t frames) noexcept {
  AudioTrackEntry& entry = track.entry();
  SpscRing& ring = track.ring();
  const std::uint64_t channels = track.core->channels;
  const GainPlan plan = plan_gain(track);

  // For a start at frame 1000 and 256 frames from 900, the offset is 100 and at most 156 frames
  // are due. A start beyond the range leaves nothing due.
  const std::uint64_t start_offset =
      std::min(entry.start_frame > first ? entry.start_frame - first : 0, frames);
  const std::uint64_t position = entry.position.load(std::memory_order_relaxed);
  const std::uint64_t left = plan.end > position ? plan.end - position : 0;
  const std::uint64_t room = frames - start_offset;
  const std::uint64_t due = plan.end == 0 ? room : std::min(left, room);

  const bool ring_finished = ring.finished();
  // Both sums stop at the largest value instead of wrapping round to a small debt. Starting from
  // no debt, 480 stereo frames due with 600 samples readable owe 960: 600 are dropped now and 360
  // wait for later blocks.
  const std::uint64_t owed = due > UINT64_MAX / channels ? UINT64_MAX : due * channels;
  track.underrun_debt =
      track.underrun_debt > UINT64_MAX - owed ? UINT64_MAX : track.underrun_debt + owed;
  const std::uint64_t pay = std::min<std::uint64_t>(ring.readable(), track.underrun_debt);
  ring.consume(pay);
  track.underrun_debt -= pay;
  entry.position.fetch_add(due, std::memory_order_relaxed);

  // One jump equal to slewing frame by frame: 480 due frames move the gain by up to 0.5.
  const double step = static_cast<double>(due) * kSlewPerFrame;
  if (std::fabs(plan.target - track.gain) <= step) {
    track.gain = plan.target;
  } else {
    track.gain += plan.target > track.gain ? step : -step;
  }
  if (track.stop_fade_left) *track.stop_fade_left -= std::min(*track.stop_fade_left, due);

  const bool reached_end = plan.end > 0 && position + due >= plan.end;
  const bool ran_dry = ring_finished && ring.readable() < channels;
  const bool stop_faded = track.stop_fade_left && *track.stop_fade_left == 0;
  if (reached_end || ran_dry || stop_faded) entry.finished.store(true, std::memory_order_relaxed);
}

void forget_shared_objects(AudioTrackState& track) noexcept {
  track.entry().eq.release();
  track.entry().automation.release();
  track.eq = nullptr;
  track.automation = nullptr;
}

void mix_track(AudioTrackState& track, const TrackBlock& block) noexcept {
  AudioTrackEntry& entry = track.entry();
  SpscRing& ring = track.ring();
  dsp::EqFilter& filter = track.filter();
  const std::size_t channels = track.core->channels;

  if (const auto eq = entry.eq.read(track.eq); eq.changed) load_eq(track, eq.object, block.rate_hz);
  track.automation = entry.automation.read(track.automation).object;
  // Tested after the EQ load, which may change the filter. A crossfade towards no stages still
  // needs the filter, so an empty stage count alone does not allow the bypass.
  const bool bypass = filter.current().count == 0 && filter.crossfade_frames_left() == 0;
  // Built after the automation read because the plan's points are a view into that object.
  const GainPlan plan = plan_gain(track);

  // Frames due in this block; every difference below zero counts as 0.
  const std::uint64_t start_offset =
      std::min(entry.start_frame > block.first ? entry.start_frame - block.first : 0, block.frames);
  const std::uint64_t room = block.frames - start_offset;
  const std::uint64_t position = entry.position.load(std::memory_order_relaxed);
  const std::uint64_t left = plan.end > position ? plan.end - position : 0;
  const std::uint64_t due = plan.end == 0 ? room : std::min(left, room);

  // Sampled before the readable count, so a feeder that finishes during this block is treated as
  // finished only in the next one, and its last samples are not cut off.
  const bool ring_finished = ring.finished();
  std::uint64_t frames_read = 0;
  if (track.underrun_debt > 0) {
    // Samples that came too late are dropped, so the track stays in step.
    const std::uint64_t pay = std::min<std::uint64_t>(ring.readable(), track.underrun_debt);
    ring.consume(pay);
    track.underrun_debt -= pay;
  }
  // Debt still left means the ring gave all it had, so the block stays silent. Otherwise only
  // whole frames are taken: with 256 due and 400 stereo samples readable, 200 frames play.
  if (track.underrun_debt == 0) {
    frames_read = std::min<std::uint64_t>(due, ring.readable() / channels);
  }

  // Fades, slew and envelope all at rest: one gain for the whole block.
  const bool steady = plan.points.empty() && track.gain == plan.target &&
                      fades_at_rest(track, plan, position, frames_read);
  // Skipping frame_gain loses no state here: the gain already equals its target, and a stop fade
  // rules out the steady path.
  const float steady_gain = static_cast<float>(track.gain);
  // Taken after the debt is paid, so the indices below begin past the dropped samples.
  const std::size_t base = ring.read_position();
  const std::size_t bus_channels = block.channels;
  const std::size_t o = track.channel_offset;
  const bool watched = !block.tap_pre.empty();
  const bool mono_mix = entry.mix == model::OutputMix::Mono;
  const bool two_channels = !mono_mix && channels >= 2;
  // A one-channel file on a stereo mix plays on both bus channels; a mono
  // mix plays on the first only.
  const bool doubled = !mono_mix && channels == 1;
  const float tap_weight = two_channels ? 0.5f : 1.0f;

  // The track's frames go through in runs: gain into a stereo scratch run
  // (a one-channel signal in the left slot, silence in the right), then the
  // EQ over the whole run in one pass, then the analyser and the bus.
  constexpr std::size_t kRunFrames = 256;
  float run[2 * kRunFrames];
  for (std::uint64_t first = 0; first < frames_read; first += kRunFrames) {
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(kRunFrames, frames_read - first));
    for (std::size_t j = 0; j < n; ++j) {
      const std::uint64_t k = first + j;
      const float g = steady ? steady_gain : frame_gain(track, plan, position + k);
      const std::size_t in = base + k * channels;
      if (mono_mix) {
        float sum = 0.0f;
        for (std::size_t c = 0; c < channels; ++c) sum += ring.sample_at_position(in + c);
        run[2 * j] = g * (sum / static_cast<float>(channels));
        run[2 * j + 1] = 0.0f;
      } else if (channels == 1) {
        run[2 * j] = g * ring.sample_at_position(in);
        run[2 * j + 1] = 0.0f;
      } else {
        run[2 * j] = g * ring.sample_at_position(in);
        run[2 * j + 1] = g * ring.sample_at_position(in + 1);
      }
    }
    const std::size_t f0 = static_cast<std::size_t>(start_offset + first);
    if (watched) {
      for (std::size_t j = 0; j < n; ++j) {
        block.tap_pre[f0 + j] += run[2 * j] * tap_weight;
        if (two_channels) block.tap_pre[f0 + j] += run[2 * j + 1] * tap_weight;
      }
    }
    // Runs in place, so the pre-EQ tap has to be filled before this and the post-EQ tap after it.
    if (!bypass) filter.process_stereo(std::span<float>(run, 2 * n));
    for (std::size_t j = 0; j < n; ++j) {
      const std::size_t f = f0 + j;
      const float left = run[2 * j];
      const float right = run[2 * j + 1];
      if (watched) {
        block.tap_post[f] += left * tap_weight;
        if (two_channels) block.tap_post[f] += right * tap_weight;
      }
      float* out = block.dest.data() + f * bus_channels;
      // Adding lets several tracks share the bus. A channel past its width is dropped: with offset
      // 1 on a two-channel bus, left plays on the second channel and right is lost.
      if (o < bus_channels) out[o] += left;
      if (two_channels) {
        if (o + 1 < bus_channels) out[o + 1] += right;
      } else if (doubled) {
        if (o + 1 < bus_channels) out[o + 1] += left;
      }
    }
  }

  // Released only after the loop, since the feeder may overwrite consumed samples.
  ring.consume(frames_read * channels);
  entry.position.fetch_add(due, std::memory_order_relaxed);
  // When 200 of 256 due stereo frames were read, the debt grows by 112 samples, while the position
  // has moved on by all 256 frames.
  const std::uint64_t shortfall = (due - frames_read) * channels;
  if (shortfall > 0) {
    // The feeder's last samples are not an underrun.
    if (!ring_finished) ring.count_underrun(shortfall, track.underrun_debt == 0 ? 1 : 0);
    track.underrun_debt += shortfall;
  }
  // A stop fade runs on the output's time: frames the ring could not give
  // count too, so a stopped track whose reader stalled still ends.
  if (track.stop_fade_left)
    *track.stop_fade_left -= std::min(*track.stop_fade_left, due - frames_read);

  const bool reached_end = plan.end > 0 && position + due >= plan.end;
  // Less than one whole frame in a finished ring can never be played, so it counts as empty.
  const bool ran_dry = ring_finished && ring.readable() < channels;
  const bool stop_faded = track.stop_fade_left && *track.stop_fade_left == 0;
  if (reached_end || ran_dry || stop_faded) entry.finished.store(true, std::memory_order_relaxed);
}

}  // namespace qv::mixer
