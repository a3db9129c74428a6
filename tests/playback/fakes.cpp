/*
 * Lets playback code run in tests without devices or files. The fake preparer turns a track
 * request into a mixer entry and its start gain, and the entries handed to a fake multiplex can
 * then be looked up by track id. Fake control and go tasks just sleep until they are stopped. The
 * remaining functions build model values, register multiplexes and playing tracks, and drive an
 * io_context until one task is done.
 */
#include "playback/fakes.h"

#include <algorithm>

#include "runtime/task.h"
#include "runtime/timer.h"

namespace qv::playback::testing {

// Searches in the order of starting, so a track started twice gives its earliest entry; one that
// never started gives null.
std::shared_ptr<mixer::AudioTrackEntry> FakeMultiplex::started_track(
    std::string_view track_id) const {
  for (const auto& entry : started) {
    if (entry->track_id == track_id) return entry;
  }
  return nullptr;
}

TrackTask FakeTasks::spawn(std::string kind, std::chrono::nanoseconds start) {
  // The record and the coroutine share this flag, so a test can still read it after the task has
  // ended. It turns true only when the sleep is cut short.
  auto aborted = std::make_shared<bool>(false);
  spawned.push_back({std::move(kind), start, aborted});
  return runtime::spawn(executor_, [aborted](std::stop_token stop) -> runtime::Task<void> {
    auto slept = co_await runtime::sleep_for(std::chrono::hours(1), stop);
    if (!slept) *aborted = true;
  });
}

// Records the request first, so refused and stopped ones are listed too. The failure check comes
// after the wait: a track that is both delayed and failing still spends its delay before it yields
// nothing.
runtime::Task<std::optional<output::PreparedTrack>> FakePreparer::prepare(
    const output::TrackRequest& request, std::uint32_t rate_hz, std::stop_token stop) {
  requests.push_back(request);
  output::OpenProgress* progress = request.progress.get();
  const auto delay = delays.find(request.track_id);
  const auto reading = reading_delays.find(request.track_id);
  if (progress != nullptr) {
    // With an entry in delays, opened stays false through the whole sleep below, which is how a
    // hanging open looks to whoever watches the progress.
    progress->opened.store(false);
    progress->open_began_ns.store(std::chrono::steady_clock::now().time_since_epoch() /
                                  std::chrono::nanoseconds(1));
    // Open at once, and slow only to read.
    if (reading != reading_delays.end()) progress->opened.store(true);
  }
  if (delay != delays.end() || reading != reading_delays.end()) {
    if (while_waiting) {
      // Emptied before the call, so the action runs only once even if it leads to another
      // preparation.
      auto action = std::exchange(while_waiting, nullptr);
      action();
    }
    // Counted before the suspension and released after it on both outcomes, so overlapping waits
    // show up in the peak. Preparations without a delay are not counted.
    most_in_flight = std::max(most_in_flight, ++in_flight);
    // A track listed in both maps sleeps for its time in delays.
    const auto taken = delay != delays.end() ? delay->second : reading->second;
    const bool slept = static_cast<bool>(co_await runtime::sleep_for(taken, stop));
    --in_flight;
    if (!slept) co_return std::nullopt;
  }
  if (progress != nullptr) progress->opened.store(true);
  if (failing.contains(request.track_id)) co_return std::nullopt;
  auto core = std::make_unique<mixer::PendingTrackCore>();
  auto entry = std::make_shared<mixer::AudioTrackEntry>();
  entry->track_id = request.track_id;
  entry->output_id = request.output.id;
  // Taken only past the early returns, so a failed or stopped preparation uses up no id.
  entry->playback_id = next_id++;
  entry->sample_rate = rate_hz;
  // An offset of 1.5 s at 48000 Hz gives frame 72000; a fraction of a frame is cut off.
  entry->start_frame = static_cast<std::uint64_t>(request.start_offset.as_seconds_f64() * rate_hz);
  // Where in its file it starts and ends, as a real preparation places it.
  if (const auto frames = output::track_frames(request, rate_hz)) {
    entry->source_frames = frames->source_frames;
    entry->end_frame = frames->trim_end;
    entry->ramp_origin = frames->position;
    entry->position.store(frames->position);
  }
  entry->fade_in_curve = request.audio.fadeincurve;
  entry->fade_out_curve = request.audio.fadeoutcurve;
  entry->fade_in_frames =
      static_cast<std::uint64_t>(request.audio.fadein.as_seconds_f64() * rate_hz);
  entry->fade_out_frames =
      static_cast<std::uint64_t>(request.audio.fadeout.as_seconds_f64() * rate_hz);
  entry->track_volume.store(request.audio.volume);
  entry->output_volume.store(request.output.volume);
  if (request.second_output) {
    entry->second_output_id = request.second_output->id;
    entry->second_output_volume.store(request.second_output->volume);
  }
  // For example, track volume 0.5 on an output at 0.8 gives 0.4, and a second output at 0.5 would
  // halve that to 0.2.
  core->gain = request.audio.volume * request.output.volume *
               (request.second_output ? request.second_output->volume : 1.0);
  core->entry = std::move(entry);
  co_return output::PreparedTrack{std::move(core), nullptr};
}

model::Output output(std::string id, std::string device, std::string backup, double volume) {
  model::Output o;
  // Must come before the move of id on the next line, which may leave the string empty.
  o.name = "Name " + id;
  o.id = std::move(id);
  o.type = "Virtual";
  o.device = std::move(device);
  o.backup = std::move(backup);
  o.volume = volume;
  return o;
}

model::Track audio_track(std::string id, std::string output_id, double seconds,
                         model::Trigger trigger, model::Duration delay) {
  model::AudioTrack audio;
  audio.path = "/show/" + id + ".wav";
  audio.output = std::move(output_id);
  model::AudioSourceInfo info;
  info.channels = 2;
  info.samplerate = 48000;
  // The frame count follows from the length, so 2 s becomes 96000 frames at the fixed 48000 Hz.
  info.frames = static_cast<std::uint64_t>(seconds * 48000);
  audio.sourceinfo = info;
  model::Track track;
  track.name = "Track " + id;
  track.id = std::move(id);
  track.trigger = trigger;
  track.delay = delay;
  track.kind = std::move(audio);
  return track;
}

model::Track go_track(std::string id, model::Duration delay) {
  model::Track track;
  track.id = std::move(id);
  track.delay = delay;
  track.kind = model::GoTrack{};
  return track;
}

model::Track control_track(std::string id, model::Duration delay) {
  model::Track track;
  track.id = std::move(id);
  track.delay = delay;
  track.kind = model::ControlTrack{};
  return track;
}

model::Cue cue(std::string id, std::vector<model::Track> tracks) {
  model::Cue c;
  c.id = std::move(id);
  c.tracks = std::move(tracks);
  return c;
}

std::shared_ptr<FakeMultiplex> add_multiplex(MultiplexManager& manager, const model::Output& output,
                                             std::uint32_t rate_hz) {
  auto mux = std::make_shared<FakeMultiplex>(rate_hz);
  // A second output with the same device key replaces the multiplex stored before it.
  manager.multiplexes[device_key(output)] = mux;
  return mux;
}

// Runs one handler at a time, so it can stop as soon as the task is done and leave other tasks
// suspended. The restart is needed because an io_context that has run out of work stays stopped,
// and run_one would then return without doing anything.
void run(runtime::asio::io_context& io, runtime::Task<void> task) {
  bool done = false;
  runtime::asio::co_spawn(io, std::move(task), [&done](std::exception_ptr) { done = true; });
  while (!done) {
    io.restart();
    io.run_one();
  }
}

std::shared_ptr<mixer::AudioTrackEntry> register_audio(CueManager& registry,
                                                       const std::string& cue_id,
                                                       const std::string& track_id,
                                                       std::uint64_t playback_id,
                                                       const std::string& output_id) {
  auto entry = std::make_shared<mixer::AudioTrackEntry>();
  entry->track_id = track_id;
  entry->output_id = output_id;
  entry->playback_id = playback_id;
  // Creates the cue if it is missing, so repeated calls with one cue id gather tracks under it; a
  // repeated track id replaces its entry. The track-to-cue map below has to be filled as well to
  // keep both lookups in agreement.
  registry.cues[cue_id].tracks.insert_or_assign(
      track_id, TrackEntry::make_audio(entry, {}, model::Duration::from_seconds(10), {}, 0));
  registry.tracks[track_id] = cue_id;
  return entry;
}

}  // namespace qv::playback::testing
