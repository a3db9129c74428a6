// The Timecode tab: the project's timecode sources in the list-and-detail
// frame (settings_list.h), and the detail of the selected one.
//
//   core::provide_context(std::make_shared<InterfaceScan>(...));  // above it, once
//   timecode_sources_list(TimecodeTabProps{store})
//
// The detail: a centred name field, then a "grid-2-stretch center-2" of
// label and control rows, which depend on the source:
//   Kind, Frame Rate                         always
//   Audio Output, Art-Net, Control           outputs
//   Interface                                outputs sending Art-Net
//   Driver, Freewheel                        inputs
//   Device, Channel                          inputs whose driver is not exactly "Art-Net"
//   separator, Position (the live read-out)  always
//   Test (Start, Stop)                       Remote outputs
// Every edit goes into the project at once, addressed by the source's id.
//
// While the tab is shown it lists the machine's network interfaces through
// the InterfaceScan provided above it (interface_scan.h); without one the
// Interface row offers only "All" and a stored name. UI thread only.
#pragma once

#include <memory>

#include "state/global_store.h"
#include "ui/core/component.h"
#include "ui/core/vnode.h"

namespace qv::ui::windows::settings {

struct TimecodeTabProps {
  std::shared_ptr<state::GlobalStore> store;
  bool operator==(const TimecodeTabProps&) const = default;
};

extern const core::FunctionComponent<TimecodeTabProps> timecode_sources_list;

}  // namespace qv::ui::windows::settings
