// The stand-in release service of the update tests: release_server.py on an
// ephemeral 127.0.0.1 port, answering from routes the test writes.
//
//   ReleaseServer server;                  // QV_REQUIRE_REAL(server.ready(), ...)
//   server.route("/api/update/latest?platform=linux", 200, R"({...})");
//   ScopedEnv base("QUORVELLE_SERVER_URL", server.base());
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace qv::test {

// Starting an object forks the Python server and waits until it prints its port. Later route calls
// only rewrite routes.json under root_, the file through which test and server share state. The
// destructor stops the process before it deletes that folder.
class ReleaseServer {
 public:
  ReleaseServer() {
    root_ = std::filesystem::path(::testing::TempDir()) /
            ("qv-release-" + std::to_string(getpid()) + "-" + std::to_string(++count()));
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    // An empty routes.json is in place before the fork, so the server starts with a file to read.
    write_routes();
    int out[2];
    if (pipe(out) != 0) return;
    const std::string script = QV_SOURCE_DIR "/tests/app/release_server.py";
    pid_ = fork();
    if (pid_ == 0) {
      // The server ends with the test, however the test ends.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      execlp("python3", "python3", script.c_str(), root_.c_str(), static_cast<char*>(nullptr));
      // Reached only when execlp fails. _exit skips the exit handlers and buffered output copied
      // from the test process.
      _exit(127);
    }
    // While the parent kept this write end open, a child that died without printing would leave
    // the read below waiting forever. Closed, the read ends, line stays empty, port_ stays 0 and
    // ready() is false.
    close(out[1]);
    std::string line;
    char c = 0;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    if (!line.empty()) port_ = std::atoi(line.c_str());
  }
  ~ReleaseServer() {
    // pid_ is -1 when pipe or fork failed, and kill(-1) would signal every process this user may
    // signal.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove_all(root_);
  }
  ReleaseServer(const ReleaseServer&) = delete;
  ReleaseServer& operator=(const ReleaseServer&) = delete;

  bool ready() const { return port_ > 0; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  const std::filesystem::path& root() const { return root_; }

  void route(const std::string& path, int status, const std::string& body, double delay = 0) {
    routes_[path] = {{"status", status}, {"body", body}, {"delay", delay}};
    write_routes();
  }
  // Serves the file at root()/name.
  void route_file(const std::string& path, const std::string& name) {
    routes_[path] = {{"status", 200}, {"file", name}};
    write_routes();
  }
  std::string requests() const {
    std::ifstream in(root_ / "requests.log");
    return {std::istreambuf_iterator<char>(in), {}};
  }

 private:
  static int& count() {
    static int n = 0;
    return n;
  }
  // The temporary stream closes at the end of its statement, so the rename puts a complete file in
  // place; a reader gets the old routes or the new ones, not half of them.
  void write_routes() {
    const auto tmp = root_ / "routes.json.tmp";
    std::ofstream(tmp) << routes_.dump();
    std::filesystem::rename(tmp, root_ / "routes.json");
  }

  std::filesystem::path root_;
  nlohmann::json routes_ = nlohmann::json::object();
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace qv::test
