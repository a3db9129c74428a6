/*
 * Keeps files handed to the program until one is asked for, and turns file URIs into local paths.
 * queue_opened_file appends to a list and take_startup_file pops its newest entry, both under one
 * mutex, with the command-line argument as fallback. path_from_file_uri uses none of that state:
 * it strips the scheme and host, then decodes the rest byte by byte.
 */
#include "app/launch_files.h"

#include <mutex>
#include <string>
#include <system_error>

namespace qv::app {
namespace {

std::mutex g_pending_mutex;
std::vector<std::filesystem::path> g_pending;  // guarded by g_pending_mutex

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::atomic<bool>& ui_ready() {
  static std::atomic<bool> ready{false};
  return ready;
}

void queue_opened_file(std::filesystem::path path) {
  std::lock_guard lock(g_pending_mutex);
  g_pending.push_back(std::move(path));
}

std::optional<std::filesystem::path> take_startup_file(
    const std::optional<std::filesystem::path>& argument) {
  {
    // The lock ends with this block, so the file system is asked below without holding up
    // queue_opened_file. A queued path is returned unchecked; the existence test is for the
    // argument alone.
    std::lock_guard lock(g_pending_mutex);
    if (!g_pending.empty()) {
      auto last = std::move(g_pending.back());
      g_pending.pop_back();
      return last;
    }
  }
  if (!argument) return std::nullopt;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(*argument, ec)) return std::nullopt;
  return argument;
}

std::optional<std::filesystem::path> path_from_file_uri(std::string_view uri) {
  constexpr std::string_view kScheme = "file:";
  if (uri.size() < kScheme.size() || !equals_ascii_nocase(uri.substr(0, kScheme.size()), kScheme))
    return std::nullopt;
  std::string_view rest = uri.substr(kScheme.size());
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string_view host = rest.substr(0, slash);
    if (!host.empty() && !equals_ascii_nocase(host, "localhost")) return std::nullopt;
    rest.remove_prefix(slash);
  }
  // What remains must be an absolute path without a fragment.
  if (!rest.starts_with('/')) return std::nullopt;
  if (rest.find('#') != std::string_view::npos) return std::nullopt;
  std::string path;
  path.reserve(rest.size());
  for (std::size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if (c == '%') {
      // Both digits must lie inside the text: in "/a%2" the sign is at index 2, and 2 + 2 reaches
      // the size 4, so it is refused. "%20" gives 2 * 16 + 0 = 32, a space.
      if (i + 2 >= rest.size()) return std::nullopt;
      int hi = hex_value(rest[i + 1]);
      int lo = hex_value(rest[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      char decoded = static_cast<char>(hi * 16 + lo);
      // A NUL would cut the path short where the system reads it; a decoded
      // slash would join names the URI kept apart.
      if (decoded == '\0' || decoded == '/') return std::nullopt;
      path += decoded;
      i += 2;
    } else {
      path += c;
    }
  }
  return std::filesystem::path(path);
}

}  // namespace qv::app
