/*
 * Downloads a release archive and returns it once size, checksum and signature have passed. The
 * name and announced size are checked before disk or network is touched. From then on a local
 * PrivateFolder owns the download, so an early return deletes whatever was written, and success
 * moves that ownership into the result.
 */
#include "app/update/release_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>

#include "app/update/release_crypto.h"
#include "app/update/server_url.h"

namespace qv::app::update {

namespace fs = std::filesystem;

bool is_plain_file_name(std::string_view name) {
  // The explicit length 3 keeps the NUL in the searched set; built from the bare literal, the view
  // would end before it. Refusing a leading dot also covers "." and "..".
  return !name.empty() && name.size() <= 255 &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos &&
         !name.starts_with('.');
}

std::expected<PrivateFolder, std::string> PrivateFolder::create() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  // mkdtemp overwrites the six X's in place, so this must be a writable string, and afterwards it
  // holds the real path.
  std::string pattern = (base / "quorvelle-update-XXXXXX").string();
  // mkdtemp makes it 0700.
  if (::mkdtemp(pattern.data()) == nullptr) {
    return std::unexpected("cannot make a folder for the update: " +
                           std::string(std::strerror(errno)));
  }
  return PrivateFolder(fs::path(pattern));
}

PrivateFolder::PrivateFolder(PrivateFolder&& other) noexcept : path_(std::move(other.path_)) {
  // An empty path marks an object that owns nothing. Without this, the moved-from object's
  // destructor could delete the folder its successor now uses.
  other.path_.clear();
}

PrivateFolder::~PrivateFolder() {
  if (path_.empty()) return;
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(path_, ec);
}

std::expected<VerifiedRelease, std::string> download_verified(const UpdateInfo& info,
                                                              const DownloadOptions& options) {
  if (!is_plain_file_name(info.filename)) {
    return std::unexpected(std::string("update file name is not a plain file name"));
  }
  if (info.size > kMaxUpdateSize) return std::unexpected(std::string("update larger than 2 GiB"));
  auto folder = PrivateFolder::create();
  if (!folder) return std::unexpected(folder.error());
  const fs::path archive = folder->path() / info.filename;
  const int fd =
      ::open(archive.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  HttpLimits limits = options.limits;
  // Replaces any cap the caller set; the check above already holds it to 2 GiB.
  limits.max_body = info.size;
  limits.too_large = "update larger than announced";
  const std::string url = server_url() + "/api/download/" + std::string(kPlatform) + "/" +
                          encode_path_segment(info.version_display) + "/" +
                          encode_path_segment(info.filename);
  auto fetched = http_get_to_file(url, fd, limits);
  // Closed before the transfer's result is examined, so both outcomes release the descriptor.
  // close() can also report a late write error, which is why its result counts.
  const int closed = ::close(fd);
  if (!fetched) return std::unexpected(fetched.error());
  if (closed != 0) return std::unexpected(std::string(std::strerror(errno)));

  auto digest = sha256_file(archive);
  if (!digest) return std::unexpected(digest.error());
  if (hex(*digest) != info.sha256) return std::unexpected(std::string("update checksum mismatch"));
  auto key = verifying_key_from_b64(options.public_key);
  if (!key) return std::unexpected(std::string("no release public key baked into this build"));
  if (!verify_digest(*key, info.signature, *digest)) {
    return std::unexpected(std::string("update signature verification failed"));
  }
  // Moving the folder object leaves the directory where it is on disk, so `archive` still names
  // the file.
  return VerifiedRelease(std::move(*folder), archive);
}

}  // namespace qv::app::update
