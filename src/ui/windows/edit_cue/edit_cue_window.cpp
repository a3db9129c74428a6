/*
 * Draws the cue editor window and wires it to the project store, playback and its own dialogs. The
 * first draw builds the shared state, hands it to the caller and installs the close check and the
 * message handler; later draws reuse it, provide its stores as context and look the cue up by id.
 * Controls are drawn from copies of the cue's fields, and their callbacks write through the store,
 * which the draw subscribes to. The cue's index is looked up afresh before each use, because cues
 * can move while the window is open. When the cue is gone, nothing is drawn.
 */
#include "ui/windows/edit_cue/edit_cue_window.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/task.h"
#include "state/cue_editor_ops.h"
#include "state/cue_store_ops.h"
#include "ui/core/page_host.h"
#include "ui/widgets/button.h"
#include "ui/widgets/clock_input.h"
#include "ui/widgets/dropdown.h"
#include "ui/widgets/icons.h"
#include "ui/widgets/popup_button.h"
#include "ui/widgets/text_input.h"
#include "ui/widgets/time_input.h"
#include "ui/widgets/timecode_input.h"
#include "ui/widgets/tooltip.h"
#include "ui/windows/edit_cue/edit_cue_keys.h"
#include "ui/windows/edit_cue/edit_cue_state.h"
#include "ui/windows/edit_cue/edit_cue_tracks.h"
#include "ui/windows/eq/eq_window.h"
#include "ui/windows/import_dialogs/multitrack_dialog.h"
#include "ui/windows/window_openers.h"
#include "ui/windows/window_root.h"

