// What the page tests that drive headless Chromium need: Debian's browser
// and the playwright-core driver from tests/page. Gives the reason they
// cannot run, or nothing.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace qv::platform::shell::testing {

inline std::optional<std::string> chromium_unavailable() {
  if (!std::filesystem::exists("/usr/bin/chromium")) return "no /usr/bin/chromium";
  if (!std::filesystem::exists(QV_SOURCE_DIR "/tests/page/node_modules/playwright-core")) {
    return "playwright-core is not installed (npm --prefix tests/page ci)";
  }
  return std::nullopt;
}

}  // namespace qv::platform::shell::testing
