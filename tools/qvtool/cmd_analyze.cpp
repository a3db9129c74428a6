// qvtool analyze FILE [--threshold -60]: runs the file analysis as a track's
// analysis job would and prints the result as JSON.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "dsp/audio_analysis.h"
#include "platform/thread_priority.h"
#include "qvtool/registry.h"

namespace {

// JSON has no infinity; the meter reports -inf LUFS for silence.
nlohmann::json number_or_null(double value) {
  // The test also turns NaN into null.
  return std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(nullptr);
}

double seconds_of(const qv::model::Duration& d) {
  return d.as_seconds_f64();
}

// Parses the arguments, runs one blocking analysis and prints to stdout only once it has
// succeeded. Bad arguments return 2 and a failed analysis returns 1, with the message on stderr in
// both cases.
int run_analyze(std::span<const std::string_view> args) {
  std::optional<std::string> file;
  double threshold_db = -60.0;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // When --threshold comes last, with no value after it, this test fails and the argument ends
    // at the usage text, since it cannot be a file name either.
    if (args[i] == "--threshold" && i + 1 < args.size()) {
      const auto text = args[++i];
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), threshold_db);
      // The whole text must be a number: "-60dB" parses as far as the d and is refused.
      if (ec != std::errc{} || end != text.data() + text.size()) {
        std::fprintf(stderr, "analyze: bad threshold: %.*s\n", static_cast<int>(text.size()),
                     text.data());
        return 2;
      }
    } else if (!file && !args[i].starts_with("--")) {
      file = std::string(args[i]);
    } else {
      std::fprintf(stderr, "usage: qvtool analyze FILE [--threshold -60]\n");
      return 2;
    }
  }
  if (!file) {
    std::fprintf(stderr, "usage: qvtool analyze FILE [--threshold -60]\n");
    return 2;
  }

  // Lowered before the analysis starts, so that the work itself runs at the reduced priority.
  qv::platform::lower_current_thread_priority();
  const auto result =
      qv::dsp::analyze(*file, qv::dsp::Loudness::measure, qv::dsp::Waveform::build, threshold_db);
  if (!result) {
    std::fprintf(stderr, "analyze: %s\n", qv::dsp::debug_text(result.error()).c_str());
    return 1;
  }
  // Both parts are dereferenced here, so the call above has to ask for the waveform to be built.
  const auto& info = *result->info;
  const auto& waveform = *result->waveform;
  // A null truepeakdb means either that there is no value or that the value is not finite.
  nlohmann::json out = {
      {"loudness", number_or_null(info.loudness)},
      {"truepeakdb", info.truepeakdb ? number_or_null(*info.truepeakdb) : nullptr},
      {"channels", info.channels},
      {"samplerate", info.samplerate},
      {"bitdepth", info.bitdepth},
      {"codec", info.codec},
      {"extension", info.extension},
      {"filesize", info.filesize},
      {"frames", info.frames},
      {"soundstart", seconds_of(info.soundstart)},
      {"soundend", seconds_of(info.soundend)},
      {"waveform",
       {{"frames_per_peak", waveform.frames_per_peak},
        {"sample_rate", waveform.sample_rate_hz},
        {"peaks", waveform.peaks}}},
  };
  // Texts from file names may hold bytes that are not UTF-8.
  std::puts(out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  return 0;
}

}  // namespace

QV_TOOL_COMMAND(analyze, "analyze FILE [--threshold -60]", run_analyze);
