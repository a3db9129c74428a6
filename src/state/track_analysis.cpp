/*
 * Measures audio files in the background and writes the results into their tracks, and swaps
 * finished bounces in. spawn_track_analysis raises the counts and runs analyze_track, which waits
 * for a permit, checksums the file, decides what is out of date, analyses it and stores the
 * outcome. Tracks are looked up again by id for each write, and the path is checked again after
 * each pool job, because the project can change while the task is suspended. apply_bounce runs in
 * one go without suspending and shares the lookup and the volume ceiling.
 */
#include "state/track_analysis.h"

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <utility>

#include "dsp/audio_analysis.h"
#include "model/track_timing.h"
#include "platform/log.h"
#include "platform/thread_priority.h"
#include "project/utf8.h"
#include "runtime/semaphore.h"

namespace qv::state {
namespace {

// Below this a gain is treated as silence.
constexpr double kSilentGainDb = -60.0;
constexpr double kTruePeakTargetDb = -1.0;
constexpr double kMaxCeilingDb = 30.0;

// One semaphore serves every analysis in the process; as a function-local static it is made on
// first use.
runtime::Semaphore& analysis_semaphore() {
  static runtime::Semaphore semaphore{kConcurrentAnalyses};
  return semaphore;
}

// The smaller volume; a NaN operand is passed over.
double min_volume(double a, double b) {
  // std::min alone would give a result that depends on the order of the operands when one is NaN.
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::min(a, b);
}

// Finds the track anew for each write, so a track that was removed in the meantime turns the write
// into a no-op instead of leaving a dangling pointer.
template <class Change>
void write_track(GlobalStore& store, const comms::AudioTrackPathInfo& request, Change change) {
  store.project.update([&](model::Project& project) {
    if (auto* track = resolve_audio(project, request.cue_id, request.track_id)) change(*track);
  });
}

// Lowers the three counts when the task ends, whichever way.
class AnalysisCounts {
 public:
  // The store is held by shared_ptr so that it still exists when the destructor lowers the counts,
  // even if the task is ended early.
  AnalysisCounts(std::shared_ptr<GlobalStore> store, comms::AudioTrackPathInfo request)
      : store_(std::move(store)), request_(std::move(request)) {
    store_->analyzing_count.update([](std::uint64_t& n) { ++n; });
    update_cue_analyzing(*store_, request_.cue_id, CountStep::raise);
    update_track_analyzing(*store_, request_.cue_id, request_.track_id, CountStep::raise);
  }
  ~AnalysisCounts() {
    store_->analyzing_count.update([](std::uint64_t& n) {
      if (n > 0) --n;
    });
    update_cue_analyzing(*store_, request_.cue_id, CountStep::lower);
    update_track_analyzing(*store_, request_.cue_id, request_.track_id, CountStep::lower);
  }
  // A copy would lower the counts a second time for a single raise.
  AnalysisCounts(const AnalysisCounts&) = delete;
  AnalysisCounts& operator=(const AnalysisCounts&) = delete;

