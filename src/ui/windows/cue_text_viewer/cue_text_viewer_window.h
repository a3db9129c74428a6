// The cue text viewer, titled "Cue text": the main window's selected cue's
// text, as large as the window allows. It follows the selection and the
// cue's text at once; with no cue selected, or an empty text, the window is
// empty. It floats above other windows while the main window has the focus
// and returns to the normal level when it loses it. Escape (any modifiers)
// closes it, after the window's dialog has declined the key.
//
//   contents.set(WindowKind::cue_text_viewer, [](const WindowProps& p) {
//     return cue_text_viewer_window(CueTextViewerProps{p.store});
//   });
//
// Layout: "center-container full overflow-hidden cue-text-fill" holding the
// fitted cue text (sanitised by the widget), or nothing. UI thread only.
#pragma once

#include <memory>

#include "state/global_store.h"
#include "ui/core/component.h"

namespace qv::ui::windows {

struct CueTextViewerProps {
  std::shared_ptr<state::GlobalStore> store;
  bool operator==(const CueTextViewerProps&) const = default;
};

extern const core::FunctionComponent<CueTextViewerProps> cue_text_viewer_window;

}  // namespace qv::ui::windows
