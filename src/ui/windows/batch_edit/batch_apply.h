// The batch edit form and what its Apply writes: the form holds "Don't
// change" (or "Don't apply") or a value for every field; Apply writes the
// chosen ones into every ticked cue of the project and its tracks.
//
//   BatchEdit form;                      // nothing changes
//   form.loop = false;                   // "Loop cue" Off
//   apply_batch_edit({store, playback}, form, ticked);
//
// Cue fields go to each ticked cue in one write; trigger and delay to every
// track; output, trim, envelope, automation, rename and normalise to audio
// tracks only. Trim and normalise act at once on analysed tracks; with
// Reanalyze, or on a track not analysed yet, they ride on a relink request
// (the main window's message loop analyses the file again). Ticked ids of
// cues that are gone are neither counted nor touched. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "model/duration.h"
#include "model/project.h"
#include "state/global_store.h"
#include "state/show_control.h"
#include "ui/windows/import_dialogs/cue_select_column.h"

namespace qv::ui::windows {

// The trigger field's mark for "Don't change".
inline constexpr std::uint8_t kKeepTrigger = 255;

struct BatchEdit {
  std::optional<std::string> output;  // an output id
  std::optional<model::Duration> delay;
  std::optional<model::Duration> crossfade;
  bool trim = false;
  bool envelope = false;
  bool automation = false;
  bool rename = false;
  bool reanalyze = false;
  bool normalize = false;
  std::optional<bool> loop;
  std::optional<bool> locked;
  std::optional<bool> randomize;
  std::optional<bool> autoplay;
  std::uint8_t trigger = kKeepTrigger;  // a Trigger value 0-3, or kKeepTrigger

  friend bool operator==(const BatchEdit&, const BatchEdit&) = default;
};

// The trigger button's cycle: keep -> 0 -> 1 -> 2 -> keep; 3 (never set
// here) and anything else also go back to keep.
std::uint8_t next_trigger(std::uint8_t trigger);
// "Don't change" or the trigger's name.
std::string trigger_button_text(std::uint8_t trigger);
// A three-state row's cycle: unset -> On -> Off -> unset.
std::optional<bool> next_tri(std::optional<bool> value);
// "Don't change", "On" or "Off".
std::string tri_text(std::optional<bool> value);

// How many cues of the project are ticked.
std::size_t ticked_count(const model::Project& project, const CueIdSet& ticked);
// "Apply", "Apply to 1 cue", "Apply to {n} cues".
std::string apply_button_text(std::size_t ticked);
// "Normalize to -23": the target in its shortest form, without a unit.
std::string normalize_label(double target_loudness);

struct BatchApplyLinks {
  state::GlobalStore& store;
  // Hands emptied automation to playing tracks; none: only the project
  // changes.
  state::ShowControl* playback = nullptr;
};

void apply_batch_edit(const BatchApplyLinks& links, const BatchEdit& form, const CueIdSet& ticked);

}  // namespace qv::ui::windows
