/*
 * Works out from one relocated file where others may have gone. The stored path and the chosen one
 * are compared from the end, which yields the leading part that changed and the folder replacing
 * it; candidate_path then applies that change to another stored path. Only the last two functions
 * look at the disk.
 */
#include "project/missing_files.h"

#include <algorithm>
#include <system_error>

#include "project/utf8.h"

namespace qv::project {

namespace {

// Folds ASCII letters only, whatever the locale; other bytes must match exactly.
char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_plain_name(std::string_view component) {
  return !component.empty() && component != "." && component != "..";
}

}  // namespace

// Splits at both kinds of slash and drops empty pieces, so "a\b//c.wav" gives a, b, c.wav.
std::vector<std::string> split_path_components(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::vector<std::string> chosen_path_components(const std::filesystem::path& path) {
  std::vector<std::string> parts;
  for (const auto& part : path.relative_path()) {
    const std::string& text = part.native();
    if (is_plain_name(text)) parts.push_back(to_utf8_lossy(text));
  }
  return parts;
}

bool same_component(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

Relocation relocation(const std::vector<std::string>& stored, const std::filesystem::path& chosen) {
  const std::vector<std::string> picked = chosen_path_components(chosen);
  // Stored a/b/c.wav and chosen /x/b/c.wav agree on two components, leaving prefix length 1 and
  // base /x. The stored path a/d.wav then maps to /x/d.wav.
  std::size_t agree = 0;
  while (agree < stored.size() && agree < picked.size() &&
         same_component(stored[stored.size() - 1 - agree], picked[picked.size() - 1 - agree])) {
    ++agree;
  }
  std::filesystem::path base = chosen;
  // A trailing separator would make the first parent_path() a no-op.
  if (!base.has_filename()) base = base.parent_path();
  for (std::size_t i = 0; i < agree; ++i) base = base.parent_path();
  return {.prefix_length = stored.size() - agree, .base = std::move(base)};
}

std::optional<std::filesystem::path> candidate_path(const Relocation& move,
                                                    const std::vector<std::string>& located,
                                                    const std::vector<std::string>& other) {
  const std::size_t p = move.prefix_length;
  // The change applies only to paths that share the replaced prefix with the located file.
  if (other.size() < p || located.size() < p) return std::nullopt;
  for (std::size_t i = 0; i < p; ++i) {
    if (!same_component(other[i], located[i])) return std::nullopt;
  }
  std::filesystem::path candidate = move.base;
  for (std::size_t i = p; i < other.size(); ++i) {
    // A ".." here could lead back out of the base folder, so such a path gets no candidate.
    if (!is_plain_name(other[i])) return std::nullopt;
    candidate /= other[i];
  }
  return candidate;
}

std::set<std::string> missing_paths(const std::set<std::string>& paths) {
  std::set<std::string> missing;
  for (const std::string& text : paths) {
    if (!is_regular_file(text)) missing.insert(text);
  }
  return missing;
}

bool is_regular_file(const std::filesystem::path& path) {
  // The error_code form returns false instead of throwing, so a file that cannot be queried counts
  // as missing.
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

}  // namespace qv::project
