// qvtool bounce PROJECT CUE_ID TRACK_ID [--threshold -60]: renders the audio
// track's edit into "<stem> bounced <n>.flac" beside its file, as the cue
// editor's Bounce does, and prints the result as JSON. Ctrl-C cancels.
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "dsp/bounce.h"
#include "project/project_file.h"
#include "qvtool/registry.h"
#include "state/track_analysis.h"

namespace {

// Runs one bounce on the calling thread, with Ctrl-C as the way to stop it. Arguments are checked
// first, then the project is loaded and the track looked up in it, and only then does rendering
// start. The signal handler and the bounce share this flag: the handler sets it, and the bounce
// reads it through the callback it is given. The outcome is an error, a cancellation or a result,
// each with its own exit code.
volatile std::sig_atomic_t g_interrupted = 0;

// Setting a volatile sig_atomic_t is among the few things a signal handler may do, so the stopping
// itself is left to the bounce.
void on_interrupt(int) {
  g_interrupted = 1;
}

int usage() {
  std::fprintf(stderr, "usage: qvtool bounce PROJECT CUE_ID TRACK_ID [--threshold -60]\n");
  return 2;
}

int run_bounce(std::span<const std::string_view> args) {
  if (args.size() != 3 && args.size() != 5) return usage();
  double threshold_db = -60.0;
  if (args.size() == 5) {
    if (args[3] != "--threshold") return usage();
    const auto text = args[4];
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), threshold_db);
    if (ec != std::errc{} || end != text.data() + text.size()) return usage();
  }

  const auto loaded = qv::project::load_project(std::string(args[0]));
  if (!loaded) {
    std::fprintf(stderr, "bounce: cannot load the project: %s\n", loaded.error().text.c_str());
    return 1;
  }
  // The track is looked up inside the loaded project, so that project must stay alive until the
  // bounce returns.
  const auto* track = qv::state::resolve_audio(loaded->project, args[1], args[2]);
  if (track == nullptr) {
    std::fprintf(stderr, "bounce: no audio track %.*s in cue %.*s\n",
                 static_cast<int>(args[2].size()), args[2].data(), static_cast<int>(args[1].size()),
                 args[1].data());
    return 1;
  }

  // Installed only now, so Ctrl-C during loading still has its earlier effect.
  std::signal(SIGINT, on_interrupt);
  const auto done = qv::dsp::bounce(
      *track, [] { return g_interrupted != 0; }, threshold_db);
  if (!done) {
    std::fprintf(stderr, "bounce: %s\n", qv::dsp::user_text(done.error()).c_str());
    return 1;
  }
  // The outer value is set but the inner one is empty: the bounce was cancelled. 130 is the
  // shell's convention of 128 plus signal number 2, SIGINT.
  if (!*done) {
    std::fprintf(stderr, "bounce: cancelled\n");
    return 130;
  }
  const auto& result = **done;
  nlohmann::json out = {
      {"path", result.path.string()},
      {"reduction_db", result.reduction_db},
      {"checksum", result.checksum},
      {"frames", result.info.frames},
      {"samplerate", result.info.samplerate},
      {"channels", result.info.channels},
      {"bitdepth", result.info.bitdepth},
      {"loudness", std::isfinite(result.info.loudness) ? nlohmann::json(result.info.loudness)
                                                       : nlohmann::json(nullptr)},
      {"truepeakdb",
       result.info.truepeakdb ? nlohmann::json(*result.info.truepeakdb) : nlohmann::json(nullptr)},
  };
  std::puts(out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  return 0;
}

}  // namespace

QV_TOOL_COMMAND(bounce, "bounce PROJECT CUE_ID TRACK_ID [--threshold -60]", run_bounce);
