// Fetches the offered release archive into a private folder and proves it
// genuine before anything else touches it:
//
//   auto release = download_verified(info, {.public_key = key});
//   if (release) install_archive(release->archive());   // folder goes with `release`
//
// The service's file name must be a plain name; the download goes into a
// fresh 0700 folder from mkdtemp, into a new 0600 file that cannot be a
// link, and stops once it passes the announced size. The folder is removed
// when the result is dropped, and on every failure. Blocking: run it on a
// pool thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/update/http_fetch.h"
#include "app/update/update_info.h"

namespace qv::app::update {

inline constexpr std::uint64_t kMaxUpdateSize = std::uint64_t{2} << 30;  // 2 GiB

// Non-empty, at most 255 bytes, no '/', '\\' or NUL, not "." or "..", no
// leading '.'.
bool is_plain_file_name(std::string_view name);

// A folder removed with everything in it when this goes.
class PrivateFolder {
 public:
  static std::expected<PrivateFolder, std::string> create();
  PrivateFolder(PrivateFolder&& other) noexcept;
  PrivateFolder& operator=(PrivateFolder&&) = delete;
  PrivateFolder(const PrivateFolder&) = delete;
  ~PrivateFolder();
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit PrivateFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

class VerifiedRelease {
 public:
  VerifiedRelease(PrivateFolder folder, std::filesystem::path archive)
      : folder_(std::move(folder)), archive_(std::move(archive)) {}
  const std::filesystem::path& archive() const { return archive_; }

 private:
  PrivateFolder folder_;
  std::filesystem::path archive_;
};

struct DownloadOptions {
  std::string public_key;  // Base64 of the release public key
  // Connect within 10 s; give up when under 1 KiB/s for 60 s.
  HttpLimits limits{.connect = std::chrono::seconds(10),
                    .total = std::nullopt,
                    .min_rate = 1024,
                    .slow_for = std::chrono::seconds(60)};
};

// GET {base}/api/download/linux/{version_display}/{filename}, then the
// digest and the signature. Errors: the file name, the size, the transfer,
// "update checksum mismatch", "no release public key baked into this
// build", "update signature verification failed".
std::expected<VerifiedRelease, std::string> download_verified(const UpdateInfo& info,
                                                              const DownloadOptions& options);

}  // namespace qv::app::update
