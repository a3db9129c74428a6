// qvtool checksum FILE...: the CRC-32 the analysis stores for each file, in
// the project file's form (8 upper-case hex digits), so it can be compared
// with a project or with any crc32 tool.
#include <cstdio>
#include <string>

#include "model/track_timing.h"
#include "qvtool/registry.h"

namespace {

int run_checksum(std::span<const std::string_view> args) {
  if (args.empty()) {
    std::fputs("usage: qvtool checksum FILE...\n", stderr);
    return 2;
  }
  int status = 0;
  for (std::string_view arg : args) {
    const std::string path(arg);
    const auto crc = qv::model::checksum(path);
    if (!crc) {
      std::fprintf(stderr, "checksum: %s: %s\n", path.c_str(), crc.error().message().c_str());
      status = 1;
      continue;
    }
    std::printf("%08X  %s\n", static_cast<unsigned>(*crc), path.c_str());
  }
  return status;
}

}  // namespace

QV_TOOL_COMMAND(checksum, "checksum FILE...", run_checksum);
