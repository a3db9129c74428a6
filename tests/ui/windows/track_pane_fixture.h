// The cue editor on the headless page, opened on a cue whose tracks are an
// analysed audio track "ta", a control track "tc" and a go track "tg", for
// the tests of the three track panes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mixer/track_entry.h"
#include "platform/shell/file_dialogs.h"
#include "runtime/asio.h"
#include "runtime/blocking_pool.h"
#include "state/global_store.h"
#include "state/row_playback_impl.h"
#include "support/recording_control.h"
#include "timecode/clock.h"
#include "ui/core/headless_page.h"
#include "ui/core/renderer.h"
#include "ui/windows/edit_cue/edit_cue_state.h"
#include "ui/windows/edit_cue/edit_cue_window.h"
#include "ui/windows/quiet_store.h"
#include "ui/windows/window_host.h"
#include "ui/windows/window_root.h"

namespace qv::ui::windows::pane_tests {

// Builds a three-cue project in a store, mounts the editor window for the middle cue and gives
// tests helpers that act on the page as a user would. SetUp() only fills the store, so a test can
// still change the project before open() mounts the window and captures its EditCueState. Input
// helpers fire events at page nodes and then call settle(), which runs ready work and flushes the
// renderer. Results are read either from the page or back from the store, where the editor's
// changes end up. The desktop and backend here stand in for native windows and keep nothing but
// the close check.
struct PaneDesktop final : DesktopWindow {
  bool is_open() const override { return true; }
  platform::shell::WindowGeometry geometry() const override { return {}; }
  bool is_fullscreen() const override { return false; }
  void leave_fullscreen() override {}
  bool is_visible() const override { return true; }
  bool is_minimised() const override { return false; }
  void focus() override {}
  void close() override {}
  void set_close_check(std::function<bool()> check) override { close_check = std::move(check); }
  void set_keep_above(bool) override {}
  // Empty until set_close_check() is called; a test can call it to ask whether the window would
  // agree to close, since close() does nothing here.
  std::function<bool()> close_check;
};

// Each create() gives a new, separate PaneDesktop, so a window opened from the editor is a
// different object from the fixture's `self`.
struct PaneBackend final : WindowBackend {
  std::shared_ptr<DesktopWindow> create(WindowHost&, NewWindow) override {
    return std::make_shared<PaneDesktop>();
  }
};

inline model::Track pane_track(std::string id, model::TrackKind kind) {
  model::Track t;
  t.id = id;
  t.name = "Track " + id;
  t.kind = std::move(kind);
  return t;
}

inline model::Project pane_project() {
  model::Project p;
  // Gives ids c0 to c2 with numbers 1 to 3, so an index, an id and a cue number can be told apart.
  for (int i = 0; i < 3; ++i) {
    model::Cue cue;
    cue.id = "c" + std::to_string(i);
    cue.name = "Cue " + std::to_string(i);
    cue.number = static_cast<std::uint32_t>(i + 1);
    p.cues.push_back(cue);
  }
  // Breaks the run of index plus one: the cue at index 2 has id "c2" but number 7, so code that
  // mixes up index and number shows a wrong result.
  p.cues[2].number = 7;
  p.cues[2].name = "Walk-in";
  model::AudioTrack audio;
  audio.path = "/music/a.wav";
  audio.output = "out-a";
  audio.sourceinfo = model::AudioSourceInfo{};
  audio.sourceinfo->loudness = -20.0;
  audio.sourceinfo->truepeakdb = -0.5;
  audio.sourceinfo->samplerate = 48000;
  // 480000 frames at 48 kHz are 10 s, the length play_audio_entry() also uses.
  audio.sourceinfo->frames = 48000 * 10;
  audio.sourceinfo->channels = 2;
  audio.sourceinfo->bitdepth = 24;
  audio.sourceinfo->codec = "pcm_s24le";
  audio.sourceinfo->extension = "wav";
  // 480000 frames of 2 channels at 3 bytes a sample are 2,880,000 bytes, plus the 44 bytes of a
  // plain WAV header.
  audio.sourceinfo->filesize = 2'880'044;
  // Sound runs from 0.25 s to 9.5 s, strictly inside the 10 s file, so trimming to it differs from
  // playing the whole file at both ends.
  audio.sourceinfo->soundstart = model::Duration(0, 250'000'000);
  audio.sourceinfo->soundend = model::Duration(9, 500'000'000);
  p.cues[1].tracks = {pane_track("ta", audio), pane_track("tc", model::ControlTrack{}),
                      pane_track("tg", model::GoTrack{})};
  model::Output a;
  a.id = "out-a";
  a.name = "Main";
  model::Output b;
  b.id = "out-b";
  b.name = "Monitors";
  // The audio track plays on "out-a"; the second output gives a test something else to choose.
  p.outputs = {a, b};
  return p;
}

class TrackPane : public ::testing::Test {
 protected:
  void SetUp() override {
    store = window_tests::quiet_store();
    store->project.set(pane_project());
    row_playback = std::make_shared<state::GlobalRowPlayback>(store);
  }
  // Unmounts while the store, page and renderer still exist, and before the members of a derived
  // fixture are destroyed.
  void TearDown() override { root.reset(); }

