/*
 * Turns a fixture id into a cached audio file, calling ffmpeg through the shell when the file is
 * missing. fixture() takes the name, rate and codec options from recipe(), joins the name to
 * cache_dir() and returns at once if that path exists. The file's presence is the only check, so a
 * changed recipe has no effect until its name changes or the cached file is deleted.
 */
#include "fixtures.h"

#include <cstdlib>
#include <string>

namespace qv::bench {
namespace {

struct Recipe {
  const char* name;
  int rate_hz;
  // Pasted unquoted into the shell command, so one string can carry several arguments.
  const char* codec_options;
};

Recipe recipe(Fixture which) {
  switch (which) {
    case Fixture::wav_44k:
      return {"ten-minutes.wav", 44100, "-c:a pcm_s16le"};
    case Fixture::flac_44k:
      return {"ten-minutes.flac", 44100, "-c:a flac"};
    case Fixture::mp3_44k:
      return {"ten-minutes.mp3", 44100, "-c:a libmp3lame -b:a 256k"};
    case Fixture::wma_44k:
      return {"ten-minutes.wma", 44100, "-c:a wmav2 -b:a 128k"};
    case Fixture::wav_48k_24bit:
      return {"ten-minutes-48k.wav", 48000, "-c:a pcm_s24le"};
  }
  return {"", 0, ""};
}

}  // namespace

std::filesystem::path cache_dir() {
  // An empty variable counts as unset; otherwise the result would be a path relative to the
  // working directory.
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && *xdg != '\0') {
    return std::filesystem::path(xdg) / "quorvelle-bench";
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return std::filesystem::path(home) / ".cache" / "quorvelle-bench";
  }
  return std::filesystem::temp_directory_path() / "quorvelle-bench";
}

std::filesystem::path fixture(Fixture which) {
  const Recipe r = recipe(which);
  const auto dir = cache_dir();
  const auto path = dir / r.name;
  if (std::filesystem::exists(path)) return path;
  std::error_code error;
  // The error is not examined here: without the folder ffmpeg cannot write its output, and the
  // empty path is returned below.
  std::filesystem::create_directories(dir, error);
  // Written under another name and renamed, so an interrupted run leaves no
  // truncated fixture behind for the next one to trust.
  const auto partial = dir / (std::string("partial-") + r.name);
  const std::string noise = "anoisesrc=c=pink:a=0.3:r=" + std::to_string(r.rate_hz) +
                            ":d=" + std::to_string(kFixtureSeconds);
  // The partial name keeps its extension at the end because ffmpeg picks the container from it.
  const std::string command = "ffmpeg -nostdin -hide_banner -v error -y -f lavfi -i '" + noise +
                              ":seed=1' -f lavfi -i '" + noise +
                              ":seed=2' -filter_complex amerge=inputs=2 " + r.codec_options + " '" +
                              partial.string() + "'";
  if (std::system(command.c_str()) != 0) return {};
  std::filesystem::rename(partial, path, error);
  if (error) return {};
  return path;
}

}  // namespace qv::bench
