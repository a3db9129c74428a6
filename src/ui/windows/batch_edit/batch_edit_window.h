// The batch edit window: changes many cues at once. The user ticks cues,
// chooses "Don't change" or a value for each field of the "Tracks" and
// "Cue" columns, and presses Apply, which writes the choices into every
// ticked cue and its tracks (batch_apply.h) and closes the window. Nothing
// is written before Apply; Cancel and Escape close without writing.
//
//   contents.set(WindowKind::batch_edit, [services](const WindowProps& p) {
//     return batch_edit_window({p.store, services ? services->playback : nullptr});
//   });
//
// The checklist, the output choices, the ticked count and the normalise
// label follow the store while the window is open.
//
// Layout: "container import-window" > "horizontal import-columns" (the
// checklist, then one column with the "Tracks" and "Cue" lists) and the
// "bottom-bar" with "Cancel" and the Apply button. UI thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "state/global_store.h"
#include "state/show_control.h"
#include "ui/core/component.h"

namespace qv::ui::windows {

struct BatchEditProps {
  std::shared_ptr<state::GlobalStore> store;
  state::ShowControl* playback = nullptr;  // outlives the window
  bool operator==(const BatchEditProps&) const = default;
};

extern const core::FunctionComponent<BatchEditProps> batch_edit_window;
extern const core::FunctionComponent<BatchEditProps> batch_edit_body;

// A row whose one button reads "Apply" or "Don't apply"; a click reports
// the other state.
struct ApplyRowProps {
  std::string label;
  bool value = false;
  core::Callback<void(bool)> onchange{};
  bool operator==(const ApplyRowProps&) const = default;
};
extern const core::FunctionComponent<ApplyRowProps> apply_row;

// A row whose one button reads "Don't change", "On" or "Off"; a click
// reports the next state (unset -> On -> Off -> unset).
struct TriRowProps {
  std::string label;
  std::optional<bool> value;
  core::Callback<void(std::optional<bool>)> onchange{};
  bool operator==(const TriRowProps&) const = default;
};
extern const core::FunctionComponent<TriRowProps> tri_row;

}  // namespace qv::ui::windows
