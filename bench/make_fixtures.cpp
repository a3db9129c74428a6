// Makes every shared benchmark input that is missing and prints one line per
// fixture, "<name> <path>", for scripts/bench.sh to hand to the peer tools.
#include <cstdio>

#include "fixtures.h"

int main() {
  using qv::bench::Fixture;
  const struct {
    const char* name;
    Fixture which;
  } fixtures[] = {{"wav", Fixture::wav_44k},
                  {"flac", Fixture::flac_44k},
                  {"mp3", Fixture::mp3_44k},
                  {"wma", Fixture::wma_44k},
                  {"wav48", Fixture::wav_48k_24bit}};
  int status = 0;
  for (const auto& f : fixtures) {
    const auto path = qv::bench::fixture(f.which);
    if (path.empty()) {
      std::fprintf(stderr, "could not make the %s fixture (is ffmpeg installed?)\n", f.name);
      status = 1;
      continue;
    }
    std::printf("%s %s\n", f.name, path.c_str());
  }
  return status;
}
