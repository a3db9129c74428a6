#include "mixer/render.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "platform/saturating.h"

namespace qv::mixer {

namespace {

bool heap_after(const PendingRef& a, const PendingRef& b) {
  return a.start_frame > b.start_frame;
}

PendingTrack* find_pending(RenderState& state, std::uint64_t playback_id) noexcept {
  for (auto& pending : state.pending_tracks) {
    if (pending.playback_id == playback_id) return &pending;
  }
  return nullptr;
}

// Takes the core out of the pending list; order there does not matter.
std::unique_ptr<PendingTrackCore> take_pending(RenderState& state, PendingTrack& pending) noexcept {
  std::unique_ptr<PendingTrackCore> core = std::move(pending.core);
  pending = std::move(state.pending_tracks.back());
  state.pending_tracks.pop_back();
  return core;
}

// A track that will never play: the scheduler sees it finished and the
// feeder drops it.
void drop_unplayed(RenderState& state, std::unique_ptr<PendingTrackCore> core) noexcept {
  core->entry->finished.store(true, std::memory_order_relaxed);
  core->ring->request_stop();
  state.retired.retire(std::move(core));
}

// Dead heap references pile up when tracks far in the future are cancelled
// again and again; sweep them before they make the heap grow.
void sweep_dead_refs(RenderState& state) noexcept {
  auto& heap = state.pending_heap;
  if (heap.size() < RenderState::kTrackRoom || heap.size() <= 2 * state.pending_tracks.size()) {
    return;
  }
  std::erase_if(heap, [&state](const PendingRef& ref) {
    const PendingTrack* pending = find_pending(state, ref.playback_id);
    return pending == nullptr || pending->serial != ref.serial;
  });
  std::make_heap(heap.begin(), heap.end(), heap_after);
}

void accept_track(RenderState& state, PendingTrackCore* raw) noexcept {
  std::unique_ptr<PendingTrackCore> core(raw);
  if (!core) return;
  if (!core->entry || !core->ring) {
    state.retired.retire(std::move(core));
    return;
  }
  core->channels = std::max<std::size_t>(core->channels, 1);
  const std::uint64_t id = core->entry->playback_id;
  const std::uint64_t start_frame = core->entry->start_frame;
  const std::uint64_t serial = state.next_serial++;
  if (PendingTrack* same = find_pending(state, id)) {
    // A second track under one id replaces the first, which can no longer
    // start; mark it finished so nobody waits for it.
    drop_unplayed(state, std::move(same->core));
    same->serial = serial;
    same->core = std::move(core);
  } else {
    state.pending_tracks.push_back({id, serial, std::move(core)});
  }
  sweep_dead_refs(state);
  state.pending_heap.push_back({start_frame, id, serial});
  std::push_heap(state.pending_heap.begin(), state.pending_heap.end(), heap_after);
}

bool group_sounds(const RenderState& state, std::uint64_t group) noexcept {
  if (group == 0) return false;
  return std::ranges::any_of(state.active_tracks, [group](const AudioTrackState& track) {
    return track.entry().start_group == group;
  });
}

// How far the batch a batch follows was moved; 0 when there is none or it
// was never taken in here (its output was replaced meanwhile).
std::uint64_t inherited_move(const TrackBatch& batch) noexcept {
  if (!batch.follows || !batch.follows->taken.load(std::memory_order_acquire)) return 0;
  return batch.follows->moved_frames.load(std::memory_order_relaxed);
}

// A batch moves as far as the one it follows did, so the frames between
// them stay as planned. One whose frame base has passed then moves whole,
// so its tracks keep their spacing; tracks joining siblings that already
// sound keep their frames.
void accept_batch(RenderState& state, CommandChannel& commands, TrackBatch* raw,
                  std::uint64_t now) noexcept {
  std::unique_ptr<TrackBatch> batch(raw);
  const std::uint64_t inherited = inherited_move(*batch);
  if (inherited > 0) {
    batch->frame_base = platform::saturating_add(batch->frame_base, inherited);
    for (auto& core : batch->cores) {
      if (core && core->entry) {
        core->entry->start_frame = platform::saturating_add(core->entry->start_frame, inherited);
      }
    }
  }
  const std::uint64_t late = now > batch->frame_base ? now - batch->frame_base : 0;
  // Placed behind the clock it read: on frames a rewind renders again.
  if (batch->frame_base < batch->clock_read) {
    commands.note_rewind_lag(late);
  } else {
    commands.note_intake_lag(now > batch->clock_read ? now - batch->clock_read : 0);
  }
  const bool join = late > 0 && (batch->joins || group_sounds(state, batch->group));
  for (auto& core : batch->cores) {
    if (core && core->entry && late > 0) {
      if (join) {
        core->skip_missed = true;
      } else {
        std::uint64_t& start = core->entry->start_frame;
        start = platform::saturating_add(start, late);
        if (core->ring) core->ring->note_late_start(late, false);
      }
    }
    accept_track(state, core.release());
  }
  if (batch->start) {
    batch->start->moved_frames.store(platform::saturating_add(inherited, join ? 0 : late),
                                     std::memory_order_relaxed);
    batch->start->taken.store(true, std::memory_order_release);
  }
  state.retired.retire(std::move(batch));
}

void cancel_pending(RenderState& state, std::uint64_t playback_id) noexcept {
  if (PendingTrack* pending = find_pending(state, playback_id)) {
    drop_unplayed(state, take_pending(state, *pending));
  }
}

// Seconds × rate, at least one frame; saturates instead of overflowing.
std::uint64_t stop_fade_frames(const model::Duration& duration, std::uint32_t rate_hz) noexcept {
  const double frames = std::max(duration.as_seconds_f64() * rate_hz, 1.0);
  if (!(frames < 18446744073709551616.0)) return UINT64_MAX;
  return static_cast<std::uint64_t>(frames);
}

void fade_out(RenderState& state, const FadeOutCmd& command, std::uint32_t rate_hz) noexcept {
  for (auto& track : state.active_tracks) {
    if (track.entry().playback_id != command.playback_id) continue;
    if (track.stop_fade_left) return;  // the first fade-out's length and curve stay
    const std::uint64_t frames = stop_fade_frames(command.duration, rate_hz);
    track.stop_fade_left = frames;
    track.stop_fade_total = frames;
    track.stop_curve = command.curve;
    track.entry().fading.store(true, std::memory_order_relaxed);
    track.entry().stop_fade_frames.store(frames, std::memory_order_relaxed);
    return;
  }
  cancel_pending(state, command.playback_id);
}

// `now` is the output frame of the block about to be rendered.
void take_commands(RenderState& state, CommandChannel& commands, std::uint32_t rate_hz,
                   std::uint64_t now) noexcept {
  MultiplexCmd command;
  for (std::size_t i = 0; i < RenderState::kMaxCommandsPerBlock; ++i) {
    if (!commands.try_receive(command)) return;
    if (const auto* tc = std::get_if<SetTimecodeOutputsCmd>(&command)) {
      set_timecode_outputs(state.tc_outputs, state.tc_spare, state.tc_list,
                           std::unique_ptr<TimecodeOutputList>(tc->list), rate_hz, state.retired);
    } else if (const auto* eqs = std::get_if<SetOutputEqsCmd>(&command)) {
      set_output_eqs(state.mix, std::unique_ptr<OutputEqList>(eqs->list), rate_hz, state.retired);
    } else if (const auto* tap = std::get_if<SetRtaTapCmd>(&command)) {
      set_rta_tap(state.mix, std::unique_ptr<RtaTapHandle>(tap->tap), state.retired);
    } else if (const auto* track = std::get_if<TrackCmd>(&command)) {
      accept_track(state, track->core);
    } else if (const auto* batch = std::get_if<TrackBatchCmd>(&command)) {
      accept_batch(state, commands, batch->batch, now);
    } else if (const auto* cancel = std::get_if<CancelCmd>(&command)) {
      cancel_pending(state, cancel->playback_id);
    } else if (const auto* fade = std::get_if<FadeOutCmd>(&command)) {
      fade_out(state, *fade, rate_hz);
    }
  }
}

// True when `start_frame` lies before the end of the block [first, first + frames).
bool starts_in_block(std::uint64_t start_frame, std::uint64_t first, std::uint64_t frames) {
  return start_frame < first || start_frame - first < frames;
}

// The track goes on as if it had started on its frame: the frames it
// missed are dropped from its ring like samples after an underrun. It then
// starts inside the audio, so it ramps in from there.
void skip_missed_frames(AudioTrackState& track, std::uint64_t missed) noexcept {
  track.ramp_origin = track.entry().position.fetch_add(missed, std::memory_order_relaxed) + missed;
  const std::uint64_t channels = track.core->channels;
  track.underrun_debt = missed > UINT64_MAX / channels ? UINT64_MAX : missed * channels;
  track.ring().note_late_start(missed, true);
}

void start_due_tracks(RenderState& state, std::uint64_t first, std::uint64_t frames,
                      std::uint32_t rate_hz) noexcept {
  auto& heap = state.pending_heap;
  while (!heap.empty() && starts_in_block(heap.front().start_frame, first, frames)) {
    std::pop_heap(heap.begin(), heap.end(), heap_after);
    const PendingRef ref = heap.back();
    heap.pop_back();
    PendingTrack* pending = find_pending(state, ref.playback_id);
    if (pending == nullptr || pending->serial != ref.serial) continue;
    std::unique_ptr<PendingTrackCore> core = take_pending(state, *pending);
    if (core->entry->finished.load(std::memory_order_relaxed)) {
      core->ring->request_stop();
      state.retired.retire(std::move(core));
      continue;
    }
    const std::uint64_t start_frame = core->entry->start_frame;
    const bool skip = core->skip_missed && start_frame < first;
    state.active_tracks.push_back(start_track(std::move(core), rate_hz));
    if (skip) skip_missed_frames(state.active_tracks.back(), first - start_frame);
  }
}

template <class T>
void write_bus(std::span<T> device, std::span<const float> bus) noexcept {
  const std::size_t count = std::min(device.size(), bus.size());
  for (std::size_t j = 0; j < count; ++j) device[j] = DeviceSample<T>::add(device[j], bus[j]);
}

// The time of a block of a running clock's LTC: its place in the stream
// since the run's first block, timed when that block was written. When later
// blocks are written varies (a request that comes late, several blocks
// written at once), and reading the clock at those instants made the run
// skip and repeat frames; a receiving desk chases every jump. So the run
// counts on with the samples it goes out with, as the audio beside it does.
std::uint64_t ltc_block_ns(TimecodeChannel& tc, const timecode::TcState* clock,
                           std::uint64_t device_frame, std::uint32_t rate_hz) noexcept {
  if (clock == nullptr || !clock->running()) {
    tc.run.reset();
    return 0;
  }
  if (!tc.run || device_frame < tc.run->device_frame)
    tc.run = LtcRunOrigin{device_frame, timecode::now_ns()};
  const std::uint64_t since = device_frame - tc.run->device_frame;
  return tc.run->ns + since / rate_hz * 1'000'000'000 + since % rate_hz * 1'000'000'000 / rate_hz;
}

// LTC of every timecode output, added onto whatever plays on its channels,
// each sample from the clock's reading at that sample's place in the run.
template <class T>
void write_timecode(std::span<T> device, std::span<float> bus, std::span<TimecodeChannel> outputs,
                    std::uint64_t device_frame, std::size_t frames, std::size_t channels,
                    std::uint32_t rate_hz) noexcept {
  rate_hz = std::max<std::uint32_t>(rate_hz, 1);
  const std::uint64_t ns_per_frame = 1'000'000'000ULL / rate_hz;
  for (TimecodeChannel& tc : outputs) {
    const std::size_t first = std::min(tc.output->first_channel, channels);
    const std::size_t end = first + std::min(tc.output->channel_count, channels - first);
    if (first == end) continue;
    const timecode::TcState* clock = tc.output->clock.get();
    const std::optional<std::int64_t> started =
        clock ? std::optional(clock->anchor_frame()) : std::nullopt;
    const std::uint64_t t0 = ltc_block_ns(tc, clock, device_frame, rate_hz);
    for (std::size_t k = 0; k < frames; ++k) {
      const std::optional<std::int64_t> frame =
          clock ? clock->frames_at(t0 + k * ns_per_frame) : std::nullopt;
      const float s = tc.encoder.next_sample(frame, started);
      for (std::size_t c = first; c < end; ++c) {
        const std::size_t j = k * channels + c;
        device[j] = DeviceSample<T>::add(device[j], s);
        bus[j] += s;
      }
    }
  }
}

void publish_peaks(MixState& mix, std::size_t channels,
                   std::span<std::atomic<std::uint32_t>> peaks) noexcept {
  mix.peak_scratch.assign(channels, 0.0f);
  const std::size_t frames = mix.bus.size() / channels;
  for (std::size_t f = 0; f < frames; ++f) {
    for (std::size_t c = 0; c < channels; ++c) {
      const float v = std::fabs(mix.bus[f * channels + c]);
      if (v > mix.peak_scratch[c]) mix.peak_scratch[c] = v;  // false for NaN
    }
  }
  const std::size_t metered = std::min(channels, peaks.size());
  for (std::size_t c = 0; c < metered; ++c) {
    // Non-negative floats order like their bit patterns.
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(mix.peak_scratch[c]);
    std::uint32_t seen = peaks[c].load(std::memory_order_relaxed);
    while (seen < bits && !peaks[c].compare_exchange_weak(seen, bits, std::memory_order_relaxed)) {
    }
  }
}

void release_finished(RenderState& state) noexcept {
  auto& tracks = state.active_tracks;
  auto kept = tracks.begin();
  for (auto it = tracks.begin(); it != tracks.end(); ++it) {
    if (it->entry().finished.load(std::memory_order_relaxed)) {
      it->ring().request_stop();
      forget_shared_objects(*it);
      state.retired.retire(std::move(it->core));
    } else {
      if (kept != it) *kept = std::move(*it);
      ++kept;
    }
  }
  tracks.erase(kept, tracks.end());
}

}  // namespace

RenderState::RenderState(std::size_t max_block_frames, std::size_t channels,
                         std::shared_ptr<Graveyard> graveyard_in)
    : mix(max_block_frames, std::max<std::size_t>(channels, 1)),
      graveyard(std::move(graveyard_in)),
      retired(*graveyard) {
  pending_heap.reserve(kTrackRoom);
  pending_tracks.reserve(kTrackRoom);
  active_tracks.reserve(kTrackRoom);
  tc_outputs.reserve(kTimecodeRoom);
  tc_spare.reserve(kTimecodeRoom);
}

bool RenderState::sounds() const noexcept {
  return !active_tracks.empty() || !pending_tracks.empty() ||
         std::ranges::any_of(tc_outputs,
                             [](const TimecodeChannel& tc) { return tc.run.has_value(); });
}

RenderState::~RenderState() {
  for (auto& track : active_tracks) forget_shared_objects(track);
}

template <DeviceSampleType T>
void handle_tracks(std::span<T> device, std::atomic<std::uint64_t>& frame_clock, RenderState& state,
                   std::size_t channels, std::uint32_t rate_hz, CommandChannel& commands,
                   std::span<std::atomic<std::uint32_t>> peaks) noexcept {
  channels = std::max<std::size_t>(channels, 1);
  const std::uint64_t frames = device.size() / channels;
  const std::uint64_t first = frame_clock.load(std::memory_order_relaxed);
  commands.note_block(frames);
  take_commands(state, commands, rate_hz, first);

  start_due_tracks(state, first, frames, rate_hz);

  MixState& mix = state.mix;
  std::fill(device.begin(), device.end(), DeviceSample<T>::silence());
  mix.bus.assign(frames * channels, 0.0f);
  prepare_output_stage(mix, frames, channels);

  for (auto& track : state.active_tracks) {
    const bool watched = watches_track(mix, track.entry());
    mix_track(track, {.dest = track_destination(mix, track.entry().output_id),
                      .channels = channels,
                      .first = first,
                      .frames = frames,
                      .rate_hz = rate_hz,
                      .tap_pre = watched ? std::span<float>(mix.tap_pre) : std::span<float>(),
                      .tap_post = watched ? std::span<float>(mix.tap_post) : std::span<float>()});
  }

  const bool tracks_active = !state.active_tracks.empty();
  if (tracks_active) {
    run_output_eqs(mix, frames, channels);
    write_bus(device, std::span<const float>(mix.bus));
  }
  // Without tracks nothing was fed: this gives up the tap for another device.
  hand_over_analyser(mix);
  write_timecode(device, std::span<float>(mix.bus), std::span<TimecodeChannel>(state.tc_outputs),
                 first, frames, channels, rate_hz);
  if (tracks_active || !state.tc_outputs.empty()) {
    state.sounded_until = first + frames;
    publish_peaks(mix, channels, peaks);
    if constexpr (DeviceSample<T>::kFloat) {
      for (auto& sample : device) sample = DeviceSample<T>::clamp(sample);
    }
  }

  release_finished(state);
  frame_clock.fetch_add(frames, std::memory_order_relaxed);
}

void skip_frames(std::uint64_t frames, std::atomic<std::uint64_t>& frame_clock, RenderState& state,
                 std::uint32_t rate_hz, CommandChannel& commands) noexcept {
  const std::uint64_t first = frame_clock.load(std::memory_order_relaxed);
  take_commands(state, commands, rate_hz, first);
  start_due_tracks(state, first, frames, rate_hz);
  for (auto& track : state.active_tracks) skip_track(track, first, frames);
  if (!state.active_tracks.empty() || !state.tc_outputs.empty())
    state.sounded_until = first + frames;
  release_finished(state);
  frame_clock.fetch_add(frames, std::memory_order_relaxed);
}

std::uint64_t rewind_silence(std::atomic<std::uint64_t>& frame_clock, const RenderState& state,
                             std::uint64_t frame, std::uint64_t replaceable) noexcept {
  const std::uint64_t clock = frame_clock.load(std::memory_order_relaxed);
  const std::uint64_t earliest =
      std::max({frame, state.sounded_until, clock - std::min(replaceable, clock)});
  if (earliest >= clock) return 0;
  frame_clock.store(earliest, std::memory_order_relaxed);
  return clock - earliest;
}

#define QV_RENDER_INSTANCE(T)                                                             \
  template void handle_tracks<T>(std::span<T>, std::atomic<std::uint64_t>&, RenderState&, \
                                 std::size_t, std::uint32_t, CommandChannel&,             \
                                 std::span<std::atomic<std::uint32_t>>) noexcept;
QV_RENDER_INSTANCE(std::int8_t)
QV_RENDER_INSTANCE(std::int16_t)
QV_RENDER_INSTANCE(I24)
QV_RENDER_INSTANCE(std::int32_t)
QV_RENDER_INSTANCE(std::int64_t)
QV_RENDER_INSTANCE(std::uint8_t)
QV_RENDER_INSTANCE(std::uint16_t)
QV_RENDER_INSTANCE(U24)
QV_RENDER_INSTANCE(std::uint32_t)
QV_RENDER_INSTANCE(std::uint64_t)
QV_RENDER_INSTANCE(float)
QV_RENDER_INSTANCE(double)
#undef QV_RENDER_INSTANCE

}  // namespace qv::mixer