namespace qv::ui::windows {
namespace {

using core::el;
using core::text;
using core::VNode;
using StatePtr = std::shared_ptr<EditCueState>;

VNode cue_icon_button(std::string_view icon, std::string hint, bool active,
                      std::function<void()> action) {
  return widgets::default_button(widgets::DefaultButtonProps{
      .icon = icon,
      .toggled = active,
      .hint = std::move(hint),
      .onclick = [action = std::move(action)](const core::PageEvent&) { action(); },
  });
}

// A cue control that opens a panel below it: the button shows whether the
// setting is in use, and clicking it opens or closes the panel.
VNode cue_popup(std::string key, std::string_view icon, std::string hint, bool active,
                const core::OwnedSignal<bool>& open, std::function<VNode()> panel) {
  // The panel is passed as a function rather than a finished node, so whatever it shows has to be
  // captured by value; a reference to the drawn cue could outlive that cue.
  return widgets::popup_button(widgets::PopupButtonProps{
                                   .open = open,
                                   .hint = std::move(hint),
                                   .icon = icon,
                                   .toggled = active,
                                   .children = std::move(panel),
                               })
      .key(std::move(key));
}

// The common way for the controls here to change plain cue fields. The cue is named by id, so an
// edit still reaches it after it has moved in the main window.
void write_cue(const StatePtr& s, const std::function<void(model::Cue&)>& change) {
  state::set_cue_field(*s->links->store, s->cue_id(), change);
}

void play_cue(const StatePtr& s) {
  auto index = s->cue_index();
  // go_links is empty when the window was opened without services; the button then does nothing.
  if (!index || !s->links->go_links) return;
  runtime::spawn(s->links->ui, [links = s->links, cue = *index](std::stop_token) {
    // Values go in as parameters because a coroutine keeps those in its frame, while lambda
    // captures would be gone with the lambda. std::nullopt as the track plays the cue as a whole,
    // where play_selected_track passes one track's index.
    return [](std::shared_ptr<EditCueLinks> l, std::size_t i) -> runtime::Task<void> {
      // The main window's selection is the operator's standby: an editor's
      // play leaves it where it is.
      auto playing = state::play_cue_safe(*l->store, l->go_links(), i, std::nullopt, 0.0,
                                          state::SelectNext::no);
      co_await std::move(playing);
    }(links, cue);
  });
}

// Like play_cue, this fixes the cue's index at the click and does nothing when the cue or the
// playback links are absent. The fade is left at its default.
void stop_cue(const StatePtr& s) {
  auto index = s->cue_index();
  if (!index || !s->links->go_links) return;
  runtime::spawn(s->links->ui, [links = s->links, cue = *index](std::stop_token) {
    return links->go_links().control.stop_cue(cue, playback::StopFade{});
  });
}

// Reached from both the toolbar button and the window's key messages. The text editor takes an
// index, so the id is translated at the moment of opening.
void edit_cue_text(const StatePtr& s) {
  if (s->links->store->project.peek().cues.empty()) return;
  auto index = s->cue_index();
  if (index && s->links->edit_cue_text) s->links->edit_cue_text(*index);
}

VNode crossfade_panel(const StatePtr& s, model::Duration crossfade) {
  auto panel = el("div").attr("class", "horizontal");
  panel.append(widgets::time_input::time_input(widgets::time_input::TimeInputProps{
      .value = crossfade,
      .onchange =
          [s](model::Duration d) { write_cue(s, [d](model::Cue& c) { c.trackcrossfade = d; }); },
  }));
  return panel;
}

// The button lights up for any non-zero crossfade. The duration is copied into the panel's
// function, so the panel does not depend on the drawn cue staying alive.
VNode crossfade_popup(const StatePtr& s, const model::Cue& cue) {
  return cue_popup("crossfade", widgets::icons::CROSSFADE, "Crossfade tracks",
                   cue.trackcrossfade != model::Duration{}, s->crossfade_open,
                   [s, crossfade = cue.trackcrossfade] { return crossfade_panel(s, crossfade); });
}

VNode shuffle_panel(const StatePtr& s, bool on_play) {
  auto panel = el("div").attr("class", "horizontal");
  panel.append(widgets::default_button(widgets::DefaultButtonProps{
      .text = "Now",
      .onclick =
          [s](const core::PageEvent&) {
            // "Now" acts on the cue once and leaves the "On Play" setting alone. The panel closes
            // afterwards even if the cue was not found.
            if (auto index = s->cue_index()) state::randomize(*s->links->store, *index);
            s->shuffle_open.set(false);
          },
  }));
  panel.append(widgets::default_button(widgets::DefaultButtonProps{
      .toggled = on_play,
      .text = "On Play",
      .onclick =
          [s](const core::PageEvent&) {
            // The flag is flipped from its value in the store, not from the on_play copy drawn on
            // the button, so a stale drawing cannot write back an old value.
            write_cue(s, [](model::Cue& c) { c.randomize_on_play = !c.randomize_on_play; });
            s->shuffle_open.set(false);
          },
  }));
  return panel;
}

VNode shuffle_popup(const StatePtr& s, const model::Cue& cue) {
  return cue_popup("shuffle", widgets::icons::SHUFFLE, "Shuffle", cue.randomize_on_play,
                   s->shuffle_open,
                   [s, on_play = cue.randomize_on_play] { return shuffle_panel(s, on_play); });
}

// The fields of the cue that the auto start panel shows.
struct AutostartFields {
  bool autoplay = false;
  model::Duration starttime;
  model::Duration endtime;
};

// Unlike the shuffle buttons, "On" leaves the panel open, so the two times next to it can be set
// in the same visit.
VNode autostart_panel(const StatePtr& s, const AutostartFields& cue) {
  using widgets::clock_input::clock_input;
  using widgets::clock_input::ClockInputProps;
  auto panel = el("div").attr("class", "horizontal");
  panel.append(widgets::default_button(widgets::DefaultButtonProps{
      .toggled = cue.autoplay,
      .text = "On",
      .onclick =
          [s](const core::PageEvent&) {
            write_cue(s, [](model::Cue& c) { c.autoplay = !c.autoplay; });
          },
  }));
  // The two clock inputs differ only in the field they write, and their keys keep them apart
  // between draws. The start is not compared with the end here.
  panel.append(clock_input(ClockInputProps{
                               .value = cue.starttime,
                               .onchange =
                                   [s](model::Duration d) {
                                     write_cue(s, [d](model::Cue& c) { c.starttime = d; });
                                   },
                           })
                   .key("start"));
  panel.append(el("div").attr("class", "label").child(text("-")));
  panel.append(clock_input(ClockInputProps{
                               .value = cue.endtime,
                               .onchange =
                                   [s](model::Duration d) {
                                     write_cue(s, [d](model::Cue& c) { c.endtime = d; });
                                   },
                           })
                   .key("end"));
  return panel;
}

VNode autostart_popup(const StatePtr& s, const model::Cue& cue) {
  // Only autoplay lights the button; times entered while it is off are kept but do not mark it as
  // in use. Start and end have the same type, so their order in the braces must match
  // AutostartFields or they would swap silently.
  return cue_popup("autostart", widgets::icons::CLOCK, "Auto start", cue.autoplay,
                   s->autostart_open,
                   [s, fields = AutostartFields{cue.autoplay, cue.starttime, cue.endtime}] {
                     return autostart_panel(s, fields);
                   });
}

// Copies of the cue's timecode settings for the panel. They are filled by position in
// timecode_popup, and the neighbouring members share types, so reordering them here without
// changing that line would still compile and mix up run and trigger.
struct TimecodeFields {
  std::string run_source;
  std::string trigger_source;
  model::Duration run_start;
  model::Duration trigger_time;
};

// A timecode field at the rate of `source` whose change writes one of the
// cue's times.
VNode timecode_time(const StatePtr& s, model::Duration value, std::string_view source,
                    model::Duration model::Cue::*field) {
  // The member pointer decides which time is written, so the trigger and run rows share this code
  // while each takes its rate from its own source.
  return widgets::timecode_input::timecode_input(widgets::timecode_input::TimecodeInputProps{
      .value = value,
      .rate = source_fps(*s->links->store, source),
      .onchange =
          [s, field](model::Duration d) { write_cue(s, [&](model::Cue& c) { c.*field = d; }); },
  });
}

// The timecode panel's source choice, then the trigger row while a trigger
// source is set and the run row while a run source is set, each at its
// source's frame rate.
VNode timecode_panel(const StatePtr& s, const TimecodeFields& tc) {
  const std::string& run_source = tc.run_source;
  const std::string& trigger_source = tc.trigger_source;
  auto panel = el("div").attr("class", "grid-2-stretch center-2 timecode-popup");
  panel.append(el("div").key("source-label").attr("class", "label").child(text("Source")));
  std::vector<widgets::DropdownOption> sources = {{"", "None"}};
  // Reading with get subscribes to the project, so added or renamed sources show up while the
  // panel is open.
  for (const auto& source : s->links->store->project.get().timecode_sources) {
    sources.emplace_back(source.id, source.name);
  }
  // One dropdown stands for both sources and prefers the run source. With only a trigger source
  // set, that one is shown; with neither set, the value matches the "None" entry.
  panel.append(widgets::dropdown(widgets::DropdownProps{
                                     .options = std::move(sources),
                                     .value = run_source.empty() ? trigger_source : run_source,
                                     .onchange =
                                         [s](const std::string& value, const std::string&) {
                                           state::choose_timecode_source(*s->links->store,
                                                                         s->cue_id(), value);
                                         },
                                 })
                   .key("source"));
  // The two rows are decided independently, so a cue with both sources set shows both, each at the
  // rate of its own source.
  if (!trigger_source.empty()) {
    panel.append(el("div").key("trigger-label").attr("class", "label").child(text("Trigger at")));
    panel.append(timecode_time(s, tc.trigger_time, trigger_source, &model::Cue::tctriggertime)
                     .key("trigger-time"));
  }
  if (!run_source.empty()) {
    panel.append(el("div").key("run-label").attr("class", "label").child(text("Run from")));
    panel.append(
        timecode_time(s, tc.run_start, run_source, &model::Cue::tcrunstart).key("run-time"));
  }
  return panel;
}

VNode timecode_popup(const StatePtr& s, const model::Cue& cue) {
  // Either source is enough to light the button. The times are not considered, so a leftover time
  // without a source does not count as use.
  const bool active = !cue.tctriggersource.empty() || !cue.tcrunsource.empty();
  return cue_popup("timecode", widgets::icons::TIMECODE, "Timecode", active, s->timecode_open,
                   [s, tc = TimecodeFields{cue.tcrunsource, cue.tctriggersource, cue.tcrunstart,
                                           cue.tctriggertime}] { return timecode_panel(s, tc); });
}

VNode cue_controls(const StatePtr& s, const model::Cue& cue) {
  auto row = el("div").attr("class", "horizontal end");
  row.append(crossfade_popup(s, cue));
  // Loop and lock flip the value held in the store at the click; the drawn value only decides
  // whether the button looks pressed.
  row.append(cue_icon_button(widgets::icons::LOOPING, "Loop cue", cue.loop, [s] {
               write_cue(s, [](model::Cue& c) { c.loop = !c.loop; });
             }).key("loop"));
  row.append(cue_icon_button(widgets::icons::LOCK, "Protect from Stop All (force stop: Shift+Esc)",
                             cue.locked,
                             [s] { write_cue(s, [](model::Cue& c) { c.locked = !c.locked; }); })
                 .key("lock"));
  row.append(shuffle_popup(s, cue));
  row.append(cue_icon_button(widgets::icons::TEXT, "Edit cue text", false, [s] {
               edit_cue_text(s);
             }).key("text"));
  row.append(autostart_popup(s, cue));
  row.append(timecode_popup(s, cue));
  return row;
}

VNode cue_buttons(const StatePtr& s) {
  auto group = el("div").attr("class", "horizontal");
  group.append(cue_icon_button(widgets::icons::PLAY, "Play cue", false, [s] { play_cue(s); }));
  group.append(cue_icon_button(widgets::icons::STOP, "Stop cue", false, [s] { stop_cue(s); }));
  // Preview plays the selected track alone from its beginning, through the same function as a seek
  // in the waveform.
  group.append(cue_icon_button(widgets::icons::PREVIEW, "Preview track", false,
                               [s] { play_selected_track(s, 0.0); }));
  return group;
}

// The name field spans the top, the track list and the selected track's pane stand side by side
// below it, and the waveform takes the bottom. The pane and the waveform may come back as empty
// fragments, which leaves the rest of the layout as it is.
VNode editor(const StatePtr& s, const model::Cue& cue) {
  auto container = el("div").key("container").attr("class", "container vertical stretch-2 padding");
  container.append(el("div")
                       .attr("class", "horizontal")
                       .child(el("div").attr("class", "label").child(text("Name:")))
                       .child(widgets::text_input(widgets::TextInputProps{
                           .value = cue.name,
                           .oninput =
                               [s](const std::string& name) {
                                 write_cue(s, [&name](model::Cue& c) { c.name = name; });
                               },
                           .class_name = "fill",
                       })));

  auto left = el("div").attr("class", "vertical stretch-2");
  left.append(el("div")
                  .attr("class", "horizontal space-between")
                  .child(cue_buttons(s))
                  .child(track_toolbar(s)));
  left.append(track_list(s));
  auto right = el("div").attr("class", "vertical stretch-2");
  right.append(cue_controls(s, cue));
  right.append(selected_track_pane(s, cue));
  container.append(
      el("div").attr("class", "grid-2 fill").child(std::move(left)).child(std::move(right)));
  container.append(waveform_block(s, cue));
  return container;
}

VNode render_edit_cue(const EditCueProps& props) {
  auto store = props.store;
  auto page = core::use_page();
  auto context = core::use_context<WindowContext>();
  auto messages = core::use_context<WindowMessages>();
  // Only ever drawn under a window root, which gives both.
  if (!context || !context->host || !messages) return core::fragment({});

  // Everything in this block is built once and then kept, so the props it reads, services
  // included, count only as they were on the first draw.
  auto& s = core::use_first([&] {
    auto st = std::make_shared<EditCueState>();
    const runtime::Executor ui = context->host->ui;
    st->links = std::make_shared<EditCueLinks>(EditCueLinks{
        .store = store,
        .cue_index = props.cue_index,
        .cue_id = props.cue_id,
        .ui = ui,
        .go_links = props.services ? props.services->go_links : nullptr,
        .playback = props.services ? props.services->playback : nullptr,
        .dialogs = props.services ? props.services->dialogs : nullptr,
        .pool = props.services ? props.services->pool : nullptr,
        .edit_cue_text =
            [context, ui](std::size_t index) {
              runtime::spawn(ui, [context, index](std::stop_token) {
                return windows::edit_cue_text(*context, index, OnMainWindow::no);
              });
            },
        .close =
            [context] {
              // The window is held weakly, so a close request that comes after it has gone does
              // nothing.
              if (auto self = context->self.lock()) self->close();
            },
    });
    st->tooltip = core::use_context<widgets::TooltipStore>();
    st->alerts = core::use_context<state::AlertStore>();
    // An alert store from the surroundings is shared if there is one; otherwise the window makes
    // its own, so the removal question can rely on alerts being set.
    if (!st->alerts) st->alerts = std::make_shared<state::AlertStore>(ui);
    // Each editor has its own import store, so files picked here open the multitrack dialog in
    // this window and not in another editor.
    st->imports = std::make_shared<state::ImportStore>();
    st->playback = std::make_shared<state::GlobalRowPlayback>(store);
    // The getter captures the store and the id rather than the state that owns it; capturing the
    // state would form a cycle and neither would be freed.
    st->tracks = std::make_shared<rows::ItemsStore<model::Track>>(
        [store, id = props.cue_id]() -> const std::vector<model::Track>& {
          // The getter returns a reference, so the empty result needs storage that outlives the
          // call; a local vector would dangle.
          static const std::vector<model::Track> kNone;
          const auto& project = store->project.get();
          auto index = state::cue_index_by_id(project, id);
          return index ? project.cues[*index].tracks : kNone;
        });
    st->page = page;
    // Built after the links and alerts because it copies from both. Moving it above them would
    // hand the audio pane null pointers.
    st->audio_links =
        std::make_shared<const track_audio::AudioTrackLinks>(track_audio::AudioTrackLinks{
            .store = store,
            .ui = ui,
            .alerts = st->alerts,
            .pool = st->links->pool,
            .dialogs = st->links->dialogs,
            .playback = st->links->playback,
            .open_eq =
                [context](std::string cue_id, std::string track_id) {
                  return open_eq_window(
                      *context, state::EqTarget::track(std::move(cue_id), std::move(track_id)));
                },
            .bounce = dsp::bounce});
    // The caller receives the state only when all of its members are filled.
    props.mounted(st);
    return st;
  });

  // The stores are provided on every draw so that components below can find them without props.
  // The playback goes in under the type model::RowPlayback, which is the type a reader has to ask
  // for.
  core::provide_context(s->alerts);
  core::provide_context(s->imports);
  core::provide_context<model::RowPlayback>(s->playback);

  core::use_first([&] {
    // The window manager's close waits while a question or a bounce shows.
    if (auto self = context->self.lock()) {
      // True lets the window close. The check captures only the alerts, so it does not keep the
      // rest of the state alive.
      self->set_close_check([alerts = s->alerts] { return !alerts->view.peek().visible; });
    }
    {
      std::weak_ptr<EditCueState> weak = s;
      // The handler lives in the window's message object, which is not part of this state. A weak
      // pointer keeps it from prolonging the state's life; locking it holds the state while one
      // message is handled.
      messages->handler = [weak](const nlohmann::json& m) {
        auto st = weak.lock();
        if (!st) return;
        handle_edit_cue_message(
            m, EditCueKeyLinks{
                   .alerts = *st->alerts,
                   .imports = *st->imports,
                   .close_window = [st] { st->links->close(); },
                   .ask_remove_selected = [st] { ask_remove_track(st, st->selected.peek()); },
                   .move_selection =
                       [st](int delta) {
                         auto p = st->page.lock();
                         // The sum may fall outside the list, and set_track_index clamps it. At
                         // selection 0 a delta of -1 gives -1 and stays at 0; in a list of three,
                         // 2 plus 1 gives 3 and stays at 2.
                         set_track_index(static_cast<std::int32_t>(st->selected.peek()) + delta,
                                         st->cue_id(), st->selected, *st->links->store, p.get());
                       },
                   .edit_cue_text = [st] { edit_cue_text(st); },
               });
      };
    }
    // The value has no meaning; the block runs for its side effects and use_first needs something
    // to keep.
    return true;
  });
  // Messages that arrive after the editor has left the page find no handler.
  core::use_unmount([messages] { messages->handler = nullptr; });

  // Another track starts unzoomed at its beginning.
  core::use_effect([s] {
    (void)s->selected.get();
    // The read just before this line is there to subscribe the effect to the selection. Zoom and
    // scroll are only written here, never read, so zooming does not start the effect again and
    // undo itself.
    s->zoom.set(1.0);
    s->scroll.set(0.0);
    return core::Cleanup{};
  });

  const auto& project = store->project.get();
  auto index = state::cue_index_by_id(project, props.cue_id);
  // This check stands after all the hooks, so they run in the same order on each draw whether or
  // not the cue still exists.
  if (!index) return core::fragment({});
  std::vector<VNode> top;
  // The files are set by the multitrack button once the dialog has returned. Reading them with get
  // makes the window redraw when they arrive or are cleared.
  if (s->imports->multitrack_files.get()) {
    // The dialog gets no props and takes its data from the import store provided above. Its key,
    // and the editor's own "container" key, keep the two apart when the dialog comes and goes
    // ahead of the editor.
    top.push_back(multitrack_dialog({}).key("multitrack-dialog"));
  }
  top.push_back(editor(s, project.cues[*index]));
  return core::fragment(std::move(top));
}

}  // namespace

// Uses peek, so event handlers and tasks can call it without subscribing to the project. The
// result holds only until cues next move, so callers should ask again after any wait.
std::optional<std::size_t> EditCueState::cue_index() const {
  return state::cue_index_by_id(links->store->project.peek(), links->cue_id);
}

const core::FunctionComponent<EditCueProps> edit_cue_window{"edit_cue_window", render_edit_cue};

// Reads the project without subscribing. The timecode panel still follows changes to the sources
// because it reads the project with get itself.
model::FrameRate source_fps(const state::GlobalStore& store, std::string_view source_id) {
  return state::source_fps(store.project.peek(), source_id);
}

}  // namespace qv::ui::windows
