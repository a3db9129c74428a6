// Saving and loading a large show: 2000 cues of 5 audio tracks each, every
// track analysed and edited (fades, an envelope, markers, EQ bands), written
// to and read from a temp folder. Save includes the atomic write and its
// flushes to disk; load includes reading and parsing the whole file.
// Figures: wall time per save or load and the file's size.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "model/ids.h"
#include "model/project.h"
#include "project/project_file.h"

namespace {

using qv::model::Duration;

constexpr int kCues = 2000;
constexpr int kTracksPerCue = 5;

// Fills one track with every kind of edit. Apart from the new id, the values depend only on the
// arguments, so the amount of data stays steady between runs.
qv::model::Track audio_track(int cue, int index, const std::string& output_id) {
  qv::model::AudioTrack audio;
  // Integer division puts 100 cues in each act: cue 250, index 2 gives "Act 3/cue-250-stem-2.wav".
  audio.path = "/home/show/Audio/Act " + std::to_string(cue / 100 + 1) + "/cue-" +
               std::to_string(cue) + "-stem-" + std::to_string(index) + ".wav";
  // The factor is larger than any index, so each track gets a different checksum; the largest,
  // 1999 * 7919 + 4 = 15,830,085, fits an int.
  audio.checksum = static_cast<std::uint32_t>(cue * 7919 + index);
  audio.output = output_id;
  audio.outputname = "Main PA";
  audio.volume = 0.5 + 0.1 * index;
  audio.start = Duration::from_millis(250);
  audio.fadein = Duration::from_millis(1500);
  audio.fadeout = Duration::from_seconds(3);
  audio.envelope.points = {{2.0f, 0.0f}, {30.5f, -6.0f}, {61.25f, -3.5f}, {90.0f, 0.0f}};
  // Numbers do not repeat within a cue: index 0 gets 1 and 2, index 4 gets 9 and 10.
  audio.markers = {{static_cast<std::uint32_t>(index * 2 + 1), Duration::from_millis(12'345)},
                   {static_cast<std::uint32_t>(index * 2 + 2), Duration::from_millis(45'678)}};
  audio.equalizer.bands = {
      {qv::model::BandKind::LowCut, 80.0f, 0.0f, 0.707f},
      {qv::model::BandKind::Peak, 2500.0f, -3.5f, 1.4f},
      {qv::model::BandKind::HighShelf, 8000.0f, 2.0f, 0.7f},
  };
  qv::model::AudioSourceInfo info;
  info.loudness = -18.25;
  info.truepeakdb = -1.5;
  info.channels = 2;
  info.samplerate = 48000;
  info.bitdepth = 24;
  info.codec = "PCM";
  info.filesize = 105'000'000;
  // 28,800,000 frames at 48,000 Hz make 600 s, so the sound end at 599.5 s lies inside the file.
  info.frames = 28'800'000;
  info.soundstart = Duration::from_millis(20);
  info.soundend = Duration::from_millis(599'500);
  audio.sourceinfo = info;

  qv::model::Track track;
  track.id = qv::model::new_id();
  track.name = "Stem " + std::to_string(index + 1);
  // The first track follows what came before and the other four start with it, staggered by the
  // delay below from 100 to 400 ms.
  track.trigger = index == 0 ? qv::model::Trigger::AfterPreviousWithDelay
                             : qv::model::Trigger::WithPreviousWithDelay;
  track.delay = Duration::from_millis(static_cast<std::uint64_t>(index) * 100);
  track.kind = std::move(audio);
  return track;
}

// Builds the show in memory around a single output, whose id is both the default and the target of
// each track, so those references match an entry in the project.
qv::model::Project large_show() {
  qv::model::Project project;
  qv::model::Output output;
  output.id = qv::model::new_id();
  output.name = "Main PA";
  output.type = "PulseAudio";
  output.device = "pulse:main";
  // Copied rather than moved, since output.id is still needed for the default and for the tracks.
  project.outputs.push_back(output);
  project.settings.defaultoutput = output.id;
  project.cues.reserve(kCues);
  for (int c = 0; c < kCues; ++c) {
    qv::model::Cue cue;
    cue.id = qv::model::new_id();
    // Ten cues share a scene: c = 1234 becomes scene 124, change 5. The dash also puts a non-ASCII
    // character in each name.
    cue.name = "Scene " + std::to_string(c / 10 + 1) + " — change " + std::to_string(c % 10 + 1);
    cue.number = static_cast<std::uint32_t>(c + 1);
    cue.text =
        "<p>Stand by <b>lights</b> and <i>sound</i> for cue " + std::to_string(c + 1) + "</p>";
    for (int t = 0; t < kTracksPerCue; ++t) cue.tracks.push_back(audio_track(c, t, output.id));
    project.cues.push_back(std::move(cue));
  }
  // Must equal the last number given out above, which is c + 1 for the final cue.
  project.highest_cue_number = kCues;
  return project;
}

// Owns a temp folder for the length of one benchmark. The process id keeps simultaneous runs
// apart, and dir has to stay declared before path, whose initializer reads it.
struct ShowFile {
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("qv-project-bench-" + std::to_string(getpid()));
  std::filesystem::path path = dir / "Large Show.qvproject";
  ShowFile() { std::filesystem::create_directories(dir); }
  ~ShowFile() {
    // Taking the error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

// The show is built once before the loop, so only saving is timed; from the second pass on, each
// save replaces the file left by the previous one.
void BM_SaveLargeShow(benchmark::State& state) {
  const qv::model::Project project = large_show();
  const ShowFile file;
  for (auto _ : state) {
    if (!qv::project::save_project(project, file.path)) {
      state.SkipWithError("save failed");
      return;
    }
  }
  state.counters["file_mb"] = static_cast<double>(std::filesystem::file_size(file.path)) / 1e6;
  state.counters["tracks"] = kCues * kTracksPerCue;
}

// Writes its own input first, untimed, so it does not depend on the save benchmark having run.
void BM_LoadLargeShow(benchmark::State& state) {
  const ShowFile file;
  if (!qv::project::save_project(large_show(), file.path)) {
    state.SkipWithError("save failed");
    return;
  }
  for (auto _ : state) {
    // Declared inside the loop, so freeing the loaded project counts towards the time as well.
    auto loaded = qv::project::load_project(file.path);
    // The cue count catches a load that succeeds but returns an incomplete show.
    if (!loaded || loaded->project.cues.size() != kCues) {
      state.SkipWithError("load failed");
      return;
    }
    benchmark::DoNotOptimize(loaded);
  }
  state.counters["file_mb"] = static_cast<double>(std::filesystem::file_size(file.path)) / 1e6;
  state.counters["tracks"] = kCues * kTracksPerCue;
}

}  // namespace

// Waiting for the disk uses hardly any CPU time, hence real time; the fixed count stops the
// library from choosing its own number of these long passes.
BENCHMARK(BM_SaveLargeShow)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_LoadLargeShow)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
