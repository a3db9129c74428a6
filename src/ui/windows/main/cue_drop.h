// Files dropped on the main window's cue list: the first project file loads
// as the source of an import (unless one is loaded already; one that does
// not load is notified at level 2 and the next is tried), every other file
// becomes a cue named after it, in drop order.
//
//   drop_files_on_cue_list(*store, *imports, event.paths);
//
// UI thread only.
#pragma once

#include <string>
#include <vector>

#include "state/clipboard.h"
#include "state/global_store.h"

namespace qv::ui::windows {

void drop_files_on_cue_list(state::GlobalStore& store, state::ImportStore& imports,
                            const std::vector<std::string>& dropped);

}  // namespace qv::ui::windows
