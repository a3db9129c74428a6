// The inputs the benchmarks share: 10-minute stereo files made once by ffmpeg
// from synthetic signals into the cache folder and reused by later runs, so
// scripts/bench.sh can hand the very same files to the peer tools.
//
//   const auto flac = qv::bench::fixture(qv::bench::Fixture::flac_44k);
//   if (flac.empty()) state.SkipWithError("ffmpeg could not make the fixture");
#pragma once

#include <filesystem>

namespace qv::bench {

inline constexpr int kFixtureSeconds = 600;

enum class Fixture {
  wav_44k,        // ten-minutes.wav, 16-bit PCM at 44.1 kHz
  flac_44k,       // ten-minutes.flac
  mp3_44k,        // ten-minutes.mp3, 256 kb/s
  wma_44k,        // ten-minutes.wma, WMA v2 at 128 kb/s
  wav_48k_24bit,  // ten-minutes-48k.wav, 24-bit PCM at 48 kHz
};

// $XDG_CACHE_HOME/quorvelle-bench, else ~/.cache/quorvelle-bench, else the
// temp folder's quorvelle-bench.
std::filesystem::path cache_dir();

// The fixture's path, made first when missing; empty when ffmpeg failed. Two
// pink noises, one per channel, so codecs cannot fold the channels together.
std::filesystem::path fixture(Fixture which);

}  // namespace qv::bench
