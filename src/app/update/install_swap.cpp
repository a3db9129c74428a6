/*
 * Replaces the install tree with an unpacked release and restarts into it. install_release clears
 * leftovers, unpacks beside the tree and checks the result, so a bad archive is rejected before
 * the running install is touched; swap_trees then does the exchange with two renames. relaunch is
 * a separate step that stops the log and replaces the process image, coming back only on failure.
 */
#include "app/update/install_swap.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

#include "app/update/install_paths.h"
#include "app/update/safe_unpack.h"
#include "platform/log.h"

namespace qv::app::update {

namespace fs = std::filesystem;

namespace {

// Errors are dropped because a leftover folder must not turn a finished or already failed update
// into a different result.
void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

bool is_executable_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

// Where close_range cannot set the flag (kernels before 5.11), each open
// descriptor gets it on its own.
void mark_close_on_exec_above_stderr() {
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return;
  const int own = ::dirfd(dir);
  while (const dirent* e = ::readdir(dir)) {
    // The entries "." and ".." convert to 0 and fall out with the standard streams. The descriptor
    // that reads this listing is skipped, as it is closed right after the loop.
    const int fd = std::atoi(e->d_name);
    if (fd > 2 && fd != own) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  ::closedir(dir);
}

}  // namespace

int rename_path(const fs::path& from, const fs::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

std::expected<void, std::string> swap_trees(const fs::path& tree, const RenameFn& rename) {
  const fs::path old = backup_tree(tree);
  const fs::path staged = staging_tree(tree);
  // Between this rename and the next the install path does not exist, so nothing slow belongs
  // between them.
  if (int e = rename(tree, old); e != 0) {
    return std::unexpected("swap out old install: " + std::string(std::strerror(e)));
  }
  if (int e = rename(staged, tree); e != 0) {
    std::string error = "swap in new install: " + std::string(std::strerror(e));
    // Without this the install path would hold no program at all.
    if (int back = rename(old, tree); back != 0) {
      return std::unexpected(error + "; putting the old install back: " +
                             std::string(std::strerror(back)) + " (it is at " + old.string() + ")");
    }
    remove_quietly(staged);
    return std::unexpected(error);
  }
  // The new tree is already in place, so a failed removal is no error; the next install_release
  // tries again.
  remove_quietly(old);
  return {};
}

std::expected<void, std::string> install_release(const fs::path& archive, const fs::path& tree,
                                                 const RenameFn& rename) {
  const fs::path staged = staging_tree(tree);
  remove_quietly(staged);
  // rename cannot replace a folder that has contents, so a leftover backup would make the first
  // rename of the swap fail.
  remove_quietly(backup_tree(tree));
  if (auto unpacked = unpack_release(archive, staged); !unpacked) return unpacked;
  if (!is_executable_file(staged / "bin" / "quorvelle")) {
    remove_quietly(staged);
    return std::unexpected(std::string("no program found in the update archive"));
  }
  return swap_trees(tree, rename);
}

std::string relaunch(const fs::path& program, const std::function<void()>& restart_log) {
  log::info("restarting into the update", {{"program", program.string()}});
  log::flush_and_stop(std::chrono::seconds(1));
  // execv discards this process's memory, including stdio output not yet written.
  std::fflush(nullptr);
  // Sockets, the bus connection and files end with this program, so the new
  // one finds its single-instance name and its ports free.
  mark_close_on_exec_above_stderr();
  std::string path = program.string();
  std::vector<char*> argv{path.data(), nullptr};
  ::execv(path.c_str(), argv.data());
  // Reached only when execv failed. The text is taken at once, because restart_log may change
  // errno; the log was stopped above and needs restarting for the process to carry on.
  const std::string error = std::strerror(errno);
  if (restart_log) restart_log();
  return error;
}

}  // namespace qv::app::update
