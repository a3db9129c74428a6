#include "platform/dirs.h"

#include <cstdlib>
#include <string_view>

namespace qv::platform {
namespace {

std::optional<std::filesystem::path> absolute_from_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::filesystem::path path(value);
  // The XDG rules ignore relative values: they would depend on the working folder.
  if (path.empty() || !path.is_absolute()) return std::nullopt;
  return path;
}

}  // namespace

std::optional<std::filesystem::path> user_data_home() {
  if (auto xdg = absolute_from_env("XDG_DATA_HOME")) return xdg;
  if (auto home = absolute_from_env("HOME")) return *home / ".local" / "share";
  return std::nullopt;
}

std::optional<std::filesystem::path> app_data_dir() {
  auto base = user_data_home();
  if (!base) return std::nullopt;
  return *base / "quorvelle";
}

}  // namespace qv::platform
