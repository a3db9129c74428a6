/*
 * Finds or creates the log folder and shows it to the user through xdg-open. open_logs_folder gets
 * its path from log_dir, so the folder exists by the time the child process starts, and a detached
 * thread then collects the child's exit status.
 */
#include "app/logs_folder.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include "platform/dirs.h"
#include "platform/log.h"
#include "platform/thread_priority.h"

extern char** environ;

namespace qv::app {

std::optional<std::filesystem::path> log_dir() {
  auto base = platform::app_data_dir();
  if (!base) return std::nullopt;
  auto folder = *base / "logs";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec || !std::filesystem::is_directory(folder, ec)) return std::nullopt;
  return folder;
}

void open_logs_folder() {
  auto folder = log_dir();
  if (!folder) return;
  std::string program = "xdg-open";
  std::string path = folder->string();
  // The argument array takes mutable char pointers and must end in a null pointer, hence the two
  // local strings rather than literals.
  char* argv[] = {program.data(), path.data(), nullptr};
  pid_t pid = 0;
  // posix_spawnp returns the error number itself instead of setting errno, so strerror gets the
  // return value.
  int error = posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ);
  if (error != 0) {
    log::error(std::string("failed to open logs folder: ") + std::strerror(error));
    return;
  }
  // Reaped in the background so it leaves no zombie; nobody waits for it.
  std::thread([pid] {
    platform::start_thread_as("xdg-open-reaper", platform::ThreadRole::background);
    int status = 0;
    waitpid(pid, &status, 0);
  }).detach();
}

}  // namespace qv::app
