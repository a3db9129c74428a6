// Everything slow about starting an audio track, done before the render
// routine sees it: times become output frames, the file is opened and
// positioned, a sinc converter is added when the file's rate differs from
// the output's, and the track's ring is sized from the decode-ahead time and
// prefilled with 100 ms.
//
//   auto prepared = co_await create_pending_track(pool, request, mux.sample_rate_hz());
//   if (!prepared) return;                             // logged already
//   prepared->core->entry->start_frame += cue_origin;  // still ours alone
//   send_state(mux, std::move(*prepared));             // feeder first, then the render side
//
// A failed preparation affects only its own track and takes no playback id.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "mixer/commands.h"
#include "mixer/track_entry.h"
#include "model/duration.h"
#include "model/output.h"
#include "model/track.h"
#include "output/feeder.h"
#include "runtime/blocking_pool.h"

namespace qv::output {

class AudioMultiplex;

enum class PreparationError : std::uint8_t {
  no_source_info,        // not analysed, or its rate or length is 0
  open_failed,           // the file cannot be opened
  resampler_failed,      // no converter for these rates
  blocking_task_failed,  // the blocking step never came back
  start_beyond_end,      // nothing of the file lies at or after the start
  abandoned,             // the caller stopped waiting
};

// The log line of each failure ("No valid source info for track: " is
// followed by the track id).
std::string_view user_text(PreparationError error);

// The track's own output, when the track plays on that output's backup: its
// volume still applies.
struct SecondOutput {
  std::string id;
  double volume = 1.0;
};

// How far the blocking step of one track has come, for a GO waiting on it:
// a file still in its open after a while is taken for a hung share, while
// one already being read is only slow. Written by the pool thread, read on
// the UI thread.
struct OpenProgress {
  // steady_clock nanoseconds when the file's open began; 0 before.
  std::atomic<std::int64_t> open_began_ns{0};
  // The file is open and its header read: what remains is decoding.
  std::atomic<bool> opened{false};
};

struct TrackRequest {
  std::string track_id;
  model::AudioTrack audio;  // copy taken at play time
  model::Output output;     // after any redirection to a backup
  std::optional<SecondOutput> second_output;
  model::Duration start_offset;  // from the caller's time origin for the cue
  double start_fraction = 0.0;   // part of the playable length to skip
  model::Duration decode_ahead;  // the settings' decode_ahead_time
  // Told how the open goes, when set.
  std::shared_ptr<OpenProgress> progress;
};

// A hand-edited settings file can ask for any decode-ahead; beyond this the
// ring would only waste memory (or fail to allocate at all).
inline constexpr double kMaxDecodeAheadSeconds = 60.0;
// Below this the feeder's 20 ms passes leave too little margin.
inline constexpr double kMinDecodeAheadSeconds = 0.2;

// The highest file rate a track may have; 768 kHz is the top of what
// recorders and converters make.
inline constexpr std::uint32_t kMaxFileRateHz = 768000;

// floor(seconds × rate); not-a-number and negative give 0, too large saturates.
std::uint64_t frames_of_seconds(double seconds, std::uint32_t rate_hz);
std::uint64_t frames_of(model::Duration duration, std::uint32_t rate_hz);

// Where the track starts, in output frames, worked out before any file is
// touched.
struct TrackFrames {
  std::uint64_t start_frame = 0;  // relative to the caller's origin
  std::uint64_t fade_in_frames = 0;
  std::uint64_t fade_out_frames = 0;
  std::uint64_t trim_start = 0;
  std::uint64_t trim_end = 0;       // 0 = none
  std::uint64_t source_frames = 0;  // the file's length at the output rate
  std::uint64_t position = 0;       // first frame to play

