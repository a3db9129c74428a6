#include "project/write_atomic.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "platform/log.h"

namespace qv::project {
namespace {

// The same limit the kernel puts on symlinks followed in one lookup.
constexpr int kMaxLinkHops = 40;
// Names are random, so a clash means someone else is using the folder the
// same way at the same moment; a few tries are plenty.
constexpr int kTempNameTries = 16;
// A temporary file is ".<target's name>.qvsave-" and this many hex digits.
constexpr std::string_view kTempMark = ".qvsave-";
constexpr std::size_t kTempSuffixDigits = 24;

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

// Removes the temporary file unless the rename has taken it.
class TempFile {
 public:
  explicit TempFile(std::filesystem::path path) : path_(std::move(path)) {}
  ~TempFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::filesystem::path& path() const { return path_; }
  void renamed() { path_.clear(); }

 private:
  std::filesystem::path path_;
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

// The file a save must replace: `target` itself, or the file its chain of
// symlinks ends at (which need not exist yet).
std::expected<std::filesystem::path, std::error_code> follow_links(std::filesystem::path path) {
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    std::error_code ec;
    std::filesystem::path next = std::filesystem::read_symlink(path, ec);
    if (ec) return std::unexpected(ec);
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
}

std::string random_suffix() {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::random_device device;
  std::string out;
  while (out.size() < kTempSuffixDigits) {
    std::uint32_t bits = device();
    for (int nibble = 0; nibble < 8; ++nibble, bits >>= 4) out += kDigits[bits & 0xF];
  }
  return out;
}

std::string temp_name_start(const std::filesystem::path& file_path) {
  return "." + file_path.filename().string() + std::string(kTempMark);
}

// Whether `name` is exactly what a save whose temporary names begin with
// `start` names its temporary file.
bool is_temp_name(std::string_view name, std::string_view start) {
  if (!name.starts_with(start) || name.size() != start.size() + kTempSuffixDigits) return false;
  return name.substr(start.size()).find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Locks a temporary file just made, for as long as its save lives, so that
// a cleaner never takes it for a killed save's leftover. False: a cleaner
// locked it first, between the create and here, and removed it. Where the
// file system has no locks the save goes on, and no cleaner there can lock
// a leftover to remove it either.
bool lock_new_temp(int fd) {
  (void)::flock(fd, LOCK_EX);
  struct stat created {};
  return ::fstat(fd, &created) == 0 && created.st_nlink > 0;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes `name` in `folder` when it is a leftover: a regular file of this
// user's, not a link, that no save holds locked (a save holds its temporary
// file locked from its creation to its rename; a killed one holds nothing).
bool remove_if_left_over(int folder, const char* name) {
  struct stat seen {};
  if (::fstatat(folder, name, &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(seen.st_mode) ||
      seen.st_uid != ::geteuid()) {
    return false;
  }
  Fd file(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat opened {};
  if (!file.valid() || ::fstat(file.get(), &opened) != 0 || !same_file(seen, opened)) return false;
  if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) return false;  // a save is writing it
  // Still the file that was checked, and now no save can take it.
  struct stat now {};
  if (::fstatat(folder, name, &now, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(opened, now)) {
    return false;
  }
  return ::unlinkat(folder, name, 0) == 0;
}

// Removes the leftovers of killed saves of `file_path` (links resolved).
void remove_leftovers_beside(const std::filesystem::path& file_path) {
  const std::filesystem::path folder =
      file_path.has_parent_path() ? file_path.parent_path() : std::filesystem::path(".");
  const std::string start = temp_name_start(file_path);
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(folder, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!is_temp_name(name, start) || !remove_if_left_over(dir.get(), name.c_str())) continue;
    log::info("removed the leftover of an interrupted save", {{"path", (folder / name).string()}});
  }
}

}  // namespace

std::expected<void, std::error_code> write_atomic(const std::filesystem::path& target,
                                                  std::string_view bytes, FileAccess access) {
  auto resolved = follow_links(target);
  if (!resolved) return std::unexpected(resolved.error());
  const std::filesystem::path& file_path = *resolved;
  const std::filesystem::path folder = file_path.parent_path();

  struct stat old_info {};
  const bool replacing = ::stat(file_path.c_str(), &old_info) == 0 && S_ISREG(old_info.st_mode);

  // Created with the mask applied, as a new file would be; a replaced file's
  // mode and owner are copied below.
  const mode_t create_mode = access == FileAccess::owner_only ? 0600 : 0666;
  std::optional<TempFile> temp;
  int fd = -1;
  for (int attempt = 0; attempt < kTempNameTries && fd < 0; ++attempt) {
    std::filesystem::path name = folder / (temp_name_start(file_path) + random_suffix());
    fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, create_mode);
    if (fd < 0) {
      if (errno != EEXIST) return std::unexpected(last_error());
      continue;
    }
    if (!lock_new_temp(fd)) {
      ::close(fd);
      fd = -1;
      continue;
    }
    temp.emplace(std::move(name));
  }
  if (fd < 0) return std::unexpected(std::make_error_code(std::errc::file_exists));
  Fd file(fd);
  // A second descriptor of the same open file keeps the lock after `file`
  // is closed, until the rename is done.
  Fd lock(::fcntl(file.get(), F_DUPFD_CLOEXEC, 0));
  if (!lock.valid()) return std::unexpected(last_error());

  if (replacing) {
    // Best effort: only a privileged process can give a file to someone else.
    if (old_info.st_uid != ::geteuid() || old_info.st_gid != ::getegid()) {
      (void)::fchown(file.get(), old_info.st_uid, old_info.st_gid);
    }
    const mode_t mode = access == FileAccess::owner_only ? 0600 : (old_info.st_mode & 07777);
    if (::fchmod(file.get(), mode) != 0) return std::unexpected(last_error());
  }
  if (auto ec = write_all(file.get(), bytes)) return std::unexpected(ec);
  if (::fsync(file.get()) != 0) return std::unexpected(last_error());
  if (auto ec = file.finish()) return std::unexpected(ec);

  if (::rename(temp->path().c_str(), file_path.c_str()) != 0) return std::unexpected(last_error());
  temp->renamed();
  remove_leftovers_beside(file_path);
  if (auto ec = sync_folder(folder)) {
    log::warn("saved file may not survive a power cut: its folder was not flushed",
              {{"path", file_path.string()}, {"error", ec.message()}});
  }
  return {};
}

void remove_save_leftovers(const std::filesystem::path& target) {
  if (auto resolved = follow_links(target)) remove_leftovers_beside(*resolved);
}

}  // namespace qv::project
