/*
 * Builds the strip of icon buttons at the top of the main window, in three groups whose clicks act
 * on the shared stores, on playback and on the window host. Short actions run inside the click
 * itself; those that have to wait go through `spawn`, which starts them in the bar's own task set.
 * The settings toggles change the same signal that the render reads, so a click leads to a redraw
 * with the matching icon. Handlers hold copies of the shared pointers, because they run long after
 * the render that made them has returned.
 */
#include "ui/windows/main/top_bar.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "project/settings_ops.h"
#include "state/cue_list_commands.h"
#include "state/cues_from_files.h"
#include "state/selection.h"
#include "ui/widgets/add_file.h"
#include "ui/widgets/button.h"
#include "ui/widgets/device_meters.h"
#include "ui/widgets/icons.h"
#include "ui/widgets/popup_button.h"
#include "ui/widgets/tags_editor.h"
#include "ui/windows/window_openers.h"

namespace qv::ui::windows {
namespace {

using core::el;
using core::VNode;

// Drops the page event, so the buttons below can pass plain closures without parameters.
VNode top_bar_button(std::string_view icon, std::string hint, std::function<void()> click) {
  return widgets::default_button(widgets::DefaultButtonProps{
      .icon = icon,
      .hint = std::move(hint),
      .onclick = [click = std::move(click)](const core::PageEvent&) { click(); },
  });
}

// Flips a setting through its operation, which saves the file at once.
template <class Toggle>
std::function<void()> settings_toggle(std::shared_ptr<state::GlobalStore> store, Toggle toggle) {
  return [store = std::move(store), toggle] {
    store->settings.update([&](project::Settings& s) {
      // The save callback refers to this closure's `store`, so the operation has to call it before
      // returning and must not keep it. It ignores the settings it is handed, since save_settings
      // works on the store itself.
      toggle(s, [&store](const project::Settings&) { store->save_settings(); });
    });
  };
}

// Has no default case on purpose of use: a compiler that warns about unhandled enumerators can
// then point here when a new visibility is added.
std::string_view cue_text_visibility_icon(model::CueTextVisibility v) {
  switch (v) {
    case model::CueTextVisibility::Show:
      return widgets::icons::TEXT_CUE_VISIBILITY_ON;
    case model::CueTextVisibility::Hide:
      return widgets::icons::TEXT_CUE_VISIBILITY_OFF;
    case model::CueTextVisibility::Dynamic:
      return widgets::icons::TEXT_CUE_VISIBILITY_DYNAMIC;
  }
  // Reached only by a value outside the cases above; without this return, running off the end
  // would be undefined behaviour.
  return widgets::icons::TEXT_CUE_VISIBILITY_ON;
}

// Tells the single dialog coroutine what to do with the chosen files, so the three file buttons
// differ only in this value.
enum class FilesTo { cue_per_file, one_cue, multitrack };

// Takes `links` by value: the coroutine frame then owns a share of them for as long as the dialog
// stays open, whatever becomes of the click handler.
runtime::Task<void> add_from_dialog(std::shared_ptr<const TopBarLinks> links, FilesTo to) {
  if (links->dialogs == nullptr) co_return;
  std::string project_path = links->store->project_path.peek().string();
  std::vector<std::filesystem::path> chosen =
      co_await widgets::open_file_generic(*links->dialogs, std::move(project_path));
  // An empty choice runs no command, so no cue is added and multitrack files set earlier stay as
  // they are.
  if (chosen.empty()) co_return;
  switch (to) {
    case FilesTo::cue_per_file:
      state::add_cue_per_file(*links->store, chosen);
      break;
    case FilesTo::one_cue:
      state::add_cue_with_files(*links->store, chosen);
      break;
    case FilesTo::multitrack:
      // A target left by the cue editor would add these tracks to its cue.
      links->imports->multitrack_target_cue.set(std::nullopt);
      // Set after the target is cleared, so that code reacting to the new files does not find the
      // old target still in place.
      links->imports->multitrack_files.set(std::move(chosen));
      break;
  }
}

// The use_ calls stand outside every condition and run in the same order on each render; keep new
// ones that way too.
VNode render_top_bar(const TopBarProps& props) {
  auto links = props.links;
  auto store = links->store;
  auto& tasks = core::use_tasks();
  // The reference serves this render only, to pick icons. The toggles go through `store` instead
  // and so flip the setting as it is at the click.
  const auto& settings = store->settings.get();

  // Turns a coroutine function into a click handler. `body` is copied for each click, so a button
  // can be used again while an earlier task still runs. `tasks` is held by reference in handlers
  // that outlive this call, so it must be the component's lasting task set and not a local object.
  auto spawn = [&tasks](std::function<runtime::Task<void>()> body) {
    return [&tasks, body = std::move(body)] {
      tasks.spawn([body](std::stop_token) { return body(); });
    };
  };

  auto start = el("div").attr("class", "horizontal start");
  start.append(
      top_bar_button(widgets::icons::ADD, "Add empty cue", [store] { state::add_cue(*store); }));
  start.append(top_bar_button(widgets::icons::FILE, "Add new cue per file", spawn([links] {
                                return add_from_dialog(links, FilesTo::cue_per_file);
                              })));
  start.append(top_bar_button(widgets::icons::ADD_LIST, "Add files to new cue",
                              spawn([links] { return add_from_dialog(links, FilesTo::one_cue); })));
  start.append(top_bar_button(widgets::icons::MULTITRACK, "Add multitrack cue", spawn([links] {
                                return add_from_dialog(links, FilesTo::multitrack);
                              })));

  auto center = el("div").attr("class", "horizontal center");
  center.append(top_bar_button(
      widgets::icons::PLAY, "Play selected cue", spawn([links]() -> runtime::Task<void> {
        // Read when the task runs rather than during the render, so the cue played is the one
        // selected at that moment and not the one selected when the bar was last drawn.
        std::size_t cue = links->store->selected_cue.peek();
        auto playing = state::play_cue_safe(*links->store, links->go_links(), cue, std::nullopt,
                                            0.0, state::SelectNext::yes);
        co_await std::move(playing);
      })));
  center.append(top_bar_button(
      widgets::icons::STOP, "Stop selected cue", spawn([links]() -> runtime::Task<void> {
        // The links are asked for again on each click instead of being kept from the render, so a
        // stop acts on whatever go_links returns by then.
        auto stopping = links->go_links().control.stop_cue(links->store->selected_cue.peek(), {});
        co_await std::move(stopping);
      })));
  center.append(top_bar_button(
      widgets::icons::STOP_ALL, "Stop all cues", spawn([links]() -> runtime::Task<void> {
        auto stopping = links->go_links().control.stop_all(playback::LockedCues::spare, {});
        co_await std::move(stopping);
      })));
  center.append(top_bar_button(widgets::icons::RESET, "Reset played",
                               [store] { state::reset_played_cues(*store); }));
  // The icon shows the present state, not the one a click leads to: with `multiplay` true it is
  // MULTIPLAY, and the redraw after a click shows SINGLEPLAY. The next two toggles work alike.
  center.append(top_bar_button(
      settings.multiplay ? widgets::icons::MULTIPLAY : widgets::icons::SINGLEPLAY,
      "Toggle single/multi play", settings_toggle(store, project::toggle_multiplay)));
  center.append(top_bar_button(settings.select_next_cue_on_play
                                   ? widgets::icons::SELECT_NEXT_ON_PLAY
                                   : widgets::icons::KEEP_SELECTION_ON_PLAY,
                               "Toggle select next after play",
                               settings_toggle(store, project::toggle_select_next_cue_on_play)));
  center.append(top_bar_button(cue_text_visibility_icon(settings.cue_text_visibility),
                               "Toggle cue text visibility",
                               settings_toggle(store, project::toggle_cue_text_visibility)));

  auto end = el("div").attr("class", "horizontal end");
  end.append(
      top_bar_button(settings.dark_mode ? widgets::icons::DARK_MODE : widgets::icons::LIGHT_MODE,
                     "Toggle dark mode", settings_toggle(store, project::toggle_dark_mode)));
  // Without a window host (a bar drawn alone) these buttons open nothing.
  // Each opening is named before it is awaited: g++ 12 destroys temporaries
  // inside a co_await expression twice.
  auto windows = core::use_context<WindowContext>();
  // The slot is made once and shared by the handlers of later renders, so what show_clock leaves
  // in it survives redraws. The inner pointer is weak, so the bar does not keep a closed window
  // alive.
  const auto& clock_window =
      core::use_first([] { return std::make_shared<std::weak_ptr<DesktopWindow>>(); });
  end.append(top_bar_button(widgets::icons::CLOCK, "Show clock",
                            spawn([windows, clock_window]() -> runtime::Task<void> {
                              if (!windows || !windows->host) co_return;
                              auto opening = show_clock(*windows, clock_window);
                              co_await std::move(opening);
                            })));
  // A slot of its own, so the clock and the cue text window are tracked independently.
  const auto& cue_text_window =
      core::use_first([] { return std::make_shared<std::weak_ptr<DesktopWindow>>(); });
  end.append(top_bar_button(widgets::icons::TEXT, "Show cue text",
                            spawn([windows, cue_text_window]() -> runtime::Task<void> {
                              if (!windows || !windows->host) co_return;
                              auto opening = show_cue_text(*windows, cue_text_window);
                              co_await std::move(opening);
                            })));
  end.append(top_bar_button(settings.pad_view ? widgets::icons::LIST : widgets::icons::PADS,
                            "Toggle pad view", settings_toggle(store, project::toggle_pad_view)));
  // The Meters window takes the bars over while it is open.
  const bool meters_open = windows && windows->host && windows->host->meters_open.get();
  // The open state belongs to the bar and not to the popup's content, so a redraw, for instance
  // after a toggle, leaves the popup as it was.
  auto volume_open = core::use_signal(false);
  end.append(widgets::popup_button(widgets::PopupButtonProps{
      .open = volume_open,
      .hint = "Output volume",
      .icon = widgets::icons::VOLUME,
      .children =
          [meters_open, windows, spawn] {
            // Uses the `meters_open` captured by the render that made this closure; a change of
            // the flag renders the bar again and so supplies a new closure.
            auto panel = VNode::fragment();
            panel.append(widgets::device_meters(
                widgets::DeviceMetersProps{.show_meters = !meters_open, .show_faders = true}));
            if (!meters_open) {
              panel.append(
                  el("div")
                      .attr("class", "horizontal end")
                      .child(top_bar_button(widgets::icons::METERS_WINDOW, "Show meters window",
                                            spawn([windows]() -> runtime::Task<void> {
                                              if (!windows || !windows->host) co_return;
                                              co_await show_meters_window(*windows);
                                            }))));
            }
            return panel;
          },
  }));
  end.append(widgets::tags_editor(widgets::TagsEditorProps{}));
  end.append(top_bar_button(widgets::icons::SETTINGS, "Settings",
                            spawn([windows]() -> runtime::Task<void> {
                              if (!windows || !windows->host) co_return;
                              co_await open_settings(*windows);
                            })));

  return el("div")
      .attr("class", "grid-3 top-bar")
      .child(std::move(start))
      .child(std::move(center))
      .child(std::move(end));
}

}  // namespace

const core::FunctionComponent<TopBarProps> top_bar{"top_bar", render_top_bar};

}  // namespace qv::ui::windows