  double seek_seconds(std::uint32_t rate_hz) const {
    return static_cast<double>(position) / rate_hz;
  }
};

// Fails with no_source_info when the track has no analysis or its rate or
// length is 0. Does not log.
std::expected<TrackFrames, PreparationError> track_frames(const TrackRequest& request,
                                                          std::uint32_t rate_hz);

// Samples asked of the ring: channels × decode-ahead (within 0.2 s and 60 s)
// × rate. The ring rounds up to a power of two.
std::size_t ring_request_samples(std::size_t channels, model::Duration decode_ahead,
                                 std::uint32_t rate_hz);
// Samples written before the hand-over: 100 ms, at least one frame.
std::size_t prefill_samples(std::size_t channels, std::uint32_t rate_hz);

struct FeedSetup {
  std::unique_ptr<FeederTrack> feeder;
  std::shared_ptr<mixer::SpscRing> ring;
  std::size_t channels = 1;  // at least 1
};

// The blocking step: opens and positions the file, adds the converter,
// makes and prefills the ring. Logs its failures ("failed to open audio
// file", "failed to create resampler", with `path` and `err`); a file rate
// of 0 or above kMaxFileRateHz fails as "failed to create resampler". The
// track starts exactly at `position`: the lead between where the reader's
// seek landed and the position is dropped before conversion. A position past
// the file's end fails ("track starts beyond the end of its file", with
// `path` and `track`). `progress`, when given, is told when the open begins
// and when it is done. Any thread that may block.
std::expected<FeedSetup, PreparationError> open_track_feed(
    const std::filesystem::path& path, std::string track_id, model::Duration decode_ahead,
    std::uint64_t position, std::uint32_t rate_hz, OpenProgress* progress = nullptr);

struct PreparedTrack {
  std::unique_ptr<mixer::PendingTrackCore> core;  // for the render routine
  std::unique_ptr<FeederTrack> feeder;            // for the feeder thread
};

// The next playback id, from 1, never reused while the process runs. Taken
// only by a successful preparation.
std::uint64_t take_playback_id();

// How long the blocking step of one track may hold a thread of the pool:
// far above a usual open and prefill, even on a loaded machine. Past it the
// pool starts another thread beside the one still opening.
inline constexpr std::chrono::seconds kPoolHoldLimit{1};

// Runs the blocking step on `pool` and builds the entry and the pending
// track. Failures are logged and returned. `stop` abandons the wait: the
// blocking step still runs to its end and its result is discarded. Runs in
// the caller's task.
runtime::Task<std::expected<PreparedTrack, PreparationError>> create_pending_track(
    runtime::BlockingPool& pool, TrackRequest request, std::uint32_t rate_hz,
    std::stop_token stop = {});

// Hands a prepared track over: the feeder half first, so the feeder knows
// the track before the render routine can start it, then the Track command.
// A feeder that is gone is logged ("failed to send feeder track: …") and the
// track still plays what was prefilled. Any thread.
void send_state(const FeederSender& feeder, mixer::CommandChannel& commands, PreparedTrack track);
void send_state(AudioMultiplex& mux, PreparedTrack track);

// Where a batch of tracks was placed on the output's clock: their start
// frames already count from `frame_base`. `start` learns how far the render
// routine moved the batch; `follows` is that of the batch this one was
// placed after, which moves this one as far (mixer::TrackBatch).
struct BatchPlacement {
  std::uint64_t clock_read = 0;
  std::uint64_t frame_base = 0;
  std::uint64_t group = 0;
  // Joins a GO whose first batch was handed over earlier, on that batch's
  // frame base: it skips what it missed and asks for no rewind.
  bool joins = false;
  std::shared_ptr<mixer::BatchStart> start = nullptr;
  std::shared_ptr<const mixer::BatchStart> follows = nullptr;
};

// Hands the prepared tracks of one GO on one output over together: every
// feeder half queued, then one command the render routine takes in whole in
// one block, then the feeder's workers woken; a batch placed before the
// output's clock (AudioMultiplex::soonest_frame_base) asks for a rewind to
// its frame base before the workers wake. Any thread.
void send_batch(const FeederSender& feeder, mixer::CommandChannel& commands,
                std::vector<PreparedTrack> tracks, const BatchPlacement& placement);
void send_batch(AudioMultiplex& mux, std::vector<PreparedTrack> tracks,
                const BatchPlacement& placement);

}  // namespace qv::output
