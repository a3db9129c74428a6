// Page scripts of the editing windows in headless Chromium, over the
// WebSocket transport (label chromium): the cue text editor's wiring when its
// element never comes, and a playing waveform's playhead.
#include <glib.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "mixer/track_entry.h"
#include "platform/shell/chromium_required.h"
#include "platform/shell/display.h"
#include "platform/shell/node_script.h"
#include "platform/shell/socket_page.h"
#include "state/row_playback_impl.h"
#include "ui/core/renderer.h"
#include "ui/widgets/app_styles.h"
#include "ui/widgets/theme.h"
#include "ui/windows/edit_cue_text/edit_cue_text_window.h"
#include "ui/windows/quiet_store.h"
#include "ui/windows/waveform/waveform_editor.h"
#include "ui/windows/waveform_playhead_probe.h"

namespace qv::ui::windows {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using platform::shell::SocketPage;
namespace display = platform::shell::testing;

// Runs a page in headless Chromium, started by a node script and joined to the test over a socket.
// Tests evaluate scripts in it through the page's link, and nothing may be evaluated before the
// link reports ready.
class ChromiumWindowScripts : public ::testing::Test {
 protected:
  void SetUp() override {
    QV_REQUIRE(display::chromium_unavailable());
    page_.link()->on_ready([this] { ready_ = true; });
    // hold.mjs keeps the page open until the test sets window.qvTestDone.
    node_.emplace("hold.mjs", page_.url(), std::vector<std::string>{}, "/dev/null");
    // Also stops when node ends early, so a failed start is reported at once and not after 60 s.
    // In the message below, -2 stands for a node that is still running.
    ASSERT_TRUE(display::pump_until([&] { return ready_ || node_->status.has_value(); }, 60s));
    ASSERT_TRUE(ready_) << "node ended with " << node_->status.value_or(-2);
  }
  void TearDown() override {
    // Empty when SetUp stopped before starting node.
    if (!node_) return;
    // Only a connected page can be told to finish. Otherwise the wait below runs out unless node
    // ends by itself, and the process is then terminated.
    if (ready_) (void)eval("window.qvTestDone = true;");
    if (!display::pump_until([&] { return node_->status.has_value(); }, 30s)) {
      ::kill(node_->pid, SIGTERM);  // the watch must not outlive the test
      ASSERT_TRUE(display::pump_until([&] { return node_->status.has_value(); }, 10s));
    }
    EXPECT_EQ(node_->status, std::optional(0));
  }
  // A timeout or a failed evaluation becomes the string "no answer", so it shows up as an ordinary
  // mismatch in the comparison that uses it.
  json eval(const std::string& body) {
    auto r = display::await_task(page_.link()->eval_await(body), 20s);
    if (!r || !*r) return "no answer";
    return **r;
  }

