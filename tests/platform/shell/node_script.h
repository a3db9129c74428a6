// `node tests/page/<script> <url> <args>...` with its stdout in `report`,
// started without blocking the UI loop that serves the page; `status` is set
// once it ends (-1 when it could not start or did not exit normally).
//
//   NodeScript node("touch.mjs", page.url(), {shot}, report);
//   pump_until([&] { return node.status.has_value(); }, 90s);
#pragma once

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qv::platform::shell::testing {

struct NodeScript {
  GPid pid = 0;
  std::optional<int> status;

  NodeScript(const std::string& script, const std::string& url,
             const std::vector<std::string>& args, const std::filesystem::path& report) {
    std::string command = "node '" QV_SOURCE_DIR "/tests/page/" + script + "' '" + url + "'";
    for (const std::string& a : args) command += " '" + a + "'";
    command += " > '" + report.string() + "'";
    std::vector<std::string> all = {"sh", "-c", command};
    std::vector<gchar*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, argv.data(), nullptr,
                       GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
                       nullptr, &pid, &error)) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      status = -1;
      return;
    }
    g_child_watch_add(
        pid,
        [](GPid p, gint s, gpointer self) {
          static_cast<NodeScript*>(self)->status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
          g_spawn_close_pid(p);
        },
        this);
  }
};

}  // namespace qv::platform::shell::testing
