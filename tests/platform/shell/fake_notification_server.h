// A notification server on the session bus for the tests: the Python script
// beside this header owns org.freedesktop.Notifications and writes each
// Notify call as one JSON line to `out`.
//
//   FakeNotificationServer server;
//   ASSERT_TRUE(pump_until([&] { return server.ready(); }));
#pragma once

#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace qv::testing {

struct FakeNotificationServer {
  std::filesystem::path out =
      std::filesystem::temp_directory_path() / ("qv-notify-" + std::to_string(getpid()) + ".jsonl");
  GPid pid = 0;

  FakeNotificationServer() {
    std::filesystem::remove(out);
    std::filesystem::remove(out.string() + ".ready");
    std::string script = QV_SOURCE_DIR "/tests/platform/shell/fake_notifications.py";
    std::string file = out.string();
    // Debian's python, which has python3-dbus and python3-gi.
    gchar* argv[] = {const_cast<gchar*>("/usr/bin/python3"), script.data(), file.data(), nullptr};
    g_spawn_async(nullptr, argv, nullptr,
                  GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr,
                  &pid, nullptr);
  }
  ~FakeNotificationServer() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    std::filesystem::remove(out);
    std::filesystem::remove(out.string() + ".ready");
  }
  FakeNotificationServer(const FakeNotificationServer&) = delete;
  FakeNotificationServer& operator=(const FakeNotificationServer&) = delete;
  bool ready() const { return std::filesystem::exists(out.string() + ".ready"); }
};

}  // namespace qv::testing