  SocketPage page_{display::ui_context().get_executor()};
  bool ready_ = false;
  // Optional because the process needs the page's address and is started in SetUp.
  std::optional<display::NodeScript> node_;
};

// The editor's element never comes: the script looks for it on 120 frames,
// then stops without sending anything, and an element added later stays
// unwired.
TEST_F(ChromiumWindowScripts, CueTextWiringGivesUpAfter120FramesSilently) {
  // Counts the lookups of this one id and passes each call on to the real function, which must
  // stay bound to document to work. It has to be in place before the wiring script starts.
  ASSERT_EQ(eval("window.qvLookups = 0;"
                 "const find = document.getElementById.bind(document);"
                 "document.getElementById = (id) => {"
                 "  if (id === 'cue-rich-never') ++window.qvLookups;"
                 "  return find(id);"
                 "};"
                 "return true;"),
            true);
  core::ScriptChannel channel =
      page_.link()->eval_channel(cue_rich_wire_script("cue-rich-never", "<b>seed</b>"));
  json lookups = 0;
  // Two equal readings 250 ms apart mean the script has stopped. Zero is not accepted, since the
  // script may not have begun yet. The loop gives up after 40 rounds, about 10 s.
  for (int i = 0; i < 40; ++i) {  // until it stops counting
    display::pump_for(250ms);
    const json now = eval("return window.qvLookups;");
    if (now == lookups && now != 0) break;
    lookups = now;
  }
  EXPECT_EQ(lookups, 120);

  // Adds the element too late and waits two frames, so that a lookup still pending would find it.
  // The empty content shows that the seed was not put in, and null that the wired mark was not
  // set.
  EXPECT_EQ(eval("const e = document.createElement('div');"
                 "e.id = 'cue-rich-never'; e.contentEditable = 'true';"
                 "document.body.appendChild(e);"
                 "await new Promise((r) => requestAnimationFrame(() => "
                 "requestAnimationFrame(r)));"
                 "e.dispatchEvent(new Event('input'));"
                 "return [e.innerHTML, e.dataset.cueRichWired ?? null];"),
            json::array({"", nullptr}));

  // The receive runs beside the test, so that silence can be observed for 300 ms and then ended
  // through the stop token. A message would set sent to true; being stopped sets it to false.
  std::stop_source stop;
  std::optional<bool> sent;
  runtime::asio::co_spawn(
      display::ui_context(),
      [&]() -> runtime::Task<void> {
        auto message = co_await channel.recv(stop.get_token());
        sent = message.has_value();
      },
      runtime::asio::detached);
  display::pump_for(300ms);
  stop.request_stop();
  // The coroutine holds references to the locals above, so it has to finish before the test
  // returns.
  ASSERT_TRUE(display::pump_until([&] { return sent.has_value(); }));
  EXPECT_FALSE(*sent);
  channel.close();
}

// A track that started 5 s ago and lasts 20 s: the page moves its playhead
// and played colour with nothing sent from here meanwhile.
TEST_F(ChromiumWindowScripts, APlayingTracksPlayheadMovesWithNoPatch) {
  // Builds a JavaScript array of sheet addresses. Each item is followed by a comma, and the last
  // comma is turned into the closing bracket.
  std::string sheets = "[";
  for (std::string_view s : widgets::kStylesheets) sheets += json(std::string(s)).dump() + ",";
  sheets.back() = ']';
  (void)eval("await Promise.all(" + sheets +
             ".map((h) => new Promise((r) => { const l = document.createElement('link'); "
             "l.rel = 'stylesheet'; l.href = h; l.onload = r; l.onerror = r; "
             "document.head.appendChild(l); })));");
  widgets::handle_dark_mode_change(*page_.link(), true, model::UiSize::Normal);

  auto store = window_tests::quiet_store();
  store->project.update([](model::Project& p) {
    model::AudioTrack audio;
    audio.sourceinfo = model::AudioSourceInfo{};
    // 60 s of sound at 48 kHz, matched by the source_frames of the playing entry below.
    audio.sourceinfo->frames = 48000 * 60;
    audio.sourceinfo->samplerate = 48000;
    audio.waveform = model::WaveformResult{};
    audio.waveform->peaks.assign(2000, 0.5f);
    model::Track track;
    track.id = "t1";
    track.kind = audio;
    model::Cue cue;
    cue.id = "c1";
    cue.tracks.push_back(track);
    p.cues.push_back(cue);
  });
  // Wall-clock milliseconds. Taking 5000 off gives the start time of a track that has been running
  // for 5 s.
  const auto now_ms =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
  store->cue_manager.update([&](playback::CueManager& registry) {
    auto entry = std::make_shared<mixer::AudioTrackEntry>();
    entry->source_frames = 48000ull * 60;
    registry.cues["c1"].tracks.emplace(
        "t1",
        playback::TrackEntry::make_audio(entry, {}, model::Duration(20, 0), {}, now_ms - 5000));
    // The track must be findable by its own id as well as under its cue.
    registry.tracks["t1"] = "c1";
  });
  // The editor gets the addresses of both signals, so they must outlive the mounted root.
  reactive::Signal<double> zoom{1.0};
  reactive::Signal<double> scroll{0.0};
  core::Scope scope;
  // Stands in for the ancestor that gives the editor its playback state.
  scope.provide<model::RowPlayback>(std::make_shared<state::GlobalRowPlayback>(store));
  core::Renderer renderer{display::ui_context().get_executor()};
  auto root = renderer.mount(page_.link(),
                             waveform_editor(WaveformEditorProps{
                                 .store = store,
                                 .cue_id = "c1",
                                 .track_id = "t1",
                                 .zoom = &zoom,
                                 .scroll = &scroll,
                             }),
                             &scope);
  // Wait until the waveform is drawn in its playing state, or the probe would have nothing to
  // measure.
  ASSERT_TRUE(display::pump_until([&] {
    return eval("return !!document.querySelector('.waveform.playing svg > rect');") == true;
  }));
  display::pump_for(200ms);
  testing::expect_playhead_moved_alone(eval(std::string(testing::kPlayheadProbe)));
  // Unmounts while the renderer, the scope and the signals still exist, then lets the remaining
  // work run.
  root.reset();
  display::pump_for(100ms);
}

}  // namespace
}  // namespace qv::ui::windows
