// The page-event bridge's cost inside a real WebKitGTK page under Xvfb.
//
// BM_FillLoopsInWebKitGtk: the fill loop's script time per pass, with a
// main-window-sized list (80 rendered rows, 20 of them playing, ten minutes
// each, at different points) and 1 or 3 installations in the page (a window
// root, its row list and its pad view each join the page's one loop).
// Budget: 1 ms per pass. Also the passes in 3 s (at most one each 200 ms)
// and the messages one mouse move sends, which equals the number of
// installations. Each iteration loads the page once and measures 3 s; the
// iteration time is the mean script time of one pass.
//
// BM_FillLoopsInChromium: the same page in headless Chromium
// (bench/ui_page_chromium.mjs), timed by the browser's own performance trace
// rather than by the page: the timer callbacks' durations over 3 s. Counters
// as above, plus their thread time per pass (cpu_ms_per_pass: what the wall
// time is without the waits of a busy machine).
//
// BM_KeydownToHandler: a keydown dispatched in the page of the application's
// own page host, through the bridge's listener, the page's message and the
// receive task, to the C++ handler; BM_EchoToHandler, its floor, posts the
// same message on the same channel from the page without the listener.
// Both start at the evaluation that asks for it. Arg 0 is idle; arg 1 is
// loaded: 32 rows re-rendered by patches every 50 ms and mouse moves at
// 120 Hz, each of which the bridge sends too. Counters p50_ms and p99_ms of
// 400 keys; goal under 1 ms above the echo, p99 under 5 ms.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <expected>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/shell/page_window.h"
#include "runtime/glib_context.h"
#include "runtime/task.h"
#include "ui/widgets/window_events.h"
#include "ui_bench.h"

namespace {

using nlohmann::json;
using qv::bench::iterate_until;

// 80 rows; every fourth plays, i seconds into its ten minutes.
constexpr std::string_view kRowsScript = R"js(
const rows = document.getElementById("rows");
const now = Date.now();
for (let i = 0; i < 80; i++) {
  const row = document.createElement("div");
  row.className = i % 4 === 0 ? "cue-row playing" : "cue-row";
  if (i % 4 === 0) {
    row.setAttribute("data-started-at", String(now - 1000 * (i + 1)));
    row.setAttribute("data-duration", "600000");
  }
  row.textContent = "cue " + i;
  rows.appendChild(row);
}
let messages = 0;
)js";

// `installations` bridges, each counting its messages in `messages`.
std::string installations_script(int installations) {
  std::string script;
  for (int i = 0; i < installations; ++i) {
    script += "(function(send) {\n" +
              qv::ui::widgets::window_events_install_script(qv::ui::widgets::window_events_key()) +
              "\n})(() => ++messages);\n";
  }
  return script;
}

std::string page_body(int installations) {
  std::string body(kRowsScript);
  body += R"js(
const timeout = window.setTimeout.bind(window);
let spent = 0, passes = 0;
window.setTimeout = (f, ms) => timeout(() => {
  const start = performance.now();
  f();
  spent += performance.now() - start;
  ++passes;
}, ms);
)js";
  body += installations_script(installations);
  body += R"js(
await new Promise((r) => timeout(r, 3000));
const measured = { passes, msPerPass: passes ? spent / passes : 0 };
messages = 0;
window.dispatchEvent(new MouseEvent("mousemove", { clientX: 5, clientY: 5 }));
measured.messagesPerMousemove = messages;
return measured;
)js";
  return body;
}

void BM_FillLoopsInWebKitGtk(benchmark::State& state) {
  const int installations = static_cast<int>(state.range(0));
  const std::string html = "<!doctype html><html><body><div id=\"rows\"></div></body></html>\n";
  for (auto _ : state) {
    const auto run = qv::bench::run_in_webkit(QV_SOURCE_DIR, html, page_body(installations));
    if (!run) {
      state.SkipWithError(run.error().c_str());
      break;
    }
    const json& measured = *run;
    if (measured.value("passes", 0) == 0) {
      state.SkipWithError("the fill loop made no pass in 3 s");
      break;
    }
    state.SetIterationTime(measured.value("msPerPass", 0.0) / 1000.0);
    state.counters["passes"] = measured.value("passes", 0);
    state.counters["messages_per_mousemove"] = measured.value("messagesPerMousemove", 0);
  }
}

BENCHMARK(BM_FillLoopsInWebKitGtk)
    ->Arg(1)
    ->Arg(3)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Loads `html` from a file in headless Chromium and traces its timer
// callbacks (bench/ui_page_chromium.mjs, with Playwright from tests/page): the
// answer is the driver's one JSON line; its complaints go to standard error.
std::expected<json, std::string> run_in_chromium(const std::string& html) {
  const auto folder =
      std::filesystem::temp_directory_path() / ("qv_ui_page_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "page.html") << html;
  const std::string script = QV_SOURCE_DIR "/bench/ui_page_chromium.mjs";
  const std::string url = "file://" + (folder / "page.html").string();
  const char* argv[] = {"node", script.c_str(), url.c_str(), nullptr};
  gchar* out = nullptr;
  gint status = 0;
  GError* error = nullptr;
  const bool ran = g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH,
                                nullptr, nullptr, &out, nullptr, &status, &error);
  std::filesystem::remove_all(folder);
  if (!ran) {
    std::string reason = error->message;
    g_error_free(error);
    return std::unexpected("node did not start: " + reason);
  }
  const std::string text = out;
  g_free(out);
  json answer = json::parse(text, nullptr, false);
  if (!g_spawn_check_wait_status(status, nullptr) || !answer.is_object())
    return std::unexpected("the Chromium trace failed: " + text);
  return answer;
}

