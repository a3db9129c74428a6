// The import window: copies ticked cues of the project held in the import
// store into the open project. The cue checklist comes first; the
// "Outputs" column maps every output the ticked cues use onto an output of
// the open project or has it imported as new, and "Control Devices" (only
// while a ticked cue has a control track with a device) does the same for
// control devices. "Import" hands the ticked cues and both mappings, all
// entries included, to the store's import and closes the window.
//
//   contents.set(WindowKind::import_cues, [](const WindowProps& p) {
//     return import_cues_window({p.store, p.imports});
//   });
//
// The form shows only while the import store holds a source; it is keyed
// by the source's path, so another file starts a fresh form (nothing
// ticked, mappings filled again). However the window closes, the import
// store lets go of the source.
//
// Layout: "container import-window" > "horizontal import-columns" (the
// checklist, then the "Outputs" column) and the "bottom-bar" with
// "Cancel" and the import button. UI thread only.
#pragma once

#include <memory>

#include "state/clipboard.h"
#include "state/global_store.h"
#include "ui/core/component.h"

namespace qv::ui::windows {

struct ImportCuesProps {
  std::shared_ptr<state::GlobalStore> store;
  std::shared_ptr<state::ImportStore> imports;
  bool operator==(const ImportCuesProps&) const = default;
};

extern const core::FunctionComponent<ImportCuesProps> import_cues_window;
extern const core::FunctionComponent<ImportCuesProps> import_cues_body;

// "Import", "Import 1 cue", "Import {n} cues".
std::string import_button_text(std::size_t ticked);

}  // namespace qv::ui::windows
