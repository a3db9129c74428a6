#include "output/track_preparation.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "dsp/audio_reader.h"
#include "dsp/sample_rate_converter.h"
#include "mixer/track_gain.h"
#include "output/audio_multiplex.h"
#include "platform/log.h"
#include "runtime/oneshot.h"

namespace qv::output {

namespace {

// Truncates toward zero into a frame count; not-a-number and negative give
// 0, and values past the u64 range stop at its top.
std::uint64_t to_frames(double value) {
  if (!(value > 0.0)) return 0;
  constexpr double kTop = 18446744073709551616.0;  // 2^64
  if (value >= kTop) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

// Process-wide: ids name tracks in cancel and fade-out commands of every
// output, so they never repeat.
std::atomic<std::uint64_t> next_playback_id{1};

}  // namespace

std::string_view user_text(PreparationError error) {
  switch (error) {
    case PreparationError::no_source_info:
      return "No valid source info for track: ";
    case PreparationError::open_failed:
      return "failed to open audio file";
    case PreparationError::resampler_failed:
      return "failed to create resampler";
    case PreparationError::blocking_task_failed:
      return "Failed to spawn blocking task for audio track state creation";
    case PreparationError::start_beyond_end:
      return "track starts beyond the end of its file";
    case PreparationError::abandoned:
      return "track preparation abandoned";
  }
  return "track preparation abandoned";
}

std::uint64_t frames_of_seconds(double seconds, std::uint32_t rate_hz) {
  return to_frames(seconds * rate_hz);
}

std::uint64_t frames_of(model::Duration duration, std::uint32_t rate_hz) {
  return frames_of_seconds(duration.as_seconds_f64(), rate_hz);
}

std::expected<TrackFrames, PreparationError> track_frames(const TrackRequest& request,
                                                          std::uint32_t rate_hz) {
  const model::AudioTrack& audio = request.audio;
  TrackFrames f;
  f.start_frame = frames_of(request.start_offset, rate_hz);
  f.fade_in_frames = frames_of(audio.fadein, rate_hz);
  f.fade_out_frames = frames_of(audio.fadeout, rate_hz);
  f.trim_start = frames_of(audio.start, rate_hz);
  f.trim_end = frames_of(audio.end, rate_hz);

  const auto& info = audio.sourceinfo;
  if (!info || info->samplerate == 0 || info->frames == 0)
    return std::unexpected(PreparationError::no_source_info);
  f.source_frames = to_frames(static_cast<double>(info->frames) / info->samplerate * rate_hz);

  const std::uint64_t end = f.trim_end != 0 ? f.trim_end : f.source_frames;
  f.position = f.trim_start;
  // `> 0` also turns away not-a-number.
  if (request.start_fraction > 0.0 && end > f.trim_start) {
    const double part = std::min(request.start_fraction, 1.0);
    f.position =
        f.trim_start + to_frames(std::floor(part * static_cast<double>(end - f.trim_start)));
  }
  return f;
}

std::size_t ring_request_samples(std::size_t channels, model::Duration decode_ahead,
                                 std::uint32_t rate_hz) {
  const double ahead =
      std::clamp(decode_ahead.as_seconds_f64(), kMinDecodeAheadSeconds, kMaxDecodeAheadSeconds);
  return channels * static_cast<std::size_t>(frames_of_seconds(ahead, rate_hz));
}

std::size_t prefill_samples(std::size_t channels, std::uint32_t rate_hz) {
  return channels * std::max<std::size_t>(rate_hz / 10, 1);
}

std::expected<FeedSetup, PreparationError> open_track_feed(
    const std::filesystem::path& path, std::string track_id, model::Duration decode_ahead,
    std::uint64_t position, std::uint32_t rate_hz, OpenProgress* progress) {
  if (progress != nullptr) {
    progress->opened.store(false);
    progress->open_began_ns.store(std::chrono::steady_clock::now().time_since_epoch() /
                                  std::chrono::nanoseconds(1));
  }
  auto reader = dsp::AudioReader::open(path);
  if (progress != nullptr) progress->opened.store(true);
  if (!reader) {
    log::error(user_text(PreparationError::open_failed),
               {{"path", path.string()}, {"err", dsp::user_text(reader.error())}});
    return std::unexpected(PreparationError::open_failed);
  }
  const std::uint32_t file_channels = reader->channels();
  const std::uint32_t file_rate_hz = reader->sample_rate();
  std::unique_ptr<PacketConverter> converter;
  if (file_rate_hz == 0 || file_rate_hz > kMaxFileRateHz) {
    // A broken header, not a recording: converting it would only make noise
    // or exhaust memory.
    log::error(
        user_text(PreparationError::resampler_failed),
        {{"path", path.string()},
         {"err", "sample rate outside 1 Hz to 768 kHz: " + std::to_string(file_rate_hz) + " Hz"}});
    return std::unexpected(PreparationError::resampler_failed);
  }
  const std::size_t channels = std::max<std::size_t>(file_channels, 1);

  // The reader lands at or before the position; the frames up to it are
  // dropped so the track starts exactly there.
  std::size_t lead_samples = 0;
  if (position != 0) {
    const double seconds = static_cast<double>(position) / rate_hz;
    const auto seeked = reader->seek_to_time(seconds);
    if (!seeked) {
      // A track that cannot seek must not play from wherever the file stands.
      log::error(user_text(PreparationError::open_failed),
                 {{"path", path.string()}, {"err", dsp::user_text(seeked.error())}});
      return std::unexpected(PreparationError::open_failed);
    }
    const std::optional<std::uint64_t> landed = *seeked;
    if (!landed) {
      log::error(user_text(PreparationError::start_beyond_end),
                 {{"path", path.string()}, {"track", track_id}});
      return std::unexpected(PreparationError::start_beyond_end);
    }
    const auto target = static_cast<std::uint64_t>(std::floor(seconds * file_rate_hz));
    if (*landed < target) lead_samples = static_cast<std::size_t>(target - *landed) * channels;
  }

  if (file_rate_hz != rate_hz) {
    auto made = dsp::Samplerate::create(dsp::ConverterType::sinc_best, file_rate_hz, rate_hz,
                                        static_cast<int>(file_channels));
    if (!made) {
      log::error(user_text(PreparationError::resampler_failed),
                 {{"path", path.string()}, {"err", dsp::user_text(made.error())}});
      return std::unexpected(PreparationError::resampler_failed);
    }
    converter = sinc_converter(std::move(*made));
  }

  auto ring = mixer::SpscRing::create(ring_request_samples(channels, decode_ahead, rate_hz));
  const double ratio = file_rate_hz == 0 ? 1.0 : static_cast<double>(rate_hz) / file_rate_hz;
  auto feeder = std::make_unique<FeederTrack>(std::move(track_id), file_source(std::move(*reader)),
                                              std::move(converter), ring, channels, ratio);
  feeder->skip_source_samples(lead_samples);
  // The prefill is also the urgent horizon, so a track is handed over out of
  // danger and a GO's rings are topped up below real-time priority. Its
  // half, 50 ms, is over four 512-frame blocks, one of the largest (2048
  // frames at 44.1 kHz), and many scheduler periods for a worker at nice
  // -10 on a busy core to see the ring and raise itself.
  feeder->set_urgent_horizon(prefill_samples(channels, rate_hz));
  fill(*feeder, prefill_samples(channels, rate_hz));
  return FeedSetup{std::move(feeder), std::move(ring), channels};
}

std::uint64_t take_playback_id() {
  return next_playback_id.fetch_add(1, std::memory_order_relaxed);
}

runtime::Task<std::expected<PreparedTrack, PreparationError>> create_pending_track(
    runtime::BlockingPool& pool, TrackRequest request, std::uint32_t rate_hz,
    std::stop_token stop) {
  const auto frames = track_frames(request, rate_hz);
  if (!frames) {
    log::error(std::string(user_text(frames.error())) + request.track_id);
    co_return std::unexpected(frames.error());
  }

  // A preparation dropped before it began opens no file: the pool would run
  // a job it is handed at once, and its wait could see the result before
  // the stop.
  if (stop.stop_requested()) co_return std::unexpected(PreparationError::abandoned);

  // The job and its wait are named objects: g++ 12 destroys temporaries
  // inside a co_await expression twice.
  const std::filesystem::path path = request.audio.path;
  const std::string id = request.track_id;
  const model::Duration ahead = request.decode_ahead;
  const std::uint64_t position = frames->position;
  std::shared_ptr<OpenProgress> progress = request.progress;
  // The result comes back on its own channel: a file whose open stalls (a
  // hung network share) gives its pool thread up after kPoolHoldLimit, the
  // pool starts another beside it, so the opens of other GOs never queue
  // behind it, and the result is still taken when the open returns.
  auto [sender, receiver] = runtime::oneshot_channel<std::expected<FeedSetup, PreparationError>>();
  auto job = [path, id, ahead, position, rate_hz, progress = std::move(progress),
              sender = std::move(sender)]() mutable {
    (void)std::move(sender).send(
        open_track_feed(path, id, ahead, position, rate_hz, progress.get()));
  };
  auto running = pool.run(std::move(job), kPoolHoldLimit, stop);
  auto ran = co_await std::move(running);
  if (!ran && ran.error() == runtime::Error::cancelled)
    co_return std::unexpected(PreparationError::abandoned);
  auto receiving = receiver.recv(stop);
  auto feed = co_await std::move(receiving);
  if (!feed) {
    if (feed.error() == runtime::Error::cancelled)
      co_return std::unexpected(PreparationError::abandoned);
    log::error(user_text(PreparationError::blocking_task_failed));
    co_return std::unexpected(PreparationError::blocking_task_failed);
  }
  if (!*feed) co_return std::unexpected(feed->error());
  FeedSetup& setup = **feed;

  const model::AudioTrack& audio = request.audio;
  auto entry = std::make_shared<mixer::AudioTrackEntry>();
  entry->track_id = request.track_id;
  entry->output_id = request.output.id;
  if (request.second_output) entry->second_output_id = request.second_output->id;
  entry->playback_id = take_playback_id();
  entry->start_frame = frames->start_frame;
  entry->position.store(frames->position, std::memory_order_relaxed);
  entry->source_frames = frames->source_frames;
  entry->fade_in_frames = frames->fade_in_frames;
  entry->fade_out_frames = frames->fade_out_frames;
  entry->fade_in_start = frames->trim_start;
  entry->end_frame = frames->trim_end;
  entry->ramp_origin = frames->position;
  entry->stop_fade_frames.store(0, std::memory_order_relaxed);
  entry->track_volume.store(audio.volume);
  entry->output_volume.store(request.output.volume);
  entry->second_output_volume.store(request.second_output ? request.second_output->volume : 1.0);
  entry->automation.store(std::make_shared<const model::VolumeAutomation>(audio.envelope));
  entry->eq.store(std::make_shared<const model::Equalizer>(audio.equalizer));
  entry->channel_offset = request.output.offset;
  entry->sample_rate = rate_hz;
  entry->mix = request.output.mix;
  entry->fade_in_curve = audio.fadeincurve;
  entry->fade_out_curve = audio.fadeoutcurve;

  auto core = std::make_unique<mixer::PendingTrackCore>();
  // The target gain, so the render routine does not slew up from silence;
  // bounded as the render routine bounds it.
  core->gain = mixer::target_gain(false, audio.volume, request.output.volume,
                                  entry->second_output_volume.load());
  core->entry = std::move(entry);
  core->ring = std::move(setup.ring);
  core->channels = setup.channels;
  co_return PreparedTrack{std::move(core), std::move(setup.feeder)};
}

void send_state(const FeederSender& feeder, mixer::CommandChannel& commands, PreparedTrack track) {
  if (auto sent = feeder.send(std::move(track.feeder)); !sent)
    log::error("failed to send feeder track: " + std::string(user_text(sent.error())));
  commands.send_track(std::move(track.core));
}

void send_state(AudioMultiplex& mux, PreparedTrack track) {
  send_state(mux.feeder(), mux.commands(), std::move(track));
}

namespace {

// Every feeder half queued, then the batch's one command; no worker woken.
void hand_over(const FeederSender& feeder, mixer::CommandChannel& commands,
               std::vector<PreparedTrack> tracks, const BatchPlacement& placement) {
  auto batch = std::make_unique<mixer::TrackBatch>();
  batch->cores.reserve(tracks.size());
  batch->clock_read = placement.clock_read;
  batch->frame_base = placement.frame_base;
  batch->group = placement.group;
  batch->joins = placement.joins;
  batch->start = placement.start;
  batch->follows = placement.follows;
  // The render routine has the batch before any worker wakes to fill the
  // rings: their prefill covers the moment in between.
  for (PreparedTrack& track : tracks) {
    if (auto sent = feeder.queue(std::move(track.feeder)); !sent)
      log::error("failed to send feeder track: " + std::string(user_text(sent.error())));
    batch->cores.push_back(std::move(track.core));
  }
  commands.send_batch(std::move(batch));
}

}  // namespace

void send_batch(const FeederSender& feeder, mixer::CommandChannel& commands,
                std::vector<PreparedTrack> tracks, const BatchPlacement& placement) {
  hand_over(feeder, commands, std::move(tracks), placement);
  feeder.wake();
}

void send_batch(AudioMultiplex& mux, std::vector<PreparedTrack> tracks,
                const BatchPlacement& placement) {
  hand_over(mux.feeder(), mux.commands(), std::move(tracks), placement);
  // Placed on frames already rendered as silence: those are rendered again.
  // Asked before the workers wake: a woken worker can take this thread's
  // core for milliseconds, and a rewind asked after it found the stream
  // already past the frame base, so the GO was heard a block or two later.
  if (!placement.joins && placement.frame_base < mux.frame_clock())
    mux.request_rewind(placement.frame_base);
  mux.feeder().wake();
}

}  // namespace qv::output
