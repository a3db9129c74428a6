#include "project/write_atomic.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qv::project {
namespace {

std::error_code last_error() {
  return {errno, std::system_category()};
}

// Closes on every path out; close errors are reported by finish().
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  std::error_code finish() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? std::error_code{} : last_error();
  }

 private:
  int fd_;
};

std::error_code write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::error_code sync_folder(const std::filesystem::path& folder) {
  Fd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return last_error();
  // Some file systems cannot sync a folder; they report EINVAL and have
  // nothing to flush.
  if (::fsync(dir.get()) != 0 && errno != EINVAL) return last_error();
  return dir.finish();
}

}  // namespace

std::filesystem::path temp_path_for(const std::filesystem::path& target) {
  std::string name = target.filename().string();
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) {
    name += ".tmp";
  } else if (name.compare(dot + 1, std::string::npos, "tmp") == 0) {
    name += ".tmp";
  } else {
    name.replace(dot + 1, std::string::npos, "tmp");
  }
  return target.parent_path() / name;
}

std::expected<void, std::error_code> write_atomic(const std::filesystem::path& target,
                                                  std::string_view bytes, FileAccess access) {
  const std::filesystem::path temp = temp_path_for(target);
  if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return std::unexpected(last_error());

  const mode_t mode = access == FileAccess::owner_only ? 0600 : 0666;
  Fd file(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!file.valid()) return std::unexpected(last_error());
  if (auto ec = write_all(file.get(), bytes)) return std::unexpected(ec);
  if (::fsync(file.get()) != 0) return std::unexpected(last_error());
  if (auto ec = file.finish()) return std::unexpected(ec);

  if (::rename(temp.c_str(), target.c_str()) != 0) return std::unexpected(last_error());
  if (auto ec = sync_folder(target.parent_path())) return std::unexpected(ec);
  return {};
}

}  // namespace qv::project
