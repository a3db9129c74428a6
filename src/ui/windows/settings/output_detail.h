// The detail of the selected output in the Outputs tab: its name, driver,
// device, the plug-in bridge's Rename and Buffer, mix, first channel,
// backup, volume with the EQ button, the device's own volume, and what the
// output reconcile reports (rate, format, bridge state, error counters).
//
//   output_detail({.store = store, .index = selected})   // under outputs_list
//
// Every edit goes into the project at once, addressed by the output's id:
// an output removed meanwhile takes no write. Changing the driver, device or
// mix starts the channels again at the first; a device of fewer than two
// channels (or one not in the list) makes the output mono. The volume also
// reaches the audio playing on the output at once. UI thread only.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "state/global_store.h"
#include "ui/core/component.h"

namespace qv::ui::windows::settings {

// What the tab keeps while it is shown, across selections: the Rename
// field's text and the bridge device whose name was last loaded into it.
struct OutputsTabState {
  std::string rename_text;
  std::string last_bridge_device;
};

struct OutputDetailProps {
  std::shared_ptr<state::GlobalStore> store;
  std::size_t index = 0;
  bool operator==(const OutputDetailProps&) const = default;
};

core::VNode render_output_detail(const OutputDetailProps& props);
inline const core::FunctionComponent<OutputDetailProps> output_detail{"output_detail",
                                                                      render_output_detail};

}  // namespace qv::ui::windows::settings
