/*
 * Gives the new extra latency to the registry first, then records the same value in the settings
 * and saves them.
 */
#include "state/bridge_settings.h"

#include "project/settings_ops.h"

namespace qv::state {

void set_bridge_extra_ms(GlobalStore& store, output::BridgeRegistry& registry,
                         std::string_view instance_id, std::uint32_t ms) {
  registry.set_extra_ms(instance_id, ms);
  store.settings.update([&](project::Settings& s) { project::set_extra_ms(s, instance_id, ms); });
  store.save_settings();
}

}  // namespace qv::state