  // Opens the editor on cue 1 with the track at `track` selected; `links`
  // may change what the audio pane works with before it first draws.
  void open(std::size_t track = 0,
            std::function<void(track_audio::AudioTrackLinks&)> links = nullptr) {
    host = std::make_shared<WindowHost>(store, io.get_executor(), backend, WindowContents{});
    // `track` and `links` are captured by value, because the host keeps this function after open()
    // has returned.
    host->contents.set(WindowKind::edit_cue, [this, track, links](const WindowProps& p) {
      return edit_cue_window(EditCueProps{
          .store = p.store,
          .cue_index = p.cue_index,
          .cue_id = p.cue_id,
          .services = services,
          .mounted =
              [this, track, links](const std::shared_ptr<EditCueState>& st) {
                state = st;
                st->selected.set(track);
                if (links) {
                  // The links are shared as const, so they are copied, changed and put back as a
                  // new object instead of being edited in place.
                  auto changed = *st->audio_links;
                  links(changed);
                  st->audio_links =
                      std::make_shared<const track_audio::AudioTrackLinks>(std::move(changed));
                }
              },
      });
    });
    self = std::make_shared<PaneDesktop>();
    auto context = std::make_shared<WindowContext>(WindowContext{.host = host, .self = self});
    scope = std::make_unique<core::Scope>();
    // The context goes into an outer scope that is passed to mount() as the parent, so the
    // window's components can find it. The scope has to outlive `root`.
    scope->provide(context);
    // The index and the id must name the same cue of pane_project(): index 1 is "c1", the one cue
    // with tracks.
    auto root_links = std::make_shared<const WindowRootLinks>(WindowRootLinks{
        .host = host,
        .context = context,
        .kind = WindowKind::edit_cue,
        .props = WindowProps{.store = store, .cue_index = 1, .cue_id = "c1", .imports = nullptr},
        .window = nullptr,
        .centre_on = {},
    });
    root = renderer.mount(page, window_root(WindowRootProps{root_links}), scope.get());
    settle();
  }
  // Runs ten rounds because a flush may post work and that work may ask for another flush. It
  // never waits: a timer that is not due or a job still on the pool is left for settle_until().
  void settle() {
    for (int i = 0; i < 10; ++i) {
      // A context that ran out of work is stopped, and poll() would then return at once without
      // running what was posted since.
      io.restart();
      io.poll();
      renderer.flush();
    }
  }
  // Settles until `done` holds, for work on the blocking pool. Analyses run
  // at the lowest priority: beside a run busy on two cores one of a 2 s file
  // took over 10 s.
  bool settle_until(const std::function<bool()>& done, int timeout_ms = 60'000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      settle();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Checks once more, so work that finished in the last round before the deadline still counts
    // as done.
    return done();
  }
  std::optional<core::NodeId> button(std::string_view icon) {
    for (auto b : page->query(".content-panel button")) {
      // `icon` may match anywhere in the button's markup, and the first match wins, so it has to
      // be specific enough for the pane shown.
      if (page->html(b).find(icon) != std::string::npos) return b;
    }
    return std::nullopt;
  }
  void click(core::NodeId node) {
    page->fire(node, core::EventType::click, core::PointerEvent{});
    settle();
  }
  void click(std::string_view icon) {
    auto b = button(icon);
    // A failed ASSERT leaves only this helper; the calling test carries on with its next line.
    ASSERT_TRUE(b.has_value()) << "no button " << icon;
    click(*b);
  }
  void click_text(std::string_view label) {
    for (auto b : page->query("button")) {
      // Searches the whole page, not only the pane, and needs the full text to match: "Save" does
      // not find "Save as".
      if (page->text_content(b) == label) return click(b);
    }
    ADD_FAILURE() << "no button " << label;
  }
  void fire(std::string_view selector, std::size_t nth, core::EventType type, std::string value) {
    auto nodes = page->query(selector);
    // `nth` counts from 0, and the check keeps a selector that matches too little from indexing
    // past the end.
    ASSERT_LT(nth, nodes.size()) << selector;
    page->fire(nodes[nth], type, core::TextEvent{std::move(value)});
    settle();
  }
  // Types into the nth plain text field of the pane (not a time field).
  void type_into(std::size_t nth, std::string value) {
    std::vector<core::NodeId> plain;
    for (auto n : page->query(".content-panel input.fill")) {
      // Compares the whole class attribute, so an input with a further class beside "fill" is
      // passed over and does not shift `nth`.
      if (page->attribute(n, "class") == "fill") plain.push_back(n);
    }
    ASSERT_LT(nth, plain.size());
    page->fire(plain[nth], core::EventType::input, core::TextEvent{std::move(value)});
    settle();
  }
  // The pane's labels in order.
  std::vector<std::string> labels(std::string_view selector = ".content-panel .grid-track .label") {
    std::vector<std::string> out;
    for (auto n : page->query(selector)) out.push_back(page->text_content(n));
    return out;
  }
  // The pane grid's own row labels, not the dropdowns' value labels inside it.
  std::vector<std::string> row_labels() {
    std::vector<std::string> out;
    for (auto n : page->query(".content-panel .grid-track div.label")) {
      // Only an element whose class is exactly "label" counts; one with extra classes is left out.
      if (page->attribute(n, "class") == "label") out.push_back(page->text_content(n));
    }
    return out;
  }
  // Chooses `label` in the pane's nth dropdown, as the user would.
  void choose(std::size_t nth, std::string_view label) {
    auto containers = page->query(".content-panel .dropdown-container");
    ASSERT_LT(nth, containers.size());
    // The rectangle and the eval answer must be in place before the click, since click() settles
    // and the list opens within it.
    page->set_rect(containers[nth], core::Rect{10, 100, 200, 30});
    page->queue_eval_answer(nlohmann::json::array({1280, 800}));
    auto opener = page->query(".content-panel .dropdown-container button");
    // Containers and buttons are indexed by the same `nth`, which relies on one button in each
    // dropdown container.
    ASSERT_LT(nth, opener.size());
    click(opener[nth]);
    // The open list is drawn in .dropdown-global, outside the pane, so the search is not limited
    // to .content-panel.
    for (auto n : page->query(".dropdown-global div.dropdown-link")) {
      if (page->text_content(n) == label) return click(n);
    }
    ADD_FAILURE() << "no choice " << label;
  }
  // Reads the list that is drawn now and opens nothing itself.
  std::vector<std::string> choices() {
    std::vector<std::string> out;
    for (auto n : page->query(".dropdown-global div.dropdown-link")) {
      out.push_back(page->text_content(n));
    }
    return out;
  }
  // Refers into the store's project; fetch it again after an edit instead of holding on to it.
  const model::Cue& cue() const { return store->project.peek().cues[1]; }
  const model::Track& track(std::size_t i) const { return cue().tracks[i]; }
  // Valid only while track 0 is an audio track, as the pointer is not checked.
  const model::AudioTrack& audio() const { return *cue().tracks[0].audio(); }
  // Changes the store directly, past the editor, then settles so that the pane can follow a change
  // it did not make.
  void edit_audio(const std::function<void(model::AudioTrack&)>& change) {
    store->project.update([&](model::Project& p) { change(*p.cues[1].tracks[0].audio()); });
    settle();
  }
  // A playing entry of the audio track in the real registry.
  std::shared_ptr<mixer::AudioTrackEntry> play_audio_entry() {
    auto entry = std::make_shared<mixer::AudioTrackEntry>();
    store->cue_manager.update([&](playback::CueManager& registry) {
      // The entry is registered twice, under its cue and in the map from track id to cue id; the
      // two must agree. Nothing settles here, so a test that looks at the pane calls settle()
      // first.
      registry.cues["c1"].tracks.emplace(
          "ta", playback::TrackEntry::make_audio(entry, {}, model::Duration(10, 0), {}, 0));
      registry.tracks["ta"] = "c1";
    });
    return entry;
  }

  // Members are destroyed in reverse order, so what others refer to comes first: `io` outlives the
  // renderer that uses its executor, and `root` goes before everything it draws with.
  runtime::asio::io_context io;
  runtime::BlockingPool pool{1};
  core::Renderer renderer{io.get_executor()};
  std::shared_ptr<core::HeadlessPage> page = std::make_shared<core::HeadlessPage>();
  std::shared_ptr<state::GlobalStore> store;
  std::shared_ptr<state::GlobalRowPlayback> row_playback;
  timecode::ClockRegistry clocks;
  state::testing::RecordingControl control;  // what the panes hand to the show
  platform::shell::ScriptedFileDialogs file_dialogs;
  platform::shell::FileDialogTasks dialog_tasks{file_dialogs};
  // Holds addresses of members declared above. `go_links` reads `row_playback` only when called,
  // so it may be built here although SetUp() fills that pointer later.
  std::shared_ptr<const WindowServices> services = std::make_shared<const WindowServices>(
      WindowServices{.go_links = [this] { return state::GoLinks(control, *row_playback, clocks); },
                     .playback = &control,
                     .dialogs = &dialog_tasks,
                     .pool = &pool});
  PaneBackend backend;
  std::shared_ptr<WindowHost> host;
  std::shared_ptr<PaneDesktop> self;
  std::unique_ptr<core::Scope> scope;
  // Null until open() has mounted the editor.
  std::shared_ptr<EditCueState> state;
  std::unique_ptr<core::Root> root;
};

}  // namespace qv::ui::windows::pane_tests
