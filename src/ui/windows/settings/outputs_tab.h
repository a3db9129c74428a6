// The Outputs tab: the project's outputs in the list-and-detail frame
// (settings_list.h). Above the list: "Default Output:" with its dropdown,
// the button that asks for the audio devices again, and the add button.
// The detail of the selected output is output_detail.h.
//
//   outputs_list(store)
//
// A new output is "New Output N"; the first one becomes the default output.
// UI thread only.
#pragma once

#include <memory>

#include "state/global_store.h"
#include "ui/core/vnode.h"

namespace qv::ui::windows::settings {

core::VNode outputs_list(const std::shared_ptr<state::GlobalStore>& store);

}  // namespace qv::ui::windows::settings