void BM_FillLoopsInChromium(benchmark::State& state) {
  const int installations = static_cast<int>(state.range(0));
  // A classic script, so that the trace driver can read and reset `messages`.
  const std::string html = "<!doctype html><html><body><div id=\"rows\"></div><script>\n" +
                           std::string(kRowsScript) + installations_script(installations) +
                           "</script></body></html>\n";
  for (auto _ : state) {
    const auto run = run_in_chromium(html);
    if (!run) {
      state.SkipWithError(run.error().c_str());
      break;
    }
    const json& measured = *run;
    state.SetIterationTime(measured.value("msPerPass", 0.0) / 1000.0);
    state.counters["passes"] = measured.value("passes", 0);
    state.counters["cpu_ms_per_pass"] = measured.value("cpuMsPerPass", 0.0);
    state.counters["messages_per_mousemove"] = measured.value("messagesPerMousemove", 0);
  }
}

BENCHMARK(BM_FillLoopsInChromium)
    ->Arg(1)
    ->Arg(3)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

constexpr int kKeys = 400;
constexpr int kLoadRows = 32;

// The page host's window with one bridge whose send the page also keeps as
// window.__echo, so an echo takes the same channel and handler.
void key_latency(benchmark::State& state, const std::string& ask) {
  if (!gtk_init_check(nullptr, nullptr)) {
    state.SkipWithError("no display");
    return;
  }
  const bool loaded = state.range(0) == 1;
  qv::runtime::GlibContext ui;
  qv::platform::shell::PageWindow window({.title = "Quorvelle - Keys",
                                          .inner_size = {640, 400},
                                          .min_size = {320, 200},
                                          .position = qv::platform::shell::PhysicalPoint{0, 0}});
  bool ready = false;
  window.link()->on_ready([&] { ready = true; });
  window.load();
  window.window().show();
  if (!iterate_until([&] { return ready; }, std::chrono::seconds(10))) {
    state.SkipWithError("the page never loaded");
    return;
  }
  int keys = 0;
  const std::string key = qv::ui::widgets::window_events_key();
  auto receive = qv::runtime::spawn(
      ui.get_executor(),
      [channel = window.link()->eval_channel(qv::ui::widgets::window_events_install_script(key) +
                                             "\nwindow.__echo = send;"),
       &keys](std::stop_token stop) mutable {
        return qv::ui::widgets::receive_window_events(
            std::move(channel),
            [&keys](const json& m) { keys += m.value("type", "") == "keydown"; }, stop);
      });

  // The load: rows whose text changes by patch every 50 ms, and the pointer
  // moving over the page.
  struct Load {
    std::shared_ptr<qv::platform::shell::PageLink> link;
    int tick = 0;
  } load{window.link()};
  guint patches = 0;
  if (loaded) {
    using namespace qv::ui::core;
    OpBatch rows;
    for (int i = 0; i < kLoadRows; ++i) {
      const NodeId row = 100 + 2 * i;
      rows.ops.push_back(op::Create{row, "div", Namespace::html});
      rows.ops.push_back(op::CreateText{row + 1, "0:00"});
      rows.ops.push_back(op::Insert{row + 1, row, kAppend});
      rows.ops.push_back(op::Insert{row, kRootNode, kAppend});
    }
    window.link()->apply(rows);
    patches = g_timeout_add(
        50,
        [](gpointer data) -> gboolean {
          auto* l = static_cast<Load*>(data);
          ++l->tick;
          OpBatch batch;
          for (int i = 0; i < kLoadRows; ++i) {
            batch.ops.push_back(
                op::SetText{static_cast<NodeId>(101 + 2 * i), "0:" + std::to_string(l->tick + i)});
          }
          l->link->apply(batch);
          return G_SOURCE_CONTINUE;
        },
        &load);
    window.link()->eval(
        "let x = 0; window.__moves = setInterval(() => { x = (x + 7) % 600; "
        "window.dispatchEvent(new MouseEvent('mousemove', {clientX: x, clientY: 200})); }, 8);");
  }

  std::vector<double> ms;
  ms.reserve(kKeys);
  for (auto _ : state) {
    ms.clear();
    for (int i = 0; i < kKeys; ++i) {
      const int before = keys;
      const auto start = std::chrono::steady_clock::now();
      window.link()->eval(ask);
      if (!iterate_until([&] { return keys > before; }, std::chrono::seconds(10))) {
        state.SkipWithError("no keydown within 10 s");
        break;
      }
      ms.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count());
    }
    if (ms.size() < static_cast<std::size_t>(kKeys)) break;
    std::sort(ms.begin(), ms.end());
    const double p50 = ms[ms.size() / 2];
    state.SetIterationTime(p50 / 1000.0);
    state.counters["p50_ms"] = p50;
    state.counters["p99_ms"] = ms[ms.size() * 99 / 100];
  }
  if (patches != 0) g_source_remove(patches);
  receive.abort();
}

void BM_KeydownToHandler(benchmark::State& state) {
  key_latency(state,
              "window.dispatchEvent(new KeyboardEvent('keydown', {code: 'KeyJ', key: 'j'}));");
}
BENCHMARK(BM_KeydownToHandler)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_EchoToHandler(benchmark::State& state) {
  key_latency(state,
              "window.__echo({type: 'keydown', code: 'KeyJ', ctrl: false, shift: false, alt: "
              "false, meta: false});");
}
BENCHMARK(BM_EchoToHandler)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
