// From the main window's Space keydown to the guarded GO's call, in a real
// WebKitGTK page under Xvfb: a keydown dispatched in the page goes through
// the page-event bridge's listener, the page's message to the application,
// the window's receive task and the key handler, which asks for the GO. The
// floor is a bare g_idle_add round trip on the same main loop. Budget: well
// under 10 ms.
//
//   xvfb-run -a build/release/bench/qv_space_key_bench
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "platform/shell/page_window.h"
#include "runtime/glib_context.h"
#include "state/alert_store.h"
#include "state/clipboard.h"
#include "state/global_store.h"
#include "support/recording_control.h"
#include "ui/widgets/window_events.h"
#include "ui/windows/main/main_keys.h"

namespace {

namespace shell = qv::platform::shell;
namespace state = qv::state;

class NoServer final : public state::RemoteServer {
 public:
  void serve(qv::runtime::CancelToken, state::ServerLinks) override {}
};

template <class F>
bool iterate_until(F done, std::chrono::seconds limit = std::chrono::seconds(10)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, TRUE);
  }
  return true;
}

void BM_IdleRoundTrip(benchmark::State& state) {
  if (!gtk_init_check(nullptr, nullptr)) {
    state.SkipWithError("no display");
    return;
  }
  for (auto _ : state) {
    bool ran = false;
    g_idle_add(
        [](gpointer flag) -> gboolean {
          *static_cast<bool*>(flag) = true;
          return G_SOURCE_REMOVE;
        },
        &ran);
    iterate_until([&] { return ran; });
  }
}
BENCHMARK(BM_IdleRoundTrip)->Unit(benchmark::kMicrosecond);

void BM_SpaceKeydownToGo(benchmark::State& state) {
  if (!gtk_init_check(nullptr, nullptr)) {
    state.SkipWithError("no display");
    return;
  }
  qv::runtime::GlibContext ui;
  state::SettingsPlace place{[] { return qv::project::Settings{}; },
                             [](const qv::project::Settings&) {}};
  auto store = state::GlobalStore::create(std::make_shared<NoServer>(), std::move(place));
  qv::model::Project project;
  project.cues.resize(3);
  store->project.set(project);
  state::AlertStore alerts(ui.get_executor());
  state::ImportStore imports;
  int gos = 0;
  state::testing::RecordingControl control;  // Space's GO never reaches it: the link counts
  qv::ui::windows::MainKeyLinks links{.store = store,
                                      .alerts = alerts,
                                      .imports = imports,
                                      .control = control,
                                      .play_selected = [&](std::size_t) { ++gos; },
                                      .stop_all = [](qv::playback::LockedCues) {},
                                      .edit_cue = [](std::size_t) {},
                                      .edit_cue_text = [](std::size_t) {},
                                      .close_open_popup = [] { return false; }};

  shell::PageWindow window({.title = "Quorvelle - Space",
                            .inner_size = {640, 400},
                            .min_size = {320, 200},
                            .position = shell::PhysicalPoint{0, 0}});
  bool ready = false;
  window.link()->on_ready([&] { ready = true; });
  window.load();
  if (!iterate_until([&] { return ready; })) {
    state.SkipWithError("the page never loaded");
    return;
  }
  auto events = qv::ui::widgets::install_window_events(
      window.link(), ui.get_executor(),
      [&](const nlohmann::json& m) { qv::ui::windows::handle_main_window_message(m, links); });
  for (auto _ : state) {
    int before = gos;
    window.link()->eval(
        "window.dispatchEvent(new KeyboardEvent('keydown', {code: 'Space', key: ' '}));");
    if (!iterate_until([&] { return gos > before; })) {
      state.SkipWithError("no GO within 10 s");
      break;
    }
  }
  qv::ui::widgets::remove_window_events(events);
}
BENCHMARK(BM_SpaceKeydownToGo)->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace
