// The cue editor on the headless page, over a store with a small show.
#include "ui/windows/edit_cue/edit_cue_window.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/shell/file_dialogs.h"
#include "runtime/asio.h"
#include "state/global_store.h"
#include "state/row_playback_impl.h"
#include "support/recording_control.h"
#include "timecode/clock.h"
#include "ui/core/headless_page.h"
#include "ui/core/renderer.h"
#include "ui/widgets/icons.h"
#include "ui/windows/edit_cue/edit_cue_keys.h"
#include "ui/windows/edit_cue/edit_cue_state.h"
#include "ui/windows/edit_cue/edit_cue_tracks.h"
#include "ui/windows/quiet_store.h"
#include "ui/windows/window_host.h"
#include "ui/windows/window_root.h"
#include "ui/windows/window_table.h"

namespace qv::ui::windows::edit_cue_tests {
namespace {

namespace icons = widgets::icons;

// Mounts the cue editor on a headless page, acts on it as a user or the main window would, and
// checks what reaches the project in the store, the recorded show control and the window. The
// fixture's SetUp fills the store, and open() then builds a host, a window and a root around one
// cue and catches the editor's state as it mounts. Clicks, typed text and key messages go in
// through the page, and settle() runs the queued work and redraws before a test looks. Tests may
// change the project before or after open(), as both sides share the one store. The key handler is
// also tested without a page, through links that note which action was called. The server here
// does nothing when asked to serve.
class EditCueServer final : public state::RemoteServer {
 public:
  void serve(runtime::CancelToken, state::ServerLinks) override {}
};

// The id is copied into the field and not moved, because the name is built from it afterwards:
// "run" gives "Source run".
model::TimecodeSource source(std::string id, model::TimecodeKind kind,
                             model::TimecodeControl control) {
  model::TimecodeSource s;
  s.id = id;
  s.name = "Source " + id;
  s.kind = kind;
  s.control = control;
  return s;
}

// Everything but the id stays at its default, so such a cue is told apart from the fixture's cues
// by id alone.
model::Cue blank_cue(std::string id) {
  model::Cue c;
  c.id = std::move(id);
  return c;
}

model::Track make_track(std::string id, model::TrackKind kind) {
  model::Track t;
  t.id = id;
  t.name = "Track " + id;
  t.kind = std::move(kind);
  return t;
}

// Three cues; the middle one holds an analysed audio track, a control track
// and a go track.
model::Project fixture_project() {
  model::Project p;
  for (int i = 0; i < 3; ++i) {
    // Id and index agree at the start (c0 at 0, c2 at 2), so a test that moves cues can still tell
    // them apart by id.
    model::Cue cue;
    cue.id = "c" + std::to_string(i);
    cue.name = "Cue " + std::to_string(i);
    p.cues.push_back(cue);
  }
  model::AudioTrack audio;
  audio.path = "/music/a.wav";
  // The presence of this value is what makes the track count as analysed; the waveform test resets
  // it and the waveform goes away.
  audio.sourceinfo = model::AudioSourceInfo{};
  // 1000 frames at 100 per second make a track of 10 seconds, so the marker at 2 seconds lies
  // inside it.
  audio.sourceinfo->samplerate = 100;
  audio.sourceinfo->frames = 1000;
  audio.markers = {{.id = 1, .position = model::Duration::from_seconds(2)}};
  model::GoTrack go;
  go.mode = model::GoMode::PlayCue;
  go.target = "c0";
  // The order matters: the audio track with its marker is above the other two, and only rows below
  // it can be offered that marker.
  p.cues[1].tracks = {make_track("ta", audio), make_track("tc", model::ControlTrack{}),
                      make_track("tg", go)};
  // The ids are used as they stand by the tests: "run" as a cue's run source and "in" as its
  // trigger source.
  p.timecode_sources = {
      source("run", model::TimecodeKind::Output, model::TimecodeControl::CueTriggered),
      source("remote", model::TimecodeKind::Output, model::TimecodeControl::Remote),
      source("in", model::TimecodeKind::Input, model::TimecodeControl::Remote),
  };
  return p;
}

// The window itself as the editor sees it: closes and the close check.
struct Desktop final : DesktopWindow {
  // The window counts as open until the first close.
  bool is_open() const override { return closes == 0; }
  platform::shell::WindowGeometry geometry() const override {
    platform::shell::WindowGeometry g;
    g.content = {1024, 640};
    g.outer = {1024, 670};
    return g;
  }
  bool is_fullscreen() const override { return false; }
  void leave_fullscreen() override {}
  bool is_visible() const override { return true; }
  bool is_minimised() const override { return false; }
  void focus() override {}
  // Closes are counted and not just flagged, so a test that expects exactly 1 also catches a
  // window closed twice.
  void close() override { ++closes; }
  // The check is kept so a test can call it as the window manager would before closing, and see
  // whether the editor allows it.
  void set_close_check(std::function<bool()> check) override { close_check = std::move(check); }
  void set_keep_above(bool) override {}
  int closes = 0;
  std::function<bool()> close_check;
};

// Notes the windows the editor opens.
struct Backend final : WindowBackend {
  std::vector<NewWindow> made;
  // Keeps the request for the test to inspect and hands back a fresh window that reports itself
  // open.
  std::shared_ptr<DesktopWindow> create(WindowHost&, NewWindow window) override {
    made.push_back(std::move(window));
    return std::make_shared<Desktop>();
  }
};

// Holds one editor window with all it needs. SetUp makes only the store and the row playback; a
// test calls open() itself, so it can prepare the project first. The helpers work on the current
// page and state, which a second open() replaces.
class EditCue : public ::testing::Test {
 protected:
  void SetUp() override {
    project::Settings settings;
    // The play test clicks play several times in a row, so no minimum time between plays may get
    // in the way.
    settings.play_cue_min_interval_ms = 0;
    settings.stop_fade_out_time = model::Duration::from_seconds(2);
    // Settings are read from a captured copy and writes are dropped, so a test leaves nothing
    // behind for the next one.
    state::SettingsPlace place{[settings] { return settings; }, [](const project::Settings&) {}};
    store = state::GlobalStore::create(std::make_shared<EditCueServer>(), std::move(place));
    store->project.set(fixture_project());
    row_playback = std::make_shared<state::GlobalRowPlayback>(store);
  }
  // Unmounts the tree while the page, scope, host and store it was mounted with still exist.
  void TearDown() override { root.reset(); }
  // Gives the cue index of each cue text window asked for, in the order of the requests; other
  // kinds of window are passed over.
  std::vector<std::size_t> text_opened() const {
    std::vector<std::size_t> out;
    for (const auto& w : backend.made) {
      if (w.kind == WindowKind::edit_cue_text) out.push_back(w.props.cue_index);
    }
    return out;
  }

  // Mounts the editor for the cue at this index and settles. An index past the end is allowed and
  // gives the window an empty cue id. Host, window, scope and root are made anew on each call, so
  // the count of closes starts again at 0.
  void open(std::size_t index) {
    const auto& cues = store->project.peek().cues;
    host = std::make_shared<WindowHost>(store, io.get_executor(), backend, WindowContents{});
    // The editor is registered as the content for its window kind and so gets its props through
    // the window root, as a real window would. The mounted callback is how the test gets hold of
    // the editor's state.
    host->contents.set(WindowKind::edit_cue, [this](const WindowProps& p) {
      return edit_cue_window(EditCueProps{
          .store = p.store,
          .cue_index = p.cue_index,
          .cue_id = p.cue_id,
          .services = services,
          .mounted = [this](const std::shared_ptr<EditCueState>& st) { state = st; },
      });
    });
    self = std::make_shared<Desktop>();
    auto context = std::make_shared<WindowContext>(WindowContext{.host = host, .self = self});
    scope = std::make_unique<core::Scope>();
    // The context has to be in the scope before the mount below, which takes this scope as the
    // parent of the tree.
    scope->provide(context);
    auto links = std::make_shared<const WindowRootLinks>(WindowRootLinks{
        .host = host,
        .context = context,
        .kind = WindowKind::edit_cue,
        .props = WindowProps{.store = store,
                             .cue_index = index,
                             .cue_id = index < cues.size() ? cues[index].id : std::string(),
                             .imports = nullptr},
        .window = nullptr,
        .centre_on = {},
    });
    root = renderer.mount(page, window_root(WindowRootProps{links}), scope.get());
    settle();
  }
  // Runs handlers and redraws in turn, since a handler can change what must be drawn and a redraw
  // can queue new handlers. Ten rounds are a fixed bound, not a wait until all is idle; poll()
  // does not wait for timers that are still to come.
  void settle() {
    for (int i = 0; i < 10; ++i) {
      // An io_context that ran out of work is stopped, and poll() would then return without
      // running what was queued since.
      io.restart();
      io.poll();
      renderer.flush();
    }
  }
  // Finds the first button whose markup contains the icon text. When there is none the test is
  // marked failed but goes on, with node 0.
  core::NodeId button(std::string_view icon) {
    for (auto b : page->query("button")) {
      if (page->html(b).find(icon) != std::string::npos) return b;
    }
    ADD_FAILURE() << "no button " << icon;
    return 0;
  }
  // A button counts as active when its class contains "toggled"; a missing class attribute counts
  // as not active.
  bool active(std::string_view icon) {
    return page->attribute(button(icon), "class").value_or("").find("toggled") != std::string::npos;
  }
  void click(core::NodeId node) {
    page->fire(node, core::EventType::click, core::PointerEvent{});
    settle();
  }
  void click(std::string_view icon) { click(button(icon)); }
  // The label must match the whole text, so "On" does not hit the button "On Play". Only the first
  // match is clicked.
  void click_text(std::string_view label) {
    for (auto b : page->query("button")) {
      if (page->text_content(b) == label) return click(b);
    }
    ADD_FAILURE() << "no button " << label;
  }
  // Replaces the whole field value with one input event; it does not add to what is there.
  void type(std::string_view selector, std::string value) {
    auto field = page->query_one(selector);
    // This leaves only the helper when the field is missing; the calling test is marked failed but
    // carries on.
    ASSERT_TRUE(field.has_value()) << selector;
    page->fire(*field, core::EventType::input, core::TextEvent{std::move(value)});
    settle();
  }
  // As the page's key bridge sends it, to every listener.
  void key(const nlohmann::json& message) {
    // The first four channels are tried whether open or not, since a listener that went away
    // leaves a closed one between open ones. From the fifth on, the first closed channel ends the
    // loop: with 0, 2 and 5 open, 0 and 2 get the message, and 5 does not because 4 is closed.
    for (std::size_t i = 0; page->channel_open(i) || i < 4; ++i) {
      if (page->channel_open(i)) page->send_on_channel(i, message);
    }
    settle();
  }
  // Shift is sent as false here; a test that needs another message builds the json itself.
  void key(const char* code, bool ctrl = false) {
    key(nlohmann::json{{"type", "keydown"}, {"code", code}, {"ctrl", ctrl}, {"shift", false}});
  }
  // The index is into the list as it is now, so after an insert or a move it may name another cue;
  // cue_by_id() follows the cue itself. The index is not checked.
  const model::Cue& cue(std::size_t i) const { return store->project.peek().cues[i]; }
  // Gives null when no cue has the id. The pointer is into the project's list, so it must be used
  // before the next change to the project.
  const model::Cue* cue_by_id(std::string_view id) const {
    for (const auto& c : store->project.peek().cues) {
      if (c.id == id) return &c;
    }
    return nullptr;
  }
  bool has(std::string_view selector) const { return page->query_one(selector).has_value(); }
  // Searches from the newest script back, and gives an empty string when nothing was scrolled yet.
  std::string last_scroll_script() const {
    for (auto it = page->scripts().rbegin(); it != page->scripts().rend(); ++it) {
      if (it->text.find("scrollIntoView") != std::string::npos) return it->text;
    }
    return {};
  }
  std::size_t scroll_scripts() const {
    std::size_t n = 0;
    // The comparison is done before the addition, so each script that scrolls adds 1 and the
    // others add 0.
    for (const auto& s : page->scripts()) n += s.text.find("scrollIntoView") != std::string::npos;
    return n;
  }

  // Members are built in this order and destroyed in reverse. The io_context comes first because
  // the renderer takes its executor, and the root comes last so that it goes before everything it
  // was mounted on.
  runtime::asio::io_context io;
  core::Renderer renderer{io.get_executor()};
  std::shared_ptr<core::HeadlessPage> page = std::make_shared<core::HeadlessPage>();
  std::shared_ptr<state::GlobalStore> store;
  std::shared_ptr<state::GlobalRowPlayback> row_playback;
  timecode::ClockRegistry clocks;
  state::testing::RecordingControl control;           // what the editor asks of the show
  platform::shell::ScriptedFileDialogs file_dialogs;  // unanswered: cancelled
  platform::shell::FileDialogTasks dialog_tasks{file_dialogs};
  // The go links are made when the editor calls for them and not here, because row_playback is
  // still null until SetUp has run. Both routes to the show end in the same recorder, so one list
  // holds all requests in order.
  std::shared_ptr<const WindowServices> services = std::make_shared<const WindowServices>(
      WindowServices{.go_links = [this] { return state::GoLinks(control, *row_playback, clocks); },
                     .playback = &control,
                     .dialogs = &dialog_tasks});
  Backend backend;
  std::shared_ptr<WindowHost> host;
  std::shared_ptr<Desktop> self;
  std::unique_ptr<core::Scope> scope;
  // Null until open() has mounted the editor and the mounted callback has set it.
  std::shared_ptr<EditCueState> state;
  std::unique_ptr<core::Root> root;
};

TEST_F(EditCue, TheNameIsWrittenOnEveryKeystrokeAsTyped) {
  open(1);
  // The odd values check that nothing is trimmed or refused: a trailing space, leading spaces with
  // a tab, and an empty name.
  for (std::string typed : {"I", "In", "Intro ", "  x\t", ""}) {
    type("input.fill", typed);
    EXPECT_EQ(cue(1).name, typed);
  }
  EXPECT_EQ(cue(0).name, "Cue 0");
}

// The track's name field carries its row's id, so the page can find it.
TEST_F(EditCue, TheTrackNameFieldIsNamedAfterItsRow) {
  open(1);
  state->selected.set(1);
  settle();
  // Only the selected row has a name field, and its id ends in the row's index, not in the track's
  // id.
  EXPECT_FALSE(page->query_one("#track-name-0").has_value());
  type("#track-name-1", "Thunder");
  EXPECT_EQ(cue(1).tracks[1].name, "Thunder");
  state->selected.set(0);
  settle();
  EXPECT_TRUE(page->query_one("#track-name-0").has_value());
  EXPECT_FALSE(page->query_one("#track-name-1").has_value());
}

// The main window's selection is the operator's standby: the editor's
// play leaves it, select-next on or not.
TEST_F(EditCue, PlayStopAndPreviewReachTheShow) {
  // With this setting off, a selection that stays put after a play would prove nothing.
  ASSERT_TRUE(store->settings.peek().select_next_cue_on_play);
  store->selected_cue.set(1);
  open(1);
  click(icons::PLAY);
  EXPECT_EQ(store->selected_cue.peek(), 1u) << "the edited cue is the selected one: it stays";
  EXPECT_TRUE(cue(1).finished) << "a whole-cue play marks the cue played";
  click(icons::STOP);
  store->selected_cue.set(1);
  click(icons::PREVIEW);
  EXPECT_EQ(store->selected_cue.peek(), 1u) << "a preview plays one track and moves nothing";
  // The new cue in front moves the edited cue from index 1 to 2 while the selection stays at 1.
  // The last play must therefore be recorded as "play 2".
  store->project.update([](model::Project& p) { p.cues.insert(p.cues.begin(), blank_cue("n")); });
  settle();
  click(icons::PLAY);
  EXPECT_EQ(control.lines(),
            (std::vector<std::string>{"play 1", "stop 1", "play 1 track 0", "play 2"}));
  EXPECT_EQ(store->selected_cue.peek(), 1u) << "another cue is selected: it stays";

  // A Ctrl-click halfway along the waveform plays the selected track from there.
  control.calls.clear();
  const auto area = page->query_one(".waveform-content");
  ASSERT_TRUE(area.has_value());
  // The waveform needs a width to turn a pixel into a position: x 500 of 1000 is 0.5, the position
  // expected in the recorded line.
  page->fire(*area, core::EventType::resize, core::ResizeEvent{1000, 122});
  settle();
  // Ctrl is given by a key message alone; the pointer event below carries no modifier, so the
  // editor has to remember that the key is held.
  key(nlohmann::json{{"type", "keydown"}, {"code", "ControlLeft"}, {"ctrl", true}});
  core::PointerEvent at;
  at.local_x = at.page_x = at.client_x = at.offset_x = 500;
  at.local_y = at.page_y = at.client_y = at.offset_y = 60;
  page->fire(*area, core::EventType::mousedown, at);
  settle();
  EXPECT_EQ(control.lines(), (std::vector<std::string>{"play 2 track 0 at 0.500000"}));
}

TEST_F(EditCue, FileButtonsAddWhatTheDialogGivesAndNothingWhenCancelled) {
  open(0);
  click(icons::ADD);
  click(icons::MULTITRACK);
  // Both clicks did ask for files. Without this, the checks below would also pass if the buttons
  // were dead.
  EXPECT_EQ(file_dialogs.open_requests.size(), 2u);
  EXPECT_TRUE(cue(0).tracks.empty());
  EXPECT_FALSE(state->imports->multitrack_files.peek().has_value());
  EXPECT_FALSE(has(".alert-card.import-card"));

  // The answer is queued before the click that uses it. The text file must be left out, and the
  // tracks are named after the files without folder or extension.
  file_dialogs.answer_open({"/show/one.wav", "/show/notes.txt", "/show/two.flac"});
  click(icons::ADD);
  std::vector<std::string> names;
  for (const auto& t : cue(0).tracks) names.push_back(t.name);
  EXPECT_EQ(names, (std::vector<std::string>{"one", "two"}));

  const std::vector<std::filesystem::path> stems = {"/show/drums.wav", "/show/bass.wav"};
  file_dialogs.answer_open(stems);
  click(icons::MULTITRACK);
  // The multitrack button only hands the files and the id of the target cue to the import store,
  // which shows the dialog. No track is added yet, so the cue keeps the two from before.
  EXPECT_EQ(state->imports->multitrack_files.peek(), std::optional(stems));
  EXPECT_EQ(state->imports->multitrack_target_cue.peek(), std::optional<std::string>("c0"));
  EXPECT_TRUE(has(".alert-card.import-card"));
  EXPECT_EQ(cue(0).tracks.size(), 2u);
}

TEST_F(EditCue, LoopAndProtectFlipAndShowActive) {
  open(1);
  EXPECT_FALSE(active(icons::LOOPING));
  click(icons::LOOPING);
  EXPECT_TRUE(cue(1).loop);
  EXPECT_TRUE(active(icons::LOOPING));
  // Two clicks must cancel out, so the button flips the flag and does not just set it; the third
  // click leaves it on.
  click(icons::LOCK);
  click(icons::LOCK);
  EXPECT_FALSE(cue(1).locked);
  click(icons::LOCK);
  EXPECT_TRUE(cue(1).locked);
  EXPECT_TRUE(active(icons::LOCK));
  EXPECT_FALSE(cue(0).loop || cue(2).loop || cue(0).locked);
}

TEST_F(EditCue, ActiveLooksFollowTheCue) {
  open(1);
  struct Case {
    std::string_view icon;
    std::function<void(model::Cue&)> set;
  };
  // The timecode button is listed twice because either a trigger source or a run source alone must
  // light it.
  const std::vector<Case> cases = {
      {icons::CROSSFADE,
       [](model::Cue& c) { c.trackcrossfade = model::Duration::from_seconds(1); }},
      {icons::SHUFFLE, [](model::Cue& c) { c.randomize_on_play = true; }},
      {icons::CLOCK, [](model::Cue& c) { c.autoplay = true; }},
      {icons::TIMECODE, [](model::Cue& c) { c.tctriggersource = "in"; }},
      {icons::TIMECODE, [](model::Cue& c) { c.tcrunsource = "run"; }},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh fixture, so the look can only come from the one field the case
    // sets.
    store->project.set(fixture_project());
    settle();
    EXPECT_FALSE(active(c.icon)) << c.icon;
    store->project.update([&](model::Project& p) { c.set(p.cues[1]); });
    settle();
    EXPECT_TRUE(active(c.icon)) << c.icon;
  }
}

TEST_F(EditCue, ShuffleNowAndOnPlayCloseThePopup) {
  open(1);
  click(icons::SHUFFLE);
  // The choice acts at once and must also close the popup, so the next click on the icon opens it
  // again.
  click_text("On Play");
  EXPECT_TRUE(cue(1).randomize_on_play);
  EXPECT_FALSE(has(".popup-button-content"));
  click(icons::SHUFFLE);
  ASSERT_TRUE(has(".popup-button-content"));
  click_text("Now");
  EXPECT_FALSE(has(".popup-button-content"));
  // A shuffle may give any order, the old one included, so only the count can be checked.
  EXPECT_EQ(cue(1).tracks.size(), 3u);

  // With one track "Now" keeps the order.
  store->project.update([](model::Project& p) { p.cues[1].tracks.resize(1); });
  // A copy is taken because the shuffle may rewrite the tracks before the comparison.
  const std::string only = cue(1).tracks[0].id;
  click(icons::SHUFFLE);
  click_text("Now");
  EXPECT_EQ(cue(1).tracks[0].id, only);
}

TEST_F(EditCue, ClocksAndCrossfadeWriteTheirFields) {
  open(1);
  click(icons::CLOCK);
  auto clocks_in_panel = page->query(".popup-button-content input");
  // The first field is the start time and the second the end time; the two lines below rely on
  // this order.
  ASSERT_EQ(clocks_in_panel.size(), 2u);
  page->fire(clocks_in_panel[0], core::EventType::input, core::TextEvent{"07:30"});
  // The time may be typed without a colon: "2315" is read as 23:15, which is 83700 seconds.
  page->fire(clocks_in_panel[1], core::EventType::input, core::TextEvent{"2315"});
  settle();
  EXPECT_EQ(cue(1).starttime, model::Duration::from_seconds(7 * 3600 + 30 * 60));
  EXPECT_EQ(cue(1).endtime, model::Duration::from_seconds(23 * 3600 + 15 * 60));
  click_text("On");
  EXPECT_TRUE(cue(1).autoplay);

  click(icons::CROSSFADE);
  type(".popup-button-content input", "1.5");
  EXPECT_EQ(cue(1).trackcrossfade, *model::Duration::from_seconds_f64(1.5));
  EXPECT_TRUE(active(icons::CROSSFADE));
  // A length of zero means no crossfade, so the button goes dark again.
  type(".popup-button-content input", "0");
  EXPECT_FALSE(active(icons::CROSSFADE));
}

TEST_F(EditCue, TimecodeRowsFollowTheSources) {
  open(1);
  click(icons::TIMECODE);
  // Keeps only the three row labels, in page order, so other labels in the popup do not disturb
  // the comparison.
  auto labels = [&] {
    std::vector<std::string> out;
    for (auto n : page->query(".timecode-popup .label")) {
      auto t = page->text_content(n);
      if (t == "Source" || t == "Trigger at" || t == "Run from") out.push_back(t);
    }
    return out;
  };
  using Labels = std::vector<std::string>;
  EXPECT_EQ(labels(), (Labels{"Source"}));
  store->project.update([](model::Project& p) {
    model::TimecodeSource film;
    film.id = "film";
    // A rate other than the 25 used for a missing source shows which one was applied: 12 frames
    // are 12/24 = 0.5 s here, but would be 0.48 s at 25.
    film.fps = model::FrameRate::Fps24;
    p.timecode_sources.push_back(film);
    p.cues[1].tcrunsource = "film";
  });
  settle();
  EXPECT_EQ(labels(), (Labels{"Source", "Run from"}));
  // Typed at the run source's 24 fps.
  type(".timecode-popup input.timecode-display", "00:00:01:12");
  EXPECT_EQ(cue(1).tcrunstart, *model::Duration::from_seconds_f64(1.5));
  store->project.update([](model::Project& p) {
    // The run source is cleared as the trigger source is set, so the row changes over from "Run
    // from" to "Trigger at".
    p.cues[1].tcrunsource.clear();
    p.cues[1].tctriggersource = "deleted-source";
  });
  settle();
  EXPECT_EQ(labels(), (Labels{"Source", "Trigger at"}));
  EXPECT_EQ(source_fps(*store, "deleted-source"), model::FrameRate::Fps25);
  // A source that is gone counts 25 fps.
  type(".timecode-popup input.timecode-display", "00:00:02:05");
  // 2 seconds and 5 frames at 25 fps are 2 + 5/25 = 2.2 seconds.
  EXPECT_EQ(cue(1).tctriggertime, *model::Duration::from_seconds_f64(2.2));
  // The start typed for the run source is still there, though that source was cleared.
  EXPECT_EQ(cue(1).tcrunstart, *model::Duration::from_seconds_f64(1.5));
}

// Cue 2 is edited while the main window inserts, deletes and moves cues.
TEST_F(EditCue, EveryEditReachesTheCueItWasOpenedFor) {
  open(2);
  // Each step moves c2: the insert takes it from 2 to 3, the erase back to 2, and the swap to 0.
  // An editor that held on to index 2 would write to another cue after the first and third steps.
  auto main_window_edits = std::vector<std::function<void(model::Project&)>>{
      [](model::Project& p) { p.cues.insert(p.cues.begin(), blank_cue("new")); },
      [](model::Project& p) { p.cues.erase(p.cues.begin()); },
      [](model::Project& p) { std::swap(p.cues[0], p.cues[2]); },
  };
  int n = 0;
  for (const auto& edit : main_window_edits) {
    store->project.update(edit);
    settle();
    type("input.fill", "edit " + std::to_string(++n));
    click(icons::LOOPING);
    ASSERT_NE(cue_by_id("c2"), nullptr);
    EXPECT_EQ(cue_by_id("c2")->name, "edit " + std::to_string(n));
    // Loop is flipped once in each round, so it is on after rounds 1 and 3 and off after round 2.
    EXPECT_EQ(cue_by_id("c2")->loop, n % 2 == 1);
    for (const auto& c : store->project.peek().cues) {
      if (c.id != "c2") {
        EXPECT_FALSE(c.loop) << c.id;
      }
    }
  }
  ASSERT_EQ(cue(0).id, "c2");
  click(icons::PLAY);
  EXPECT_EQ(control.lines(), (std::vector<std::string>{"play 0"}));

  // The node is looked up while the cue still exists. There is no settle between the erase and the
  // event, so the event comes from a field the page has not yet taken away.
  auto field = page->query_one("input.fill");
  ASSERT_TRUE(field.has_value());
  store->project.update([](model::Project& p) { p.cues.erase(p.cues.begin()); });
  // A full copy, so that a stray write to any cue would show and not only one to the name.
  const model::Project without = store->project.peek();
  // An event the page sent before the patch arrived is dropped too.
  page->fire(*field, core::EventType::input, core::TextEvent{"lost"});
  settle();
  EXPECT_EQ(store->project.peek(), without);
  EXPECT_FALSE(has("input"));
  EXPECT_FALSE(has("button"));
  // The link elements stay, so the page is still rendered and only the editor's content is gone.
  EXPECT_TRUE(has("link"));
}

TEST_F(EditCue, AnIndexWithNoCueGivesAnEmptyPage) {
  // The project has three cues, so the window gets index 7 with an empty cue id.
  open(7);
  EXPECT_FALSE(has("button"));
  EXPECT_TRUE(has("link"));
  store->project.update([](model::Project& p) {
    // Six more make nine cues, so index 7 now holds "more4". The page must stay empty all the
    // same, as the window does not take up a cue that was not there when it opened.
    for (int i = 0; i < 6; ++i) p.cues.push_back(blank_cue("more" + std::to_string(i)));
  });
  settle();
  EXPECT_FALSE(has("button"));
}

TEST_F(EditCue, SelectingIgnoresShiftAndScrollsNothing) {
  open(1);
  // Counted beforehand, as only scripts sent because of the click matter.
  const std::size_t scripts = scroll_scripts();
  // The element id of a row is the track's id, which is also what the scroll script looks up.
  auto row = page->by_id("tg");
  ASSERT_TRUE(row.has_value());
  core::PointerEvent shifted;
  shifted.modifiers.shift = true;
  page->fire(*row, core::EventType::click, shifted);
  settle();
  // A Shift-click selects the one row clicked, as a plain click would.
  EXPECT_EQ(state->selected.peek(), 2u);
  EXPECT_EQ(scroll_scripts(), scripts);
  EXPECT_TRUE(has(".track-pane input.text-center"));
}

TEST_F(EditCue, DragsAddsAndPastesKeepTheSelectedIndex) {
  open(1);
  state->selected.set(1);
  auto list = track_list_props(state);
  // The order goes from ta, tc, tg to tc, tg, ta. The selection stays at index 1 and so now means
  // tg.
  list.on_drag_finished(0, 2);
  EXPECT_EQ(cue(1).tracks[2].id, "ta");
  list.on_drag_finished(0, 9);  // stale index
  EXPECT_EQ(cue(1).tracks[2].id, "ta");
  for (auto icon : {icons::AUDIO, icons::GO, icons::CONTROL}) click(icon);
  ASSERT_EQ(cue(1).tracks.size(), 6u);
  EXPECT_EQ(cue(1).tracks[3].name, "Audio Track");
  EXPECT_EQ(cue(1).tracks[4].name, "Go Track");
  EXPECT_EQ(cue(1).tracks[5].name, "Control Track");
  // Row 0 is tc after the drag. One copy is pasted at row 0 and the other, with no row given, goes
  // to the end, so the first and the last track must share a name.
  list.oncopy(0);
  list.onpaste(std::optional<std::size_t>(0));
  list.onpaste(std::nullopt);
  ASSERT_EQ(cue(1).tracks.size(), 8u);
  EXPECT_EQ(cue(1).tracks[0].name, cue(1).tracks[7].name);
  EXPECT_EQ(state->selected.peek(), 1u);
}

TEST_F(EditCue, DroppedFilesBecomeAudioTracksInDropOrder) {
  open(0);
  // The extension is matched whatever its case, so FLAC passes. The text file and the name with a
  // byte that is not valid UTF-8 are skipped without stopping the files after them.
  track_list_props(state).on_drop({"/show/one.wav", "/show/notes.txt", "/show/two.FLAC",
                                   std::string("/show/bad\xff.mp3"), "/show/three.mp3"});
  std::vector<std::string> names;
  for (const auto& t : cue(0).tracks) names.push_back(t.name);
  EXPECT_EQ(names, (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(state->selected.peek(), 0u);
}

TEST_F(EditCue, DeletingTheSelectedLastTrackSelectsTheNewLast) {
  open(1);
  state->selected.set(2);
  settle();
  // The key only asks; the track goes when Enter answers the question.
  key("Delete");
  ASSERT_TRUE(state->alerts->view.peek().visible);
  EXPECT_EQ(state->alerts->view.peek().title, "Delete Track");
  EXPECT_EQ(state->alerts->view.peek().content, "Are you sure you want to delete this track?");
  key("Enter");
  ASSERT_EQ(cue(1).tracks.size(), 2u);
  // Index 2 is past the end of the two tracks left, so the selection moves back to 1.
  EXPECT_EQ(state->selected.peek(), 1u);
  // The show is asked to stop the removed track, named by cue id and track id, although nothing
  // was playing here.
  EXPECT_EQ(control.lines(), (std::vector<std::string>{"stop track c1/tg"}));

  // A cancelled question removes nothing; Backspace alone asks nothing.
  key("Backspace", true);
  key("Escape");
  key("Backspace");
  EXPECT_FALSE(state->alerts->view.peek().visible);
  EXPECT_EQ(cue(1).tracks.size(), 2u);
  // The Escape above went to the question and must not have closed the window as well.
  EXPECT_EQ(self->closes, 0);

  store->project.update([](model::Project& p) { p.cues[1].tracks.resize(1); });
  state->selected.set(0);
  settle();
  key("Delete");
  key("Enter");
  EXPECT_TRUE(cue(1).tracks.empty());
  EXPECT_EQ(state->selected.peek(), 0u);
  EXPECT_FALSE(has("input.text-center"));
  // With no track left there is nothing to ask about, so no question appears.
  key("Delete");
  EXPECT_FALSE(state->alerts->view.peek().visible);
}

// A shuffle-on-play GO in the main window reorders the tracks while the
// question is open: the track asked about is the one removed.
TEST_F(EditCue, TheTrackAskedAboutIsRemovedWhateverMovedMeanwhile) {
  open(1);
  state->selected.set(0);
  // The question is about ta, at index 0. The swap then puts tg there and ta at 2, so removing by
  // index would take the wrong track.
  key("Delete");
  store->project.update(
      [](model::Project& p) { std::swap(p.cues[1].tracks[0], p.cues[1].tracks[2]); });
  key("Enter");
  std::vector<std::string> ids;
  for (const auto& t : cue(1).tracks) ids.push_back(t.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"tg", "tc"}));

  // A row's remove action names its own row.
  track_list_props(state).on_remove(1);
  key("Enter");
  ASSERT_EQ(cue(1).tracks.size(), 1u);
  EXPECT_EQ(cue(1).tracks[0].id, "tg");
  track_list_props(state).on_remove(5);  // stale row
  EXPECT_FALSE(state->alerts->view.peek().visible);
}

TEST_F(EditCue, ArrowsClampAndScrollOnlyToARealRow) {
  open(1);
  key("ArrowDown");
  key("ArrowDown");
  EXPECT_EQ(state->selected.peek(), 2u);
  EXPECT_NE(last_scroll_script().find("getElementById(\"tg\")"), std::string::npos);
  key("ArrowDown");
  EXPECT_EQ(state->selected.peek(), 2u);
  // At the last row the selection stays, but a script is still sent, with an empty id. That finds
  // no element, so the page does not scroll.
  EXPECT_NE(last_scroll_script().find("getElementById(\"\")"), std::string::npos);
  state->selected.set(0);
  key("ArrowUp");
  EXPECT_EQ(state->selected.peek(), 0u);
  // An empty list has no last index to clamp to; the selection must stay at 0 and not wrap round.
  store->project.update([](model::Project& p) { p.cues[1].tracks.clear(); });
  key("ArrowDown");
  EXPECT_EQ(state->selected.peek(), 0u);
}

TEST(EditCueScroll, ATrackIdFromAFileOnlyLooksTheElementUp) {
  // The id has to stay one double-quoted string. Its single quotes and brackets need no escape
  // there and come through as they are.
  const std::string script = scroll_row_into_view_script("x');alert(1);('");
  EXPECT_EQ(script,
            "\n        const row = document.getElementById(\"x');alert(1);('\");\n"
            "        if (row) {\n"
            "          row.scrollIntoView({ behavior: 'instant', block: 'nearest' });\n"
            "        }\n");
  // Quote and backslash would end or bend the literal, and older JavaScript also takes a raw
  // U+2028 as a line end inside a string, so all three must come out escaped. The closing script
  // tag is left as it is.
  const std::string quoted = scroll_row_into_view_script("a\"b\\c\u2028d</script>");
  EXPECT_NE(quoted.find("getElementById(\"a\\\"b\\\\c\\u2028d</script>\")"), std::string::npos)
      << quoted;
}

TEST_F(EditCue, SetTrackIndexPutsAHostileIdIntoTheScriptAsAString) {
  // The id is changed before the window opens, so ArrowDown moves from row 0 to the row that
  // carries it.
  store->project.update([](model::Project& p) { p.cues[1].tracks[1].id = "x');alert(1);('"; });
  open(1);
  key("ArrowDown");
  const std::string script = last_scroll_script();
  EXPECT_EQ(script, scroll_row_into_view_script("x');alert(1);('"));
  // Both searches find the same place only if the first alert is followed by the rest of the id
  // and the closing quote, that is, if it is still part of the string.
  EXPECT_EQ(script.find("alert(1);('\")"), script.find("alert(1)"));  // inside the literal
}

TEST_F(EditCue, CtrlTAndTheButtonOpenTheCueTextOfThisCue) {
  open(2);
  // The edited cue moves from index 2 to 1, so the key and the button must both ask for the text
  // of cue 1.
  store->project.update([](model::Project& p) { p.cues.erase(p.cues.begin()); });
  settle();
  key("KeyT", true);
  click(icons::TEXT);
  EXPECT_EQ(text_opened(), (std::vector<std::size_t>{1, 1}));
}

TEST_F(EditCue, TriggerAndMarkerChoicesTakeOnlyValidTexts) {
  open(1);
  choose_trigger(state, "tc", "At Marker");
  EXPECT_EQ(cue(1).tracks[1].trigger, model::Trigger::AtMarker);
  // The text must match exactly, case included; a text that does not match leaves the old trigger.
  choose_trigger(state, "tc", "at marker");
  choose_trigger(state, "tc", "");
  EXPECT_EQ(cue(1).tracks[1].trigger, model::Trigger::AtMarker);
  struct Case {
    const char* value;
    std::uint32_t marker;
  };
  // The cases build on one another: "+3" sets 3, and the four refused texts after it must leave
  // that 3. 4294967296 is one more than 32 bits can hold and must not wrap to 0.
  for (const auto& c :
       std::vector<Case>{{"+3", 3}, {"4294967296", 3}, {"-1", 3}, {"abc", 3}, {"", 3}, {"1", 1}}) {
    choose_marker(state, "tc", c.value);
    EXPECT_EQ(cue(1).tracks[1].marker, c.marker) << c.value;
  }
  // A track id that the cue does not have changes nothing, even with a valid number.
  choose_marker(state, "gone", "7");
  EXPECT_EQ(cue(1).tracks[1].marker, 1u);
}

TEST_F(EditCue, TheMarkerRowOffersOnlyMarkersOfAudioTracksAbove) {
  store->project.update([](model::Project& p) {
    // With each track set to start at a marker, the marker row depends only on what is above the
    // selected track.
    for (auto& t : p.cues[1].tracks) t.trigger = model::Trigger::AtMarker;
    p.cues[1].tracks[2].marker = 1;
  });
  open(1);
  EXPECT_NE(page->html().find("No markers above"), std::string::npos);
  EXPECT_FALSE(has(".grid-2.center-2"));
  // Row 0 has nothing above it, but row 2 has ta with marker 1, which is listed by marker and
  // track name.
  state->selected.set(2);
  settle();
  EXPECT_EQ(page->html().find("No markers above"), std::string::npos);
  ASSERT_TRUE(has(".grid-2.center-2"));
  EXPECT_NE(page->text_content(*page->query_one(".grid-2.center-2")).find("m1 \u00b7 Track ta"),
            std::string::npos);
  store->project.update(
      [](model::Project& p) { p.cues[1].tracks[2].trigger = model::Trigger::ImmediateWithDelay; });
  settle();
  EXPECT_FALSE(has(".grid-2.center-2"));
}

TEST_F(EditCue, ZoomStepsAndResetsWithTheSelection) {
  open(1);
  ASSERT_TRUE(has(".waveform"));
  // Each click doubles the zoom: 2, 4, 8, 16, 32. The sixth must change nothing, as 32 is the
  // limit.
  for (int i = 0; i < 6; ++i) click(icons::ZOOM_IN);
  EXPECT_EQ(state->zoom.peek(), 32.0);
  click(icons::ZOOM_OUT);
  EXPECT_EQ(state->zoom.peek(), 16.0);
  click(icons::ZOOM_FIT);
  EXPECT_EQ(state->zoom.peek(), 1.0);
  click(icons::ZOOM_OUT);
  EXPECT_EQ(state->zoom.peek(), 1.0);
  // Zoom and scroll are both moved off their defaults first, so the reset on selecting another
  // track can be seen.
  click(icons::ZOOM_IN);
  state->scroll.set(0.25);
  state->selected.set(1);
  settle();
  EXPECT_EQ(state->zoom.peek(), 1.0);
  EXPECT_EQ(state->scroll.peek(), 0.0);
  EXPECT_FALSE(has(".waveform"));  // a control track
}

TEST_F(EditCue, TheWaveformBlockNeedsAnAnalysedAudioTrackAtAValidIndex) {
  open(1);
  EXPECT_TRUE(has(".waveform"));
  EXPECT_TRUE(page->query(".wf-time-label").empty());  // not playing
  store->project.update([](model::Project& p) { p.cues[1].tracks[0].audio()->sourceinfo.reset(); });
  settle();
  EXPECT_FALSE(has(".waveform"));
  EXPECT_TRUE(has("input.text-center"));  // the pane stays
  // With an index past the last track the whole pane goes, not just the waveform.
  state->selected.set(7);
  settle();
  EXPECT_FALSE(has("input.text-center"));
}

TEST_F(EditCue, TheTimeLabelsShowOnlyWhileTheTrackPlays) {
  open(1);
  auto labels = [&] {
    std::vector<std::string> out;
    for (auto n : page->query(".wf-time-label")) out.push_back(page->text_content(n));
    return out;
  };
  // Puts a playing entry straight into the cue manager, in place of a real playback.
  auto play = [&](model::Duration until_start, bool finished) {
    store->cue_manager.update([&](playback::CueManager& m) {
      playback::TrackEntry entry;
      entry.elapsed = model::Duration::from_seconds(4);
      entry.remaining = model::Duration::from_seconds(6);
      entry.until_start = until_start;
      entry.finished = finished;
      m.cues["c1"].tracks["ta"] = entry;
      // The manager also maps each track back to its cue, so both maps are filled to keep the
      // entry consistent.
      m.tracks["ta"] = "c1";
    });
    settle();
  };
  EXPECT_TRUE(labels().empty());
  play(model::Duration::from_seconds(2), false);  // waiting for its start
  EXPECT_TRUE(labels().empty());
  play(model::Duration{}, true);
  EXPECT_TRUE(labels().empty());
  play(model::Duration{}, false);
  // Elapsed, remaining and their sum: 4 s and 6 s give a total of 10 s.
  EXPECT_EQ(labels(), (std::vector<std::string>{"00:00:04", "-00:00:06", "00:00:10"}));
}

TEST_F(EditCue, TagsLineShowsWhetherEveryConditionHolds) {
  store->project.update(
      [](model::Project& p) { p.tags = {{.id = "band", .name = "Band", .active = true}}; });
  open(1);
  auto tags_text = [&] {
    for (auto n : page->query(".space-between .label")) {
      auto t = page->text_content(n);
      if (t.starts_with("Tags:")) return t;
    }
    // A text no label would have, so a missing line shows up clearly in the failed comparison.
    return std::string("<none>");
  };
  // The tracks have no tag conditions yet, and with none to fail the line shows a tick.
  EXPECT_EQ(tags_text(), "Tags: \u2713");
  store->project.update([](model::Project& p) {
    // The tag is active but the condition wants it inactive, so one failing condition turns the
    // mark to a cross.
    p.cues[1].tracks[0].tags = {{.id = "band", .requiresactive = false}};
  });
  settle();
  EXPECT_EQ(tags_text(), "Tags: \u2717");
}

TEST_F(EditCue, EachWindowHasItsOwnStoresAndListeners) {
  open(1);
  auto first = state;
  // Root and scope are moved out because open() overwrites these members, which would take the
  // first window down.
  auto first_root = std::move(root);
  auto first_scope = std::move(scope);
  auto first_page = page;
  page = std::make_shared<core::HeadlessPage>();
  open(1);
  EXPECT_NE(first->alerts, state->alerts);
  EXPECT_NE(first->imports, state->imports);
  EXPECT_NE(first->tooltip, state->tooltip);
  EXPECT_NE(first->playback, state->playback);
  // Buttons hint through the window's tooltip, not the native title.
  EXPECT_EQ(page->attribute(button(icons::PLAY), "title"), "");
  // The key goes to the second page only, as the helpers use the page set above.
  key("Delete");
  EXPECT_TRUE(state->alerts->view.peek().visible);
  EXPECT_FALSE(first->alerts->view.peek().visible);

  auto removal_scripts = [&] {
    std::size_t n = 0;
    for (const auto& s : first_page->scripts())
      n += s.text.find("removeEventListener") != std::string::npos;
    return n;
  };
  key("Escape");  // the question

  // A list opened here shows here only, and Escape closes it, not the window.
  auto openers = page->query(".track-pane .dropdown-container button");
  ASSERT_FALSE(openers.empty());
  // The answer has to be waiting before the click, for when the opening list queries the page.
  page->queue_eval_answer(nlohmann::json::array({1280, 800}));
  click(openers[0]);
  EXPECT_TRUE(has(".dropdown-global"));
  EXPECT_FALSE(first_page->query_one(".dropdown-global").has_value());
  key("Escape");
  EXPECT_FALSE(has(".dropdown-global"));
  EXPECT_EQ(self->closes, 0);

  // Unmounting the first window must take its listeners off the page, which shows as further
  // removal scripts.
  const std::size_t before = removal_scripts();
  first_root.reset();
  settle();
  EXPECT_GT(removal_scripts(), before);
}

TEST_F(EditCue, AShownDialogHoldsTheWindowManagersCloseAndEscapeClosesTheWindow) {
  open(1);
  ASSERT_TRUE(self->close_check);
  EXPECT_TRUE(self->close_check());
  // A busy notice has no question to answer but holds the window open just the same.
  state->alerts->show_busy("Bouncing", std::nullopt);
  EXPECT_FALSE(self->close_check());
  state->alerts->hide();
  key("Delete");
  EXPECT_FALSE(self->close_check());
  // The first Escape is used up by the question; only the next one, with nothing open, closes the
  // window.
  key("Escape");  // cancels the question only
  EXPECT_EQ(self->closes, 0);
  EXPECT_TRUE(self->close_check());
  key("Escape");
  EXPECT_EQ(self->closes, 1);
}

// Escape takes an open list and nothing else: over a popup panel or a
// context menu it closes the window, and a list in a popup closes alone. Two
// Escapes sent at once close the list, then the window; the cue is as it was.
TEST_F(EditCue, EscapeClosesAnOpenListElseTheWindowOverAnyPopupOrMenu) {
  struct Case {
    const char* name;
    std::function<void()> open_popup;
    const char* shown;  // what the opening shows
    bool list = false;  // a list is open: it takes the first Escape
  };
  auto context_menu_on = [this](const char* selector) {
    auto area = page->query_one(selector);
    ASSERT_TRUE(area.has_value()) << selector;
    // The area is given a size first, so the click at 400, 50 falls inside it.
    page->fire(*area, core::EventType::resize, core::ResizeEvent{1000, 122});
    core::PointerEvent at;
    at.local_x = at.client_x = at.page_x = 400;
    at.local_y = at.client_y = at.page_y = 50;
    page->fire(*area, core::EventType::contextmenu, at);
    settle();
  };
  const Case cases[] = {
      {"waveform menu", [&] { context_menu_on(".waveform-content"); }, ".context-menu-popup"},
      {"track list menu", [&] { context_menu_on(".cue-list"); }, ".context-menu-popup"},
      {"crossfade popup", [&] { click(icons::CROSSFADE); }, ".popup-button-content"},
      {"list in the timecode popup",
       [&] {
         click(icons::TIMECODE);
         auto opener = page->query_one(".timecode-popup .dropdown-container button");
         ASSERT_TRUE(opener.has_value());
         page->queue_eval_answer(nlohmann::json::array({1280, 800}));
         click(*opener);
       },
       ".dropdown-global", true},
  };
  // Each case gets a new page and a new window, so the count of closes starts from 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    page = std::make_shared<core::HeadlessPage>();
    open(1);
    const model::Cue before = cue(1);
    c.open_popup();
    ASSERT_TRUE(has(c.shown));
    if (c.list) {
      // Both at once, as a quick double press sends them.
      const nlohmann::json escape{{"type", "keydown"}, {"code", "Escape"}, {"ctrl", false}};
      // The key() helper is not used because it settles after each message, and here both must be
      // queued before either is handled. The eight channels tried include closed ones, which are
      // skipped.
      for (std::size_t i = 0; i < 8; ++i) {
        if (!page->channel_open(i)) continue;
        page->send_on_channel(i, escape);
        page->send_on_channel(i, escape);
      }
      settle();
      EXPECT_FALSE(has(".dropdown-global"));
      EXPECT_TRUE(has(".timecode-popup"));
      // Exactly one close: the first Escape was used up by the list, and only the second reached
      // the window.
      EXPECT_EQ(self->closes, 1);
    } else {
      key("Escape");
      EXPECT_EQ(self->closes, 1);
    }
    // Closing by Escape must not count as a choice in the list or the popup.
    EXPECT_EQ(cue(1), before);
  }
}

TEST_F(EditCue, EscapeClosesTheMultitrackDialogFirstAndOtherKeysWait) {
  open(1);
  // Setting the files is enough to show the dialog; the file dialog is not involved.
  state->imports->multitrack_files.set(std::vector<std::filesystem::path>{"/a.wav"});
  settle();
  EXPECT_TRUE(has(".alert-card.import-card"));
  key("ArrowDown");
  key("Delete");
  // Neither key got past the dialog: the selection did not move and no question was opened.
  EXPECT_EQ(state->selected.peek(), 0u);
  EXPECT_FALSE(state->alerts->view.peek().visible);
  // An output list open in the dialog takes the first Escape.
  auto openers = page->query(".alert-card.import-card .dropdown-container button");
  ASSERT_FALSE(openers.empty());
  page->queue_eval_answer(nlohmann::json::array({1280, 800}));
  click(openers[0]);
  ASSERT_TRUE(has(".dropdown-global"));
  key("Escape");
  EXPECT_FALSE(has(".dropdown-global"));
  EXPECT_TRUE(has(".alert-card.import-card"));
  // The list is gone, so this Escape is for the dialog; the window stays open behind it.
  key("Escape");
  EXPECT_FALSE(state->imports->multitrack_files.peek().has_value());
  EXPECT_EQ(self->closes, 0);
}

TEST(EditCueRegistration, TheProgramsCueEditorWindowsHoldTheEditor) {
  auto contents = program_window_contents(std::make_shared<const WindowServices>());
  auto store = window_tests::quiet_store();
  // Checks only that the program has content for this kind of window; nothing is mounted.
  EXPECT_TRUE(
      contents
          .make(WindowKind::edit_cue,
                WindowProps{.store = store, .cue_index = 0, .cue_id = "c0", .imports = nullptr})
          .has_value());
}

TEST_F(EditCue, TheThemeFollowsTheSettings) {
  open(1);
  auto body_scripts = [&] {
    std::vector<std::string> out;
    for (const auto& s : page->scripts()) {
      if (s.text.find("document.body.className") != std::string::npos) out.push_back(s.text);
    }
    return out;
  };
  // The theme is already written once or more on mounting, so the change is measured from here,
  // and one switch must send exactly one script.
  const std::size_t before = body_scripts().size();
  ASSERT_GE(before, 1u);
  store->settings.update([](project::Settings& s) { s.dark_mode = !s.dark_mode; });
  settle();
  EXPECT_EQ(body_scripts().size(), before + 1);
}

// One key with what is open, and what it did.
struct KeyCase {
  const char* code;
  bool ctrl;
  bool dialog;
  bool multitrack;
  // The effects in order, joined by ", "; an empty text means the key did nothing.
  const char* effect;
};

class EditCueKeys : public ::testing::TestWithParam<KeyCase> {};

// GoogleTest finds this by the argument's type and uses it to show a failing case in words, not as
// raw bytes.
void PrintTo(const KeyCase& k, std::ostream* os) {
  *os << (k.ctrl ? "Ctrl+" : "") << k.code << (k.dialog ? " in a dialog" : "")
      << (k.multitrack ? " multitrack" : "") << " -> " << k.effect;
}

// Sends one key to the handler, with a dialog or the multitrack import open as the case says, and
// compares what was called. There is no page, so only the handler's own choice between the actions
// is tested.
TEST_P(EditCueKeys, TheKeyTable) {
  const KeyCase& c = GetParam();
  runtime::asio::io_context io;
  state::AlertStore alerts{io.get_executor()};
  state::ImportStore imports;
  std::vector<std::string> effects;
  if (c.dialog) {
    alerts.show(
        {.title = "Delete Track", .yes = "Delete", .cancel = state::CancelButton::shown},
        [&effects](state::AlertResult r, std::optional<std::string>) -> runtime::Task<void> {
          effects.push_back(r == state::AlertResult::Yes ? "dialog yes" : "dialog no");
          co_return;
        });
  }
  if (c.multitrack) imports.multitrack_files.set(std::vector<std::filesystem::path>{"/a.wav"});
  EditCueKeyLinks links{
      .alerts = alerts,
      .imports = imports,
      .close_window = [&] { effects.push_back("close window"); },
      .ask_remove_selected = [&] { effects.push_back("ask delete"); },
      .move_selection = [&](int d) { effects.push_back("move " + std::to_string(d)); },
      .edit_cue_text = [&] { effects.push_back("cue text"); },
  };
  handle_edit_cue_message({{"type", "keydown"}, {"code", c.code}, {"ctrl", c.ctrl}}, links);
  // The dialog's answer is a coroutine on this io_context, so it notes its effect only once the
  // context has run.
  for (int i = 0; i < 4; ++i) {
    io.restart();
    io.poll();
  }
  // The handler has no link for closing the import; it shows only in the files being cleared from
  // the store.
  if (c.multitrack && !imports.multitrack_files.peek()) effects.push_back("close multitrack");
  // Catches a dialog that went away without giving an answer, which no callback would report.
  if (c.dialog && !alerts.view.peek().visible && effects.empty())
    effects.push_back("dialog closed");
  std::string all;
  for (const auto& e : effects) all += (all.empty() ? "" : ", ") + e;
  EXPECT_EQ(all, c.effect);
}

// An open dialog or import comes before the window's own keys: Delete asks on its own but does
// nothing with either open. Delete works with or without Ctrl, while Backspace and KeyT need it.
INSTANTIATE_TEST_SUITE_P(Keys, EditCueKeys,
                         ::testing::Values(
                             // code, ctrl, dialog, multitrack -> effect
                             KeyCase{"Escape", false, false, false, "close window"},
                             KeyCase{"Escape", false, true, false, "dialog no"},
                             KeyCase{"Enter", false, true, false, "dialog yes"},
                             KeyCase{"Delete", false, true, false, ""},
                             KeyCase{"Escape", false, false, true, "close multitrack"},
                             KeyCase{"ArrowUp", false, false, true, ""},
                             KeyCase{"Delete", false, false, true, ""},
                             KeyCase{"KeyT", true, false, true, ""},
                             KeyCase{"Delete", false, false, false, "ask delete"},
                             KeyCase{"Delete", true, false, false, "ask delete"},
                             KeyCase{"Backspace", true, false, false, "ask delete"},
                             KeyCase{"Backspace", false, false, false, ""},
                             KeyCase{"ArrowUp", false, false, false, "move -1"},
                             KeyCase{"ArrowDown", false, false, false, "move 1"},
                             KeyCase{"KeyT", true, false, false, "cue text"},
                             KeyCase{"KeyT", false, false, false, ""},
                             KeyCase{"Space", false, false, false, ""}));

TEST(EditCueKeyMessages, OddMessagesDoNothing) {
  runtime::asio::io_context io;
  state::AlertStore alerts{io.get_executor()};
  state::ImportStore imports;
  int calls = 0;
  EditCueKeyLinks links{
      .alerts = alerts,
      .imports = imports,
      .close_window = [&] { ++calls; },
      .ask_remove_selected = [&] { ++calls; },
      .move_selection = [&](int) { ++calls; },
      .edit_cue_text = [&] { ++calls; },
  };
  // Covers a message that is no object, a missing or numeric code, a ctrl that is a text or a
  // number, a key release and a missing type. Only a real true counts as Ctrl: if "yes" or 1 did,
  // KeyT would open the cue text and raise the count.
  for (const auto& m : {nlohmann::json(3), nlohmann::json{{"type", "keydown"}},
                        nlohmann::json{{"type", "keydown"}, {"code", 7}},
                        nlohmann::json{{"type", "keydown"}, {"code", "KeyT"}, {"ctrl", "yes"}},
                        nlohmann::json{{"type", "keydown"}, {"code", "KeyT"}, {"ctrl", 1}},
                        nlohmann::json{{"type", "keyup"}, {"code", "Escape"}},
                        nlohmann::json{{"code", "Escape"}}}) {
    handle_edit_cue_message(m, links);
  }
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace qv::ui::windows::edit_cue_tests
