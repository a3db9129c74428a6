// The page-event bridge's cost inside a real WebKitGTK page under Xvfb.
//
// BM_FillLoopsInWebKitGtk: the frame loops' script time per display frame,
// with a main-window-sized list (80 rendered rows, 20 of them playing) and 1
// or 3 installations in the page (a window root, its row list and its pad
// view each run one loop). Budget: 1 ms per frame. Also the messages one
// mouse move sends, which equals the number of installations. Each
// iteration loads the page once and measures 3 s of frames; the iteration
// time is the mean script time of one frame (all loops together).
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

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/shell/page_window.h"
#include "runtime/glib_context.h"
#include "runtime/task.h"
#include "ui/widgets/window_events.h"
#include "ui_bench.h"

namespace {

using nlohmann::json;
using qv::bench::iterate_until;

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
  const std::string html = "<!doctype html><html><body><div id=\"rows\"></div></body></html>\n";
  for (auto _ : state) {
    const auto run = qv::bench::run_in_webkit(QV_SOURCE_DIR, html, page_body(installations));
    if (!run) {
      state.SkipWithError(run.error().c_str());
      break;
    }
    const json& measured = *run;
    state.SetIterationTime(measured.value("msPerFrame", 0.0) / 1000.0);
    state.counters["frames"] = measured.value("frames", 0);
    state.counters["messages_per_mousemove"] = measured.value("messagesPerMousemove", 0);
  }
}

BENCHMARK(BM_FillLoopsInWebKitGtk)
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