 private:
  std::shared_ptr<GlobalStore> store_;
  comms::AudioTrackPathInfo request_;
};

// A path that was set anew during a job makes that job's result belong to the wrong file, so id
// and path must both still match.
bool still_current(const GlobalStore& store, const comms::AudioTrackPathInfo& request) {
  const auto* track = resolve_audio(store.project.peek(), request.cue_id, request.track_id);
  return track != nullptr && track->path == request.path;
}

// Whether `track` still has every field the bounce rendered as it was in
// `copy`. Floats compare exactly, so a NaN always counts as an edit.
bool rendered_the_same(const model::AudioTrack& track, const model::AudioTrack& copy) {
  // Volume and markers are left out: the bounce does not replace them, so edits made to them
  // meanwhile are kept and adjusted by apply_bounce.
  return track.path == copy.path && track.start == copy.start && track.end == copy.end &&
         track.fadein == copy.fadein && track.fadeout == copy.fadeout &&
         track.fadeincurve == copy.fadeincurve && track.fadeoutcurve == copy.fadeoutcurve &&
         track.envelope.points == copy.envelope.points &&
         track.equalizer.enabled == copy.equalizer.enabled &&
         track.equalizer.bands == copy.equalizer.bands;
}

// Whole frames in a duration at `rate_hz`, truncated; saturates.
std::uint64_t whole_frames(const model::Duration& d, std::uint32_t rate_hz) {
  const double frames = std::floor(d.as_seconds_f64() * static_cast<double>(rate_hz));
  // Written as a negation so that NaN also ends here. The upper check matters because converting a
  // double beyond the integer's range is undefined behaviour.
  if (!(frames > 0.0)) return 0;
  if (frames >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(frames);
}

runtime::Task<void> analyze_track(std::shared_ptr<GlobalStore> store, runtime::BlockingPool& pool,
                                  comms::AudioTrackPathInfo request,
                                  std::optional<std::uint32_t> previous_checksum,
                                  std::stop_token stop) {
  auto acquiring = analysis_semaphore().acquire(stop);
  auto permit = co_await std::move(acquiring);
  // No permit means that the wait was given up, so the track is left untouched.
  if (!permit) co_return;

  // Each job and its wait are named objects: g++ 12 destroys temporaries
  // inside a co_await expression twice.
  const std::filesystem::path path = request.path;
  // The path is captured by value, so the job on the pool thread reads neither the project nor
  // this coroutine's frame.
  auto checksum_job = [path] {
    platform::lower_current_thread_priority();
    return model::checksum(path);
  };
  auto checksumming = pool.run(std::move(checksum_job), std::nullopt, stop);
  auto summed = co_await std::move(checksumming);
  if (!summed || !*summed) co_return;  // unreadable: keep what the track has
  const std::uint32_t checksum = **summed;

  // Time has passed on the pool, so the track may be gone or have another path; the lookup on the
  // next line relies on this check for a non-null result.
  if (!still_current(*store, request)) co_return;
  const auto* track = resolve_audio(store->project.peek(), request.cue_id, request.track_id);
  // An unknown checksum is no sign of another file: the track keeps what was
  // measured and set for it and only learns the checksum.
  const bool same_file = !previous_checksum || checksum == *previous_checksum;
  const bool unchanged = track->sourceinfo.has_value() && same_file && !request.force_reanalyze;
  // With no previous checksum the task goes on even if nothing else is needed, because the new
  // checksum still has to be stored.
  if (unchanged && track->waveform && previous_checksum) co_return;

  // An unchanged file keeps its source information and only has its waveform rebuilt; otherwise
  // the old measurements are dropped before the new ones are known.
  write_track(*store, request, [](model::AudioTrack& t) { t.waveform.reset(); });
  if (!unchanged) {
    write_track(*store, request, [](model::AudioTrack& t) { t.sourceinfo.reset(); });
    if (!same_file) {
      // Automation drawn for another file would not fit this one.
      write_track(*store, request, [](model::AudioTrack& t) { t.envelope.points.clear(); });
    }
  }

  // Settings are read here, before the job starts, and the value is copied into it, so the pool
  // thread does not touch the store.
  const double threshold_db = store->settings.peek().silence_threshold_db;
  const auto loudness = unchanged ? dsp::Loudness::skip : dsp::Loudness::measure;
  auto analysis_job = [path, loudness, threshold_db] {
    platform::lower_current_thread_priority();
    return dsp::analyze(path, loudness, dsp::Waveform::build, threshold_db);
  };
  auto analysing = pool.run(std::move(analysis_job), std::nullopt, stop);
  auto analysed = co_await std::move(analysing);
  // The outer result is empty when the job itself gave none, the inner one when the analysis ran
  // and failed. In both cases the checksum is not stored.
  if (!analysed) {
    log::warn("analysis task panicked", {{"path", request.path}});
    co_return;
  }
  if (!*analysed) {
    log::warn("analysis failed", {{"path", request.path}});
    co_return;
  }
  if (!still_current(*store, request)) co_return;
  dsp::AnalysisResult& result = **analysed;

  if (result.info) {
    const model::AudioSourceInfo& info = *result.info;
    const auto& settings = store->settings.peek();
    const bool normalise = request.force_normalize ||
                           (!request.no_import_defaults && settings.normalize_loudness_on_import);
    const bool trim =
        request.force_trim || (!request.no_import_defaults && settings.trim_silence_on_import);
    const double ceiling = true_peak_ceiling(info.truepeakdb);
    write_track(*store, request, [&](model::AudioTrack& t) {
      // The import cap only ever lowers the volume, and it applies whether or not normalising is
      // on.
      t.volume = min_volume(t.volume, ceiling);
      t.sourceinfo = info;
    });
    if (normalise) {
      const double target_lufs = store->settings.peek().target_loudness;
      // The quieter of two gains wins. With a target of -23, a file at -33 wants +10 dB (3.16),
      // but a peak of -6 dB allows only +5 dB, so the volume becomes 1.78. Unlike the cap above,
      // this replaces the track's volume.
      const double normalised = min_volume(loudness_gain(target_lufs - info.loudness), ceiling);
      write_track(*store, request, [&](model::AudioTrack& t) { t.volume = normalised; });
      // A playing instance of the track follows at once.
      store->cue_manager.peek().set_track_volume(request.track_id, normalised);
    }
    // A zero start or end is not written, so the track keeps the trim it has on that side.
    if (trim) {
      if (!info.soundstart.is_zero()) {
        write_track(*store, request, [&](model::AudioTrack& t) { t.start = info.soundstart; });
      }
      if (!info.soundend.is_zero()) {
        write_track(*store, request, [&](model::AudioTrack& t) { t.end = info.soundend; });
      }
    }
  } else if (!unchanged) {
    // Loudness was asked for but no information came back: leave before the checksum is stored, so
    // the file is not recorded as measured.
    co_return;
  }

  write_track(*store, request, [&](model::AudioTrack& t) { t.checksum = checksum; });
  if (result.waveform) {
    write_track(*store, request,
                [&](model::AudioTrack& t) { t.waveform = std::move(*result.waveform); });
  }
}

}  // namespace

model::AudioTrack* resolve_audio(model::Project& project, std::string_view cue_id,
                                 std::string_view track_id) {
  for (auto& cue : project.cues) {
    if (cue.id != cue_id) continue;
    for (auto& track : cue.tracks) {
      if (track.id == track_id) return track.audio();
    }
    return nullptr;
  }
  return nullptr;
}

const model::AudioTrack* resolve_audio(const model::Project& project, std::string_view cue_id,
                                       std::string_view track_id) {
  // The cast only lets both overloads share one search: nothing is modified, and the result is
  // returned as const again.
  return resolve_audio(const_cast<model::Project&>(project), cue_id, track_id);
}

void update_cue_analyzing(GlobalStore& store, std::string_view cue_id, CountStep step) {
  store.project.update([&](model::Project& project) {
    for (auto& cue : project.cues) {
      if (cue.id != cue_id) continue;
      if (step == CountStep::raise) {
        ++cue.analyzing;
      } else if (cue.analyzing > 0) {
        // The zero check keeps a lowering without a matching raise from taking the count below
        // zero.
        --cue.analyzing;
      }
      return;
    }
  });
}

void update_track_analyzing(GlobalStore& store, std::string_view cue_id, std::string_view track_id,
                            CountStep step) {
  store.project.update([&](model::Project& project) {
    auto* track = resolve_audio(project, cue_id, track_id);
    if (track == nullptr) return;
    if (step == CountStep::raise) {
      ++track->analyzing;
    } else if (track->analyzing > 0) {
      --track->analyzing;
    }
  });
}

double true_peak_ceiling(std::optional<double> truepeakdb) {
  if (!truepeakdb) return 1.0;
  // A peak of +2 dB gives -3 dB, a gain of 0.71; a peak of -40 dB would allow +39 dB but is held
  // to +30 dB, a gain of 31.6. The cap also takes care of a peak of minus infinity.
  const double ceiling_db = std::min(kTruePeakTargetDb - *truepeakdb, kMaxCeilingDb);
  if (ceiling_db <= kSilentGainDb) return 0.0;
  return std::pow(10.0, ceiling_db / 20.0);
}

double loudness_gain(double gain_db) {
  if (gain_db <= kSilentGainDb) return 0.0;
  return std::pow(10.0, gain_db / 20.0);
}

std::string_view user_text(ApplyBounceError error) {
  switch (error) {
    case ApplyBounceError::track_gone:
      return "The track no longer exists";
    case ApplyBounceError::edited_during_bounce:
      return "The track was edited during the bounce, so it was not swapped";
  }
  return "The track no longer exists";
}

// Both checks come before the write, so a refused bounce leaves the project as it was. Nothing
// suspends between them and the update, so the lookup inside it finds the same track.
std::expected<void, ApplyBounceError> apply_bounce(GlobalStore& store, std::string_view cue_id,
                                                   std::string_view track_id,
                                                   const model::AudioTrack& bounced_copy,
                                                   const dsp::BounceResult& result) {
  const auto* now = resolve_audio(store.project.peek(), cue_id, track_id);
  if (now == nullptr) return std::unexpected(ApplyBounceError::track_gone);
  if (!rendered_the_same(*now, bounced_copy)) {
    return std::unexpected(ApplyBounceError::edited_during_bounce);
  }
  const std::uint32_t rate_hz = result.info.samplerate;
  store.project.update([&](model::Project& project) {
    auto& track = *resolve_audio(project, cue_id, track_id);
    // Must be read before track.start is zeroed below, since the markers are shifted by it.
    const std::uint64_t start_frames = whole_frames(track.start, rate_hz);
    std::erase_if(track.markers, [&](model::Marker& marker) {
      const std::uint64_t frame = whole_frames(marker.position, rate_hz);
      // The first test also protects the unsigned subtraction from wrapping. At 48000 Hz with a
      // start of 2 s (96000 frames), a marker at 5 s (240000) moves to 144000, which is 3 s; one
      // at 1 s is removed. A marker exactly at the new end stays.
      if (frame < start_frames || frame - start_frames > result.info.frames) return true;
      marker.position = model::frames_to_duration(frame - start_frames, rate_hz);
      return false;
    });
    track.start = model::Duration::zero();
    track.end = model::Duration::zero();
    track.fadein = model::Duration::zero();
    track.fadeout = model::Duration::zero();
    track.envelope.points.clear();
    track.equalizer.bands.clear();
    track.equalizer.enabled = true;
    // The volume is not reset like the trims and fades; it is kept and only lowered if the new
    // file's peak requires it.
    track.volume = min_volume(track.volume, true_peak_ceiling(result.info.truepeakdb));
    track.path = project::to_utf8_lossy(result.path.native());
    track.checksum = result.checksum;
    track.sourceinfo = result.info;
    track.waveform = result.waveform;
    track.missing = false;
  });
  return {};
}

runtime::TaskHandle<void> spawn_track_analysis(const runtime::Executor& ui,
                                               std::shared_ptr<GlobalStore> store,
                                               runtime::BlockingPool& pool,
                                               comms::AudioTrackPathInfo request,
                                               std::optional<std::uint32_t> previous_checksum) {
  return runtime::spawn(ui,
                        [store = std::move(store), &pool, request = std::move(request),
                         previous_checksum](std::stop_token stop) -> runtime::Task<void> {
                          // Raised before the wait for a permit, so queued analyses count too. As
                          // a local of the coroutine it is destroyed with the frame, which lowers
                          // the counts on a normal end, an exception or an abort.
                          const AnalysisCounts counts(store, request);
                          auto analysing =
                              analyze_track(store, pool, request, previous_checksum, stop);
                          co_await std::move(analysing);
                        });
}

}  // namespace qv::state
