// The page-event bridge's cost inside a real WebKitGTK page under Xvfb: the
// frame loops' script time per display frame, with a main-window-sized list
// (80 rendered rows, 20 of them playing) and 1 or 3 installations in the page
// (a window root, its row list and its pad view each run one loop). Budget:
// 1 ms per frame. Also the messages one mouse move sends, which equals the
// number of installations.
//
// Each iteration loads the page once and measures 3 s of frames; the
// iteration time is the mean script time of one frame (all loops together).
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "ui/widgets/window_events.h"

namespace {

using nlohmann::json;

std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string page_body(int installations) {
  std::string body = R"js(
const rows = document.getElementById("rows");
const now = Date.now();
for (let i = 0; i < 80; i++) {
  const row = document.createElement("div");
  row.className = i % 4 === 0 ? "cue-row playing" : "cue-row";
  if (i % 4 === 0) {
    row.setAttribute("data-started-at", String(now - 1000));
    row.setAttribute("data-duration", "600000");
  }
  row.textContent = "cue " + i;
  rows.appendChild(row);
}
const request = window.requestAnimationFrame.bind(window);
let spent = 0, frames = 0, last = -1, messages = 0;
window.requestAnimationFrame = (f) => request((t) => {
  const start = performance.now();
  f(t);
  spent += performance.now() - start;
  if (t !== last) { last = t; frames++; }
});
)js";
  for (int i = 0; i < installations; ++i) {
    body += "(function(send) {\n" +
            qv::ui::widgets::window_events_install_script(qv::ui::widgets::window_events_key()) +
            "\n})(() => ++messages);\n";
  }
  body += R"js(
await new Promise((r) => setTimeout(r, 3000));
const measured = { frames, msPerFrame: spent / frames };
messages = 0;
window.dispatchEvent(new MouseEvent("mousemove", { clientX: 5, clientY: 5 }));
measured.messagesPerMousemove = messages;
return measured;
)js";
  return body;
}

void BM_FillLoopsInWebKitGtk(benchmark::State& state) {
  const int installations = static_cast<int>(state.range(0));
  std::random_device rd;
  const auto folder =
      std::filesystem::temp_directory_path() / ("qv_ui_page_bench_" + std::to_string(rd()));
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "page.html") << "<!doctype html><html><body><div id=\"rows\"></div>"
                                         "</body></html>\n";
  const std::string command =
      "WEBKIT_DISABLE_COMPOSITING_MODE=1 LIBGL_ALWAYS_SOFTWARE=1 xvfb-run -a "
      "/usr/bin/python3 " QV_SOURCE_DIR "/tests/ui/pages/webkit_eval.py " +
      shell_quote("file://" + (folder / "page.html").string()) + " " +
      shell_quote(page_body(installations)) + " 2>&1";
  for (auto _ : state) {
    std::string out;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
      state.SkipWithError("popen failed");
      break;
    }
    std::array<char, 4096> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) out += buffer.data();
    const int status = ::pclose(pipe);
    const json measured = json::parse(out, nullptr, false);
    if (status != 0 || !measured.is_object()) {
      state.SkipWithError(("page run failed: " + out).c_str());
      break;
    }
    state.SetIterationTime(measured.value("msPerFrame", 0.0) / 1000.0);
    state.counters["frames"] = measured.value("frames", 0);
    state.counters["messages_per_mousemove"] = measured.value("messagesPerMousemove", 0);
  }
  std::filesystem::remove_all(folder);
}

BENCHMARK(BM_FillLoopsInWebKitGtk)
    ->Arg(1)
    ->Arg(3)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
