// What one output reconcile run reads of the store, copied on the UI thread
// so the run never touches the store while it waits for a device.
//
//   co_await reconciler.run(reconcile_input(store->project.peek(), store->settings.peek(),
//                                           store->devices.peek(), registry.connected_ids()));
#pragma once

#include <span>
#include <string>

#include "model/project.h"
#include "playback/reconcile.h"
#include "project/settings.h"
#include "state/global_store.h"

namespace qv::state {

// `bridge_ids`: the plug-in bridge instances heard from lately.
playback::ReconcileInput reconcile_input(const model::Project& project,
                                         const project::Settings& settings,
                                         const DevicesByHost& devices,
                                         std::span<const std::string> bridge_ids);

}  // namespace qv::state
