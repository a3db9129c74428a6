// The row of icon buttons across the top of the main window: adding cues
// (empty, one per file, several files in one, multitrack), running them (the
// guarded GO with advance, stop, stop all sparing locked cues, reset
// played) and the display toggles (multi play, select next after play, cue
// text visibility, dark mode, pad view), each saving the settings at once,
// "Show clock", which opens the clock window through the window host, and
// "Output volume", a popup of the outputs' faders under their devices'
// bars, with "Show meters window" under them; while a Meters window is open
// the popup shows the faders alone and no such button.
//
//   container.append(top_bar(TopBarProps{links}).key("top-bar"));
//
// Layout: "grid-3 top-bar" holding "horizontal start", "horizontal center"
// and "horizontal end". Every control is an icon button whose only text is
// its hint. Clicks that wait (dialogs, GO, stops) run as tasks of the bar.
//
// UI thread only.
#pragma once

#include <functional>
#include <memory>

#include "platform/shell/file_dialogs.h"
#include "state/clipboard.h"
#include "state/global_store.h"
#include "state/go_commands.h"
#include "ui/core/component.h"

namespace qv::ui::windows {

// What the bar acts on. Everything outlives the bar.
struct TopBarLinks {
  std::shared_ptr<state::GlobalStore> store;
  std::shared_ptr<state::ImportStore> imports;
  // The show's GO links; a function so tests hand fakes.
  std::function<state::GoLinks()> go_links;
  platform::shell::FileDialogTasks* dialogs = nullptr;  // none: file buttons do nothing
};

struct TopBarProps {
  std::shared_ptr<const TopBarLinks> links;
  bool operator==(const TopBarProps&) const = default;
};

extern const core::FunctionComponent<TopBarProps> top_bar;

}  // namespace qv::ui::windows
