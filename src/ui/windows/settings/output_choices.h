// What the Outputs tab offers and how it reads what is typed: the devices a
// driver lists, the option lists of the detail's dropdowns, the channel text,
// the volume in dB and the error counters' text.
//
//   auto devices = devices_for_driver(store, output.type);   // subscribes
//   auto options = channel_options(output.mix, device_channels(store, t, d));
//   output.volume = volume_from_db(-6.0);                    // about 0.501
//
// The driver text "VST Bridge" names the plug-in bridge; it is what project
// files and the wire carry, so it stays exactly that. UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/output.h"
#include "output/device_watcher.h"
#include "state/global_store.h"
#include "ui/widgets/dropdown.h"

namespace qv::ui::windows::settings {

inline constexpr std::string_view kPluginBridgeDriver = "VST Bridge";

// The plug-in bridge's rows show only for the exact driver text; a case
// variant from a hand-edited file still lists the bridge's instances.
bool is_plugin_bridge(std::string_view driver);
// "VST Bridge" in any ASCII case: the driver lists the bridge's instances.
bool lists_plugin_bridge(std::string_view driver);

// The plug-in bridge's instances for "VST Bridge" in any ASCII case, else
// the devices of the audio host of that name in any ASCII case, else none.
// Reads (and so subscribes to) the store's device lists.
std::vector<output::AudioDevice> devices_for_driver(const state::GlobalStore& store,
                                                    std::string_view driver);
// The channel count of the first listed device with exactly that id; 0 when
// none has it.
std::uint16_t device_channels(const state::GlobalStore& store, std::string_view driver,
                              std::string_view device_id);

// Each audio host by name, then "VST Bridge".
std::vector<widgets::DropdownOption> output_driver_options(const state::GlobalStore& store);
// (id, name) of each device of the driver, in the store's order.
std::vector<widgets::DropdownOption> device_options(const state::GlobalStore& store,
                                                    std::string_view driver);
// "Stereo" and "Mono"; only "Mono" for a device of at most one channel.
std::vector<widgets::DropdownOption> mix_options(std::uint16_t channels);
// Mono: "0"/"1" … ; stereo: "0"/"1-2" … ; none for no channels.
std::vector<widgets::DropdownOption> channel_options(model::OutputMix mix, std::uint16_t channels);
// "None" with the empty value, then every output but `self_id`.
std::vector<widgets::DropdownOption> backup_options(const std::vector<model::Output>& outputs,
                                                    std::string_view self_id);
// Every output as (id, name).
std::vector<widgets::DropdownOption> default_output_options(
    const std::vector<model::Output>& outputs);

// A signed 32-bit decimal number with an optional sign; 0 for anything else.
std::int32_t parse_offset(std::string_view text);

// The volume as the dB stepper shows it: 20·log10, never below −60.
double volume_db(double volume);
// A stepper entry in dB as a volume: 0 at −60 or below, unity above 0 dB.
double volume_from_db(double db);

// "B buffer, N network, D disk" for a plug-in bridge output, else "D disk".
std::string errors_text(const model::Output& output);

}  // namespace qv::ui::windows::settings
