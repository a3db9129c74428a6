// Untrusted bytes through both file readers: the project XML reader and the
// settings text reader. Neither may crash, hang or read out of bounds; a
// document that reads must also write and read back to the same project.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "project/project_file.h"
#include "project/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto project = qv::project::project_from_xml(text)) {
    const std::string written = qv::project::project_to_xml(*project);
    auto again = qv::project::project_from_xml(written);
    if (!again || qv::project::project_to_xml(*again) != written) std::abort();
  }
  if (auto settings = qv::project::parse_settings_text(text)) {
    if (auto written = qv::project::to_settings_text(*settings)) {
      if (!qv::project::parse_settings_text(*written)) std::abort();
    }
  }
  return 0;
}
