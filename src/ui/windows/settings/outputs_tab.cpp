/*
 * Fills the generic list-and-detail frame with the project's outputs. A constant table hands the
 * frame the operations for outputs, the detail pane and the controls above the list. A small
 * component wraps the frame so that state shared by the details can be provided as context and
 * outlast a change of selection.
 */
#include "ui/windows/settings/outputs_tab.h"

#include <string>
#include <utility>
#include <vector>

#include "state/comms_message.h"
#include "state/project_store_ops.h"
#include "state/removal_confirmations.h"
#include "ui/core/component.h"
#include "ui/widgets/button.h"
#include "ui/widgets/dropdown.h"
#include "ui/widgets/icons.h"
#include "ui/windows/settings/device_volume_control.h"
#include "ui/windows/settings/output_choices.h"
#include "ui/windows/settings/output_detail.h"
#include "ui/windows/settings/settings_list.h"

namespace qv::ui::windows::settings {
namespace {

using core::el;
using core::VNode;
using Store = std::shared_ptr<state::GlobalStore>;

VNode top_row(const Store& store) {
  std::vector<VNode> items;
  items.push_back(el("div").attr("class", "label").child(core::text("Default Output:")));
  items.push_back(widgets::dropdown(widgets::DropdownProps{
      .options = default_output_options(store->project.get().outputs),
      .value = store->project.get().settings.defaultoutput,
      .onchange =
          [store](std::string id, std::string) {
            // Stores the chosen output's id, not its position, so reordering the list leaves the
            // default as it was.
            store->project.update(
                [&](model::Project& p) { p.settings.defaultoutput = std::move(id); });
          },
  }));
  items.push_back(widgets::default_button(widgets::DefaultButtonProps{
      .icon = widgets::icons::REFRESH,
      .hint = "Refresh audio devices",
      // Nobody left to enumerate them: nothing to tell the user.
      .onclick =
          [store](const core::PageEvent&) {
            (void)store->comms_tx.send(state::comms::RefreshDevices{});
          },
  }));
  // A fragment, so the label, dropdown and button sit directly in the frame's row beside the add
  // button.
  return core::fragment(std::move(items));
}

VNode detail(const Store& store, std::size_t index) {
  return output_detail(OutputDetailProps{.store = store, .index = index});
}

// The frame's props and handlers keep a pointer to this table, so it must outlive every list drawn
// from it; at namespace scope it does.
const ListTab<model::Output> kOutputsTab{
    .add_hint = "Add new output",
    .items = [](const model::Project& p) -> const std::vector<model::Output>& { return p.outputs; },
    .add = state::add_output,
    .move = state::move_output,
    .remove = state::remove_output,
    .confirm = state::confirm_remove_output,
    .detail = detail,
    .top = top_row,
};

struct OutputsTabProps {
  Store store;
  bool operator==(const OutputsTabProps&) const = default;
};

// Holds the tab's own state for the detail of whichever output is selected.
VNode render_outputs_tab(const OutputsTabProps& props) {
  // use_first makes each object once for the life of the tab. Created afresh on each render, the
  // Rename text would be lost whenever the tab is drawn again. Both are provided before the frame
  // is built, because the details below look them up.
  core::provide_context(core::use_first([] { return std::make_shared<OutputsTabState>(); }));
  core::provide_context(core::use_first([] { return std::make_shared<DeviceVolumeMemory>(); }));
  return settings_list<model::Output>(SettingsListProps<model::Output>{props.store, &kOutputsTab});
}

const core::FunctionComponent<OutputsTabProps> outputs_tab{"outputs_tab", render_outputs_tab};

}  // namespace

VNode outputs_list(const Store& store) {
  return outputs_tab(OutputsTabProps{store});
}

}  // namespace qv::ui::windows::settings
