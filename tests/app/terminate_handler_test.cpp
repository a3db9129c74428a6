/*
 * Checks what a process leaves behind when an exception goes uncaught. Such a process dies, so the
 * test starts its own binary again through a shell, with a filter that picks the disabled child
 * test and an environment variable that names the log folder. The child logs and aborts; the
 * parent then reads the log file and the captured stderr.
 */
#include "app/terminate_handler.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/log.h"

namespace qv::app {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs as a child of the test below (disabled, so a normal run leaves it
// out): a worker thread throws and nobody catches it.
TEST(TerminateChild, DISABLED_ThreadThrows) {
  const char* folder = std::getenv("QV_TERMINATE_CHILD");
  if (folder == nullptr) GTEST_SKIP() << "runs only as a child of another test";
  ASSERT_TRUE(log::install_app_log({.folder = folder}));
  install_terminate_handler();
  // The exception leaves the thread's function, so std::terminate runs on that thread and ends the
  // process while join is still waiting.
  std::thread([] { throw std::runtime_error("cue list broke"); }).join();
}

TEST(TerminateHandler, LogsTheExceptionToTheFileThenChainsToTheStandardText) {
  auto folder = fs::path(::testing::TempDir()) / ("qv-terminate-" + std::to_string(getpid()));
  fs::remove_all(folder);
  auto err = fs::path(::testing::TempDir()) / ("qv-terminate-err-" + std::to_string(getpid()));
  // The link is resolved here because inside the shell command /proc/self/exe would name another
  // program.
  std::string self = fs::read_symlink("/proc/self/exe");
  std::string command = "env ASAN_OPTIONS=detect_leaks=0 QV_TERMINATE_CHILD='" + folder.string() +
                        "' '" + self +
                        "' --gtest_also_run_disabled_tests "
                        "--gtest_filter=TerminateChild.DISABLED_ThreadThrows >/dev/null 2>'" +
                        err.string() + "'";
  int status = std::system(command.c_str());
  // Depending on the shell, an abort arrives as a signal or as an exit status such as 128 + 6 =
  // 134. Both pass; only a clean exit with 0 fails.
  EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child should have aborted";

  std::string file = read_file(folder / log::log_file_name(std::chrono::system_clock::now()));
  EXPECT_NE(file.find("ERROR Quorvelle: uncaught exception; terminating error=cue list broke\n"),
            std::string::npos)
      << file;
  std::string stderr_text = read_file(err);
  auto logged = stderr_text.find("ERROR Quorvelle: uncaught exception");
  auto standard =
      stderr_text.find("terminate called after throwing an instance of 'std::runtime_error'");
  ASSERT_NE(logged, std::string::npos) << stderr_text;
  ASSERT_NE(standard, std::string::npos) << stderr_text;
  // The log line must come first: the handler writes it and then hands over to the one that prints
  // the standard text.
  EXPECT_LT(logged, standard);
  EXPECT_NE(stderr_text.find("what():  cue list broke"), std::string::npos);
}

}  // namespace
}  // namespace qv::app
