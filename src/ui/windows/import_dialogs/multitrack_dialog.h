// The multitrack dialog: turns the audio files held in the import store into
// audio tracks, one output chosen per file and one common volume, either in
// a new cue ("Add multitrack cue", with a "Name:" field) or in the cue the
// store names as its target ("Add multitrack").
//
//   if (imports->multitrack_files.get()) top.push_back(multitrack_dialog({}));
//
// Takes the store and the import store from the context. A window mounts
// it only while the import store holds files, so each opening starts fresh:
// every file on the default output, -14 dB, "New cue". Cancel, a primary
// press on the backdrop, submit and (through the window's keys) Escape
// close it; closing clears the files and the target together and leaves a
// project held for importing alone. The target is a cue id, resolved at
// submit: when that cue is gone nothing is added and an error notice says so.
//
// Layout: "alert-background" > "alert-card import-card vertical": the
// title, the name row (new cue only), "import-rows vertical" with one
// "import-row" per file (its stem and an output choice), the volume row
// and the buttons. UI thread only.
#pragma once

#include <string_view>

#include "ui/core/component.h"

namespace qv::ui::windows {

inline constexpr std::string_view kMultitrackCueGone = "The cue was removed; no tracks were added.";

struct MultitrackDialogProps {
  bool operator==(const MultitrackDialogProps&) const = default;
};

extern const core::FunctionComponent<MultitrackDialogProps> multitrack_dialog;

}  // namespace qv::ui::windows
