// qvtool play FILE [--host Virtual|PulseAudio] [--device ID] [--start S]
//                  [--fade-in S] [--volume V] [--wav out.wav]
// Plays one file through the engine as a show would: analysis for its
// length, an output multiplex on the device, track preparation, the feeder
// and the render routine. On the Virtual host it plays in real time into a
// device that can capture to a 32-bit float WAV.
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "dsp/audio_analysis.h"
#include "model/duration.h"
#include "output/audio_multiplex.h"
#include "output/output_errors.h"
#include "output/track_preparation.h"
#include "platform/audio/audio_host.h"
#include "platform/audio/virtual_host.h"
#include "qvtool/registry.h"
#include "runtime/asio.h"

namespace {

namespace audio = qv::platform::audio;
namespace asio = qv::runtime::asio;
using namespace std::chrono_literals;

constexpr const char* kUsage =
    "play FILE [--host Virtual|PulseAudio] [--device ID] [--start S] [--fade-in S] [--volume V] "
    "[--wav out.wav]";

// The Virtual host's playback device, made here since that host has none of
// its own.
constexpr const char* kVirtualUid = "play";
constexpr std::uint32_t kBufferFrames = 512;
constexpr std::uint32_t kPreferredRateHz = 48000;
// Lead between placing the track and its first frame, so the preparation's
// hand-over never lands in a block already rendered.
constexpr double kLeadSeconds = 0.1;

std::optional<double> number(std::string_view text) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(value) || value < 0)
    return std::nullopt;
  return value;
}

int play_usage() {
  std::fprintf(stderr, "usage: qvtool %s\n", kUsage);
  return 2;
}

int run_play(std::span<const std::string_view> args) {
  std::optional<std::string> file;
  std::string host = "Virtual";
  std::optional<std::string> device;
  std::optional<std::string> wav;
  double start_s = 0, fade_in_s = 0, volume = 1.0;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    const bool has_value = i + 1 < args.size();
    if ((a == "--start" || a == "--fade-in" || a == "--volume") && has_value) {
      const auto value = number(args[++i]);
      if (!value) {
        std::fprintf(stderr, "play: bad number for %.*s\n", static_cast<int>(a.size()), a.data());
        return 2;
      }
      (a == "--start" ? start_s : a == "--fade-in" ? fade_in_s : volume) = *value;
    } else if (a == "--host" && has_value) {
      host = std::string(args[++i]);
    } else if (a == "--device" && has_value) {
      device = std::string(args[++i]);
    } else if (a == "--wav" && has_value) {
      wav = std::string(args[++i]);
    } else if (!file && !a.starts_with("--")) {
      file = std::string(a);
    } else {
      return play_usage();
    }
  }
  if (!file) return play_usage();
  if (wav && host != "Virtual") {
    std::fprintf(stderr, "play: --wav needs the Virtual host\n");
    return 2;
  }

  auto analysed = qv::dsp::analyze(*file, qv::dsp::Loudness::measure, qv::dsp::Waveform::skip, -60);
  if (!analysed || !analysed->info) {
    std::fprintf(stderr, "play: cannot analyse %s: %s\n", file->c_str(),
                 analysed ? "no loudness" : qv::dsp::debug_text(analysed.error()).c_str());
    return 1;
  }

  audio::Hosts hosts({});
  if (host == "Virtual") {
    hosts.virtual_host().add_device(
        {.uid = kVirtualUid,
         .name = "qvtool play",
         .configs = {{2, 44100, 96000, audio::SampleType::f32, 64, 8192}},
         .pacing = audio::Pacing::real_time,
         .capture = wav ? audio::Capture::memory : audio::Capture::none,
         .wav_path = wav ? std::optional<std::filesystem::path>(*wav) : std::nullopt});
    if (!device) device = std::string("virtual:") + kVirtualUid;
  }
  if (!device) {
    auto found = hosts.find(host);
    auto fallback = found ? found->default_output_device() : nullptr;
    auto id = fallback ? fallback->id() : std::unexpected(audio::AudioError::device_not_found);
    if (!id) {
      std::fprintf(stderr, "play: no default output device on host %s\n", host.c_str());
      return 1;
    }
    device = id->text();
  }

  auto mux =
      qv::output::AudioMultiplex::open(hosts, host, *device, kBufferFrames, kPreferredRateHz);
  if (!mux) {
    std::fprintf(stderr, "play: %s\n", std::string(qv::output::user_text(mux.error())).c_str());
    return 1;
  }
  const std::uint32_t rate_hz = (*mux)->sample_rate_hz();

  qv::output::TrackRequest request;
  request.track_id = "qvtool-play";
  request.audio.path = *file;
  request.audio.volume = volume;
  request.audio.start =
      qv::model::Duration::from_seconds_f64(start_s).value_or(qv::model::Duration{});
  request.audio.fadein =
      qv::model::Duration::from_seconds_f64(fade_in_s).value_or(qv::model::Duration{});
  request.audio.sourceinfo = analysed->info;
  request.output.id = "qvtool";
  request.decode_ahead = qv::model::Duration::from_seconds(3);

  qv::runtime::BlockingPool pool{1, "prepare"};
  asio::io_context io;
  std::optional<std::expected<qv::output::PreparedTrack, qv::output::PreparationError>> prepared;
  asio::co_spawn(io, qv::output::create_pending_track(pool, std::move(request), rate_hz),
                 [&](std::exception_ptr, auto result) { prepared.emplace(std::move(result)); });
  io.run();
  if (!prepared || !*prepared) return 1;  // the reason is logged

  auto entry = (**prepared).core->entry;
  entry->start_frame += (*mux)->frame_clock() + static_cast<std::uint64_t>(kLeadSeconds * rate_hz);
  qv::output::send_state(**mux, std::move(**prepared));

  const auto frames_left =
      entry->end() > entry->position.load() ? entry->end() - entry->position.load() : 0;
  const auto limit = std::chrono::steady_clock::now() +
                     std::chrono::duration<double>(static_cast<double>(frames_left) / rate_hz) +
                     10s;
  // A device that went away (a sink removed, the server gone) renders
  // nothing more: waiting on would only blame the track for it.
  while (!entry->finished.load() && !(*mux)->dead() && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(10ms);
  const bool finished = entry->finished.load();
  const bool lost = !finished && (*mux)->dead();
  // The device still holds what was rendered last; dropping the stream now
  // would cut the end off.
  if (finished)
    std::this_thread::sleep_for(std::chrono::nanoseconds((*mux)->output_latency_ns()) + 100ms);
  const auto errors = qv::output::output_errors(*device);
  std::printf("played %llu frames at %u Hz on %s; disk underruns %u\n",
              static_cast<unsigned long long>(entry->position.load()), rate_hz, device->c_str(),
              errors.disk);
  mux->reset();  // the Virtual device writes its WAV as the stream goes
  if (lost) {
    std::fprintf(stderr, "play: the output device %s was lost while the track played\n",
                 device->c_str());
    return 1;
  }
  if (!finished) {
    std::fprintf(stderr, "play: the track did not finish in time\n");
    return 1;
  }
  return 0;
}

}  // namespace

QV_TOOL_COMMAND(play, kUsage, run_play);
