// What the UI benchmarks share: the renderer's work summed over a loop, the
// GLib main loop run until something happened, and a script timed inside a
// real WebKitGTK page under Xvfb.
#pragma once

#include <glib.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "ui/core/renderer.h"

namespace qv::bench {

// The renderer's last flush after each step of a loop, summed, for counters
// per step (per tick, per scroll, per publish).
struct FlushTally {
  void add(const ui::core::FlushStats& flush) {
    ++steps;
    components += flush.components_rendered;
    ops += flush.ops;
  }
  double per_step(std::size_t total) const {
    return static_cast<double>(total) / static_cast<double>(steps);
  }

  std::size_t steps = 0;
  std::size_t components = 0;
  std::size_t ops = 0;
};

// Iterates the main loop, waking at least every millisecond, until `done`;
// false when `limit` passed first.
template <class F>
bool iterate_until(F done, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  const guint wake = g_timeout_add(
      1, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool ok = true;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) {
      ok = false;
      break;
    }
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(wake);
  return ok;
}

inline std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Loads `html` as a file in a WebKitGTK page under Xvfb
// (tests/ui/pages/webkit_eval.py) and runs `body` there, an async function's
// body: what it returns is the answer, as JSON; on failure, what the run
// printed. `source_dir` is the checkout holding the runner.
inline std::expected<nlohmann::json, std::string> run_in_webkit(const std::string& source_dir,
                                                                const std::string& html,
                                                                const std::string& body) {
  std::random_device rd;
  const auto folder =
      std::filesystem::temp_directory_path() / ("qv_ui_bench_" + std::to_string(rd()));
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "page.html") << html;
  const std::string command =
      "WEBKIT_DISABLE_COMPOSITING_MODE=1 LIBGL_ALWAYS_SOFTWARE=1 xvfb-run -a /usr/bin/python3 " +
      shell_quote(source_dir + "/tests/ui/pages/webkit_eval.py") + " " +
      shell_quote("file://" + (folder / "page.html").string()) + " " + shell_quote(body) + " 2>&1";
  std::string out;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    std::filesystem::remove_all(folder);
    return std::unexpected("popen failed");
  }
  std::array<char, 4096> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) out += buffer.data();
  const int status = ::pclose(pipe);
  std::filesystem::remove_all(folder);
  nlohmann::json answer = nlohmann::json::parse(out, nullptr, false);
  if (status != 0 || !answer.is_object()) return std::unexpected("page run failed: " + out);
  return answer;
}

}  // namespace qv::bench
