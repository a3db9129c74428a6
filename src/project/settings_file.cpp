/*
 * Loads the settings from disk and writes them back, with the text form left to the settings
 * parser and writer. load() takes the bytes through reading, the UTF-8 check and parsing, and
 * falls back to the defaults when one of them fails. It then notes in keep_aside_before_save_
 * whether a file was there, and the next save() renames such a file before it writes. So load()
 * has to run before the first save() on the same object, or an unreadable file would be replaced
 * without a copy.
 */
#include "project/settings_file.h"

#include <array>
#include <cstdio>
#include <memory>
#include <system_error>

#include "platform/dirs.h"
#include "platform/log.h"
#include "project/utf8.h"
#include "project/write_atomic.h"

namespace qv::project {
namespace {

// An empty file gives an empty text, not nothing; nothing means that opening or reading failed.
std::optional<std::string> read_settings_bytes(const std::filesystem::path& path) {
  // "e": close-on-exec, which a stream's open cannot ask for.
  std::unique_ptr<std::FILE, decltype(&std::fclose)> in(std::fopen(path.c_str(), "rbe"),
                                                        &std::fclose);
  if (!in) return std::nullopt;
  std::string text;
  std::array<char, 16384> buffer{};
  while (const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), in.get())) {
    text.append(buffer.data(), got);
  }
  // fread returns 0 both at the end of the file and on an error; without this test a half-read
  // file would pass as whole.
  if (std::ferror(in.get()) != 0) return std::nullopt;
  return text;
}

// A path whose status cannot be read, for lack of permission for instance, counts as not there.
bool exists_for_metadata(const std::filesystem::path& path) {
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  return !ec && std::filesystem::exists(status);
}

}  // namespace

SettingsFile SettingsFile::in_user_data() {
  return SettingsFile(platform::app_data_dir());
}

SettingsFile::SettingsFile(std::optional<std::filesystem::path> folder)
    : folder_(std::move(folder)) {}

std::optional<std::filesystem::path> SettingsFile::path() const {
  if (!folder_) return std::nullopt;
  std::error_code ec;
  std::filesystem::create_directories(*folder_, ec);
  if (ec) return std::nullopt;
  return *folder_ / kSettingsFileName;
}

Settings SettingsFile::load() {
  auto path = this->path();
  if (path) {
    std::error_code ec;
    const bool present = std::filesystem::exists(*path, ec);
    std::optional<std::string> text = present ? read_settings_bytes(*path) : std::nullopt;
    if (text && is_valid_utf8(*text)) {
      auto parsed = parse_settings_text(*text);
      if (parsed) {
        std::erase_if(parsed->recent_projects,
                      [](const std::filesystem::path& p) { return !exists_for_metadata(p); });
        log::info("settings loaded");
        return std::move(*parsed);
      }
      log::warn("settings file did not read",
                {{"path", path->string()}, {"error", parsed.error().text()}});
    } else if (present) {
      log::warn("settings file did not read",
                {{"path", path->string()}, {"error", text ? "not UTF-8 text" : "cannot read"}});
    }
    keep_aside_before_save_ = present;
  }
  log::info("no settings found");
  return Settings{};
}

void SettingsFile::save(const Settings& settings) {
  auto path = this->path();
  if (!path) {
    log::info("no settings path");
    return;
  }
  // Made before the old file is touched, so settings that cannot be written as text leave it where
  // it is.
  auto text = to_settings_text(settings);
  if (!text) {
    log::info("failed to serialize settings");
    return;
  }
  if (keep_aside_before_save_) {
    std::filesystem::path aside = *path;
    aside += ".bad";
    std::error_code ec;
    std::filesystem::rename(*path, aside, ec);
    // A file that has vanished since the load leaves nothing to keep, so that counts as done.
    if (ec && ec != std::errc::no_such_file_or_directory) {
      log::warn("could not keep the unreadable settings file aside",
                {{"path", path->string()}, {"error", ec.message()}});
    } else {
      if (!ec) log::warn("unreadable settings file kept aside", {{"path", aside.string()}});
      keep_aside_before_save_ = false;
    }
  }
  auto written = write_atomic(*path, *text, FileAccess::owner_only);
  if (written) {
    log::info("settings saved");
  } else {
    log::info("error saving settings: " + written.error().message());
  }
}

}  // namespace qv::project
