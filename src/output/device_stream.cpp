/*
 * Opens a device's output stream and wires its callbacks to one shared block of atomics. Opening
 * runs in stages, from host and device through configuration and routines to building and
 * starting, and a failing stage logs and returns before the next. Once running, each render
 * publishes its timing before it calls the routine; the underrun and quiet callbacks use that
 * timing to judge what was still queued. Other threads reach the stream through wake and
 * request_rewind, which leave their request in the shared atomics before they signal the stream.
 */
#include "output/device_stream.h"

#include <algorithm>
#include <string>

#include "output/output_errors.h"
#include "platform/log.h"

namespace qv::output {

namespace audio = platform::audio;

std::string_view user_text(OutputError error) {
  switch (error) {
    case OutputError::host_not_found:
      return "audio host not found";
    case OutputError::enumeration_failed:
      return "failed to enumerate output devices";
    case OutputError::device_not_found:
      return "audio output device not found";
    case OutputError::configs_unavailable:
      return "failed to get output configs";
    case OutputError::no_configs:
      return "no supported output configs";
    case OutputError::stream_build_failed:
      return "failed to create output stream";
    case OutputError::stream_play_failed:
      return "failed to play stream";
  }
  return "output failed";
}

namespace {

// An id that cannot be read becomes empty text, so one failing device does not end the search
// through the others.
std::string id_text(const audio::Device& device) {
  auto id = device.id();
  return id ? id->text() : std::string();
}

std::string name_text(const audio::Device& device) {
  auto description = device.description();
  return description ? description->name : std::string();
}

std::string with_error(OutputError error, audio::AudioError cause) {
  return std::string(user_text(error)) + ": " + std::string(audio::user_text(cause));
}

}  // namespace

// With the clock at 10000, 2000 frames queued and a reported frame of 9000, the cut starts at
// 8000. Sound up to 8500 then counts as cut; sound up to exactly 8000 does not, since
// sounded_until is an end.
bool underrun_cut_sound(std::uint64_t from_frame, std::uint64_t clock, std::uint64_t queued,
                        std::uint64_t sounded_until, bool sounds) {
  // The inner min stops the unsigned subtraction from wrapping when more is queued than the clock
  // has counted, as can happen near the start.
  const std::uint64_t cut_from = std::min(from_frame, clock - std::min(queued, clock));
  return sounds || sounded_until > cut_from;
}

std::expected<DeviceStream, OutputError> DeviceStream::open(
    audio::Hosts& hosts, std::string_view host_name, std::string_view device_id,
    std::uint32_t buffer_frames, std::uint32_t preferred_rate_hz, const RenderFactory& make_render,
    std::chrono::milliseconds quiet_after) {
  std::shared_ptr<audio::Host> host = hosts.find(host_name);
  if (!host) {
    log::error(user_text(OutputError::host_not_found), {{"host", host_name}});
    return std::unexpected(OutputError::host_not_found);
  }

  auto devices = host->output_devices();
  if (!devices) {
    log::error(user_text(OutputError::enumeration_failed),
               {{"host", host_name}, {"err", audio::user_text(devices.error())}});
    return std::unexpected(OutputError::enumeration_failed);
  }
  std::shared_ptr<audio::Device> device;
  for (const auto& candidate : *devices) {
    if (id_text(*candidate) == device_id) {
      device = candidate;
      break;
    }
  }
  if (!device) {
    log::error(user_text(OutputError::device_not_found), {{"device", device_id}});
    return std::unexpected(OutputError::device_not_found);
  }

  std::string default_id;
  std::string default_name;
  // The default device only feeds the log line below; lacking one does not fail the opening.
  if (auto fallback = host->default_output_device()) {
    default_id = id_text(*fallback);
    default_name = name_text(*fallback);
  }
  log::info("resolved output device",
            {{"requested_id", device_id},
             {"chosen_name", name_text(*device)},
             {"default_id", default_id},
             {"default_name", default_name},
             {"bound_is_default", default_id == device_id ? "true" : "false"}});

  auto configs = device->output_configs();
  if (!configs) {
    log::error(user_text(OutputError::configs_unavailable),
               {{"device", device_id}, {"err", audio::user_text(configs.error())}});
    return std::unexpected(OutputError::configs_unavailable);
  }
  if (configs->empty()) {
    log::error(user_text(OutputError::no_configs), {{"device", device_id}});
    return std::unexpected(OutputError::no_configs);
  }
  for (const audio::ConfigRange& r : *configs) {
    log::info("device config: fmt=" + std::string(audio::text(r.type)) +
              " ch=" + std::to_string(r.channels) + " rate=[" + std::to_string(r.min_rate_hz) +
              ", " + std::to_string(r.max_rate_hz) + "]");
  }

  // A hand-edited settings file can hold 0; every rate comparison below
  // divides by the preferred rate.
  if (preferred_rate_hz == 0) {
    log::warn("preferred sample rate is 0, using the fallback rate", {{"rate", kFallbackRateHz}});
    preferred_rate_hz = kFallbackRateHz;
  }
  // The same test as in choose_config, repeated only to log what it will skip. If every range is
  // skipped, the choice below is empty and opening fails with no_configs.
  for (const audio::ConfigRange& r : *configs) {
    if (r.min_rate_hz == 0 || r.min_rate_hz > r.max_rate_hz) {
      log::warn("skipping output config with an invalid rate range", {{"device", device_id},
                                                                      {"fmt", audio::text(r.type)},
                                                                      {"min_rate", r.min_rate_hz},
                                                                      {"max_rate", r.max_rate_hz}});
    }
  }
  const auto choice = choose_config(*configs, preferred_rate_hz);
  if (!choice) {
    log::error(user_text(OutputError::no_configs), {{"device", device_id}});
    return std::unexpected(OutputError::no_configs);
  }
  // The index counts the skipped ranges too, so it must be applied to the unfiltered list.
  const audio::ConfigRange& range = (*configs)[choice->index];
  const StreamFormat format{range.channels, choice->rate_hz, range.type, buffer_frames};
  log::info("creating audio multiplex @ samplerate: " + std::to_string(format.rate_hz) +
            ", channels: " + std::to_string(format.channels) + ", format: " +
            std::string(audio::text(format.type)) + " for device: " + std::string(device_id));

  // Made before the routines, because the factory takes a reference to it. The callbacks below
  // hold shared ownership, so the atomics last as long as any of them.
  auto shared = std::make_shared<OutputShared>(format.channels);
  RenderRoutines routines = make_render(format, *shared);
  audio::RenderCallback render = [routine = std::move(routines.render), shared,
                                  rate_hz = format.rate_hz, latency_stored = false](
                                     const audio::RenderBuffer& buffer,
                                     const audio::StreamInstants& when) mutable {
    // The first render after a wake: timed again from here on.
    if (shared->quiet.load(std::memory_order_relaxed))
      shared->quiet.store(false, std::memory_order_seq_cst);
    // Unsigned times: a playback time not after the callback counts as 0 instead of wrapping to a
    // huge lead.
    const std::uint64_t ahead =
        when.playback_ns > when.callback_ns ? when.playback_ns - when.callback_ns : 0;
    shared->ahead_ns.store(ahead, std::memory_order_relaxed);
    // Only the first render sets the reported latency; ahead_ns above follows every render.
    if (!latency_stored) {
      shared->output_latency_ns.store(ahead, std::memory_order_relaxed);
      latency_stored = true;
    }
    if (when.replaceable_ns != 0) {
      const std::uint64_t first = shared->frame_clock.load(std::memory_order_relaxed);
      // Whole seconds and the remainder are converted apart, as frames times 1'000'000'000 would
      // overflow 64 bits after about 4.4 days at 48000 Hz. Frame 72000 at 48000 Hz gives 1 s plus
      // 0.5 s; if it plays at 10 s, frame 0 belongs at 8.5 s.
      const std::uint64_t first_ns =
          first / rate_hz * 1'000'000'000 + first % rate_hz * 1'000'000'000 / rate_hz;
      shared->heard_origin_ns.store(
          static_cast<std::int64_t>(when.playback_ns) - static_cast<std::int64_t>(first_ns),
          std::memory_order_relaxed);
      shared->replaceable_lead_ns.store(when.replaceable_ns - when.callback_ns,
                                        std::memory_order_relaxed);
    }
    // Runs after the timing is stored, so the frame clock read above is still that of this
    // buffer's first frame, the one playback_ns refers to.
    routine(buffer);
  };
  // Only logs and flags: the stream is neither paused nor released here; the
  // scheduler removes the dead output.
  audio::ErrorCallback on_error = [dead = std::shared_ptr<std::atomic<bool>>(
                                       shared, &shared->dead)](audio::AudioError error) {
    log::error("an error occurred on the output stream: " + std::string(audio::user_text(error)));
    // The captured pointer aliases a member of the shared block and so keeps the whole block
    // alive, not just the flag.
    dead->store(true, std::memory_order_relaxed);
  };

  // A device that ran dry counts as a buffer dropout of this output, on the
  // stream's own thread, so without the table's lock; one that cut no sound
  // (a burst's tail among it) is unheard too.
  audio::UnderrunCallback on_underrun = [counters = output_error_counters(device_id), shared,
                                         rate_hz = format.rate_hz](std::uint32_t buffers,
                                                                   std::uint64_t from_frame) {
    // Every underrun counts here; one that cut no sound is added to the unheard count as well, so
    // unheard is a part of this number and not separate from it.
    counters->add(OutputErrorKind::buffer, buffers);
    // Nanoseconds to frames: 20'000'000 ns at 48000 Hz are 960 frames.
    const std::uint64_t queued =
        shared->ahead_ns.load(std::memory_order_relaxed) * rate_hz / 1'000'000'000;
    if (!underrun_cut_sound(from_frame, shared->frame_clock.load(std::memory_order_relaxed), queued,
                            shared->sounded_until.load(std::memory_order_relaxed),
                            shared->sounds.load(std::memory_order_relaxed)))
      counters->add(OutputErrorKind::unheard, buffers);
  };

  // Stays empty when quiet_after is zero, so the stream is given no quiet test to run.
  audio::QuietCallback on_quiet;
  if (quiet_after > std::chrono::milliseconds::zero()) {
    // 5000 ms at 48000 Hz become 240000 frames; the interval is measured on the frame clock, not
    // in wall time.
    const auto quiet_frames =
        static_cast<std::uint64_t>(quiet_after.count()) * format.rate_hz / 1000;
    on_quiet = [shared, quiet_frames, rate_hz = format.rate_hz,
                rearmed_at = std::uint64_t{0}]() mutable {
      const std::uint64_t clock = shared->frame_clock.load(std::memory_order_relaxed);
      // The exchange takes the request, so one wake restarts the interval once, from the current
      // clock. rearmed_at lives in the callback and keeps that frame for later calls.
      if (shared->rearm.exchange(false, std::memory_order_seq_cst)) rearmed_at = clock;
      const std::uint64_t since =
          std::max(shared->sounded_until.load(std::memory_order_relaxed), rearmed_at);
      // Counted from when the last sound is heard: a cork holds what the
      // stream still queues until it runs again.
      const std::uint64_t queued_frames =
          shared->ahead_ns.load(std::memory_order_relaxed) / 1000 * rate_hz / 1'000'000;
      // With the last sound ending at frame 100000, 960 frames queued and an interval of 240000,
      // the test first passes at clock 340960. Anything still to sound blocks it whatever the
      // clock says.
      if (shared->sounds.load(std::memory_order_relaxed) ||
          clock < since + queued_frames + quiet_frames)
        return false;
      // A sender sets `rearm` and then reads `quiet`: either it sees the
      // stream quiet and wakes it, or this sees its command coming.
      shared->quiet.store(true, std::memory_order_seq_cst);
      // Must come after the store to quiet: checked before it, a command arriving in between would
      // see a running stream and send no wake. When one is found, quiet is withdrawn and the
      // interval starts again.
      if (shared->rearm.exchange(false, std::memory_order_seq_cst)) {
        rearmed_at = clock;
        shared->quiet.store(false, std::memory_order_seq_cst);
        return false;
      }
      return true;
    };
  }

  auto stream = device->build_output_stream(
      {format.channels, format.rate_hz, format.buffer_frames, format.type}, std::move(render),
      std::move(on_error), std::move(on_underrun), std::move(routines.rewind), std::move(on_quiet));
  if (!stream) {
    log::error(with_error(OutputError::stream_build_failed, stream.error()));
    return std::unexpected(OutputError::stream_build_failed);
  }
  // On failure the built stream is released as this function returns, together with its callbacks.
  if (auto played = (*stream)->play(); !played) {
    log::error(with_error(OutputError::stream_play_failed, played.error()));
    return std::unexpected(OutputError::stream_play_failed);
  }
  return DeviceStream(format, std::move(shared), std::move(*stream));
}

std::expected<void, audio::AudioError> DeviceStream::pause() {
  if (!stream_) return {};
  return stream_->pause();
}

void DeviceStream::wake() {
  if (!stream_) return;
  // Store first, then load, mirroring the quiet callback. Both sides need sequentially consistent
  // order: with weaker order each could miss the other's store, and the stream would go quiet with
  // a command waiting.
  shared_->rearm.store(true, std::memory_order_seq_cst);
  if (shared_->quiet.load(std::memory_order_seq_cst)) stream_->request_wake();
}

void DeviceStream::request_rewind(std::uint64_t frame) {
  if (!stream_) return;
  // Lowers rewind_to to the smallest frame asked for. A failed exchange reloads `asked`, so the
  // loop ends once this frame is stored or an earlier one is pending: after 4000, a request for
  // 4500 changes nothing. kNoRewind is the largest value, so any real frame replaces it.
  std::uint64_t asked = shared_->rewind_to.load(std::memory_order_relaxed);
  while (frame < asked &&
         !shared_->rewind_to.compare_exchange_weak(asked, frame, std::memory_order_relaxed)) {
  }
  stream_->request_rewind();
}

}  // namespace qv::output
