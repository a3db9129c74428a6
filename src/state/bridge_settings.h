// The plug-in bridge's extra latency per instance, set from the outputs
// window: the bridge takes it at once and the settings file keeps it.
//
//   set_bridge_extra_ms(*store, registries.bridges, instance_id, 120);
//
// UI thread only.
#pragma once

#include <cstdint>
#include <string_view>

#include "output/bridge_registry.h"
#include "state/global_store.h"

namespace qv::state {

// Writes the registry's table and the setting, then saves the settings file
// as every other settings change does.
void set_bridge_extra_ms(GlobalStore& store, output::BridgeRegistry& registry,
                         std::string_view instance_id, std::uint32_t ms);

}  // namespace qv::state
