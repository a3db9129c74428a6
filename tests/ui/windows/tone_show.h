// A tone played through the real show session onto a Virtual device paced in
// real time, for the window tests that look at what the device renders.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "dsp/audio_fixtures.h"
#include "model/cue.h"
#include "platform/audio/virtual_host.h"

namespace qv::ui::windows::window_tests {

constexpr std::uint32_t kToneRateHz = 48000;

// A stereo 1 kHz sine of `amplitude` (linear), 32-bit float at 48 kHz,
// made by ffmpeg; false when it could not be made.
inline bool make_tone(const std::filesystem::path& file, double amplitude, double seconds) {
  const std::string wave = std::to_string(amplitude) + "*sin(2*PI*1000*t)";
  return dsp::testing::make_audio(
      file, "aevalsrc='" + wave + "|" + wave + "':s=48000:d=" + std::to_string(seconds),
      "-c:a pcm_f32le");
}

// The cue "cue" ("Tone") whose one audio track "tone" plays that file, of
// `frames`, on output `output_id` at `volume`.
inline model::Cue tone_cue(const std::filesystem::path& file, std::string output_id,
                           std::uint64_t frames, double volume = 1.0) {
  model::AudioTrack audio;
  audio.path = file.string();
  audio.output = std::move(output_id);
  audio.volume = volume;
  audio.sourceinfo = model::AudioSourceInfo{};
  audio.sourceinfo->channels = 2;
  audio.sourceinfo->samplerate = kToneRateHz;
  audio.sourceinfo->frames = frames;
  audio.sourceinfo->codec = "pcm_f32le";
  model::Cue cue;
  cue.id = "cue";
  cue.name = "Tone";
  cue.tracks.push_back(model::Track{});
  cue.tracks[0].id = "tone";
  cue.tracks[0].kind = audio;
  return cue;
}

// A Virtual output device of `channels` 32-bit float channels at 48 kHz,
// rendering in real time.
inline platform::audio::VirtualDeviceSpec real_time_device(
    std::string uid, std::string name, std::uint16_t channels,
    platform::audio::Capture capture = platform::audio::Capture::none) {
  return {.uid = std::move(uid),
          .name = std::move(name),
          .configs = {{channels, 48000, 48000, platform::audio::SampleType::f32, 64, 8192}},
          .pacing = platform::audio::Pacing::real_time,
          .capture = capture};
}

}  // namespace qv::ui::windows::window_tests
