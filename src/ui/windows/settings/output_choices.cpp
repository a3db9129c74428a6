/*
 * Derives the choices of the output settings from the store's device lists and the configured
 * outputs, and converts between stored values and what the controls show. The device functions all
 * go through devices_for_driver, which decides whether a driver name means the plug-in bridge or
 * an audio host. The channel count found there is what mix_options and channel_options take to
 * limit their entries.
 */
#include "ui/windows/settings/output_choices.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace qv::ui::windows::settings {
namespace {

constexpr double kFloorDb = -60.0;

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equals_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace

// Exact match, unlike lists_plugin_bridge: a name differing only in case still finds the bridge's
// devices, but errors_text treats it as an ordinary driver.
bool is_plugin_bridge(std::string_view driver) {
  return driver == kPluginBridgeDriver;
}

bool lists_plugin_bridge(std::string_view driver) {
  return equals_ascii_case(driver, kPluginBridgeDriver);
}

// The bridge is checked first because its devices live in a list of their own. An unknown driver
// gives an empty list.
std::vector<output::AudioDevice> devices_for_driver(const state::GlobalStore& store,
                                                    std::string_view driver) {
  if (lists_plugin_bridge(driver)) return store.bridge_devices.get();
  for (const auto& [host, devices] : store.devices.get()) {
    if (equals_ascii_case(host, driver)) return devices;
  }
  return {};
}

std::uint16_t device_channels(const state::GlobalStore& store, std::string_view driver,
                              std::string_view device_id) {
  for (const auto& device : devices_for_driver(store, driver)) {
    if (device.id == device_id) return device.channels;
  }
  // With 0 channels, mix_options offers only Mono and channel_options nothing.
  return 0;
}

std::vector<widgets::DropdownOption> output_driver_options(const state::GlobalStore& store) {
  std::vector<widgets::DropdownOption> out;
  for (const auto& entry : store.devices.get()) out.emplace_back(entry.first, entry.first);
  out.emplace_back(kPluginBridgeDriver, kPluginBridgeDriver);
  return out;
}

std::vector<widgets::DropdownOption> device_options(const state::GlobalStore& store,
                                                    std::string_view driver) {
  std::vector<widgets::DropdownOption> out;
  for (const auto& device : devices_for_driver(store, driver)) {
    out.emplace_back(device.id, device.name);
  }
  return out;
}

std::vector<widgets::DropdownOption> mix_options(std::uint16_t channels) {
  std::vector<widgets::DropdownOption> out;
  if (channels > 1) out.emplace_back("Stereo", "Stereo");
  out.emplace_back("Mono", "Mono");
  return out;
}

std::vector<widgets::DropdownOption> channel_options(model::OutputMix mix, std::uint16_t channels) {
  std::vector<widgets::DropdownOption> out;
  if (mix == model::OutputMix::Mono) {
    for (unsigned i = 0; i < channels; ++i) {
      out.emplace_back(std::to_string(i), std::to_string(i + 1));
    }
  } else {
    // Stereo pairs overlap: 4 channels give 1-2, 2-3 and 3-4 with the values 0, 1 and 2. Writing i
    // + 1 on the left matters, because channels - 1 would turn into a huge unsigned number for 0
    // channels.
    for (unsigned i = 0; i + 1 < channels; ++i) {
      out.emplace_back(std::to_string(i), std::to_string(i + 1) + "-" + std::to_string(i + 2));
    }
  }
  return out;
}

std::vector<widgets::DropdownOption> backup_options(const std::vector<model::Output>& outputs,
                                                    std::string_view self_id) {
  std::vector<widgets::DropdownOption> out{{"", "None"}};
  for (const auto& o : outputs) {
    // An output is not offered as its own backup.
    if (o.id != self_id) out.emplace_back(o.id, o.name);
  }
  return out;
}

std::vector<widgets::DropdownOption> default_output_options(
    const std::vector<model::Output>& outputs) {
  std::vector<widgets::DropdownOption> out;
  for (const auto& o : outputs) out.emplace_back(o.id, o.name);
  return out;
}

// Anything that is not a whole 32-bit number counts as 0. "+5" gives 5, while "+-5" keeps its plus
// and so fails.
std::int32_t parse_offset(std::string_view text) {
  // from_chars takes "-" but not "+".
  if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
  std::int32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return 0;
  return value;
}

double volume_db(double volume) {
  // Written as a negation so that NaN lands on the floor too, along with zero and negative
  // volumes.
  if (!(volume > 0)) return kFloorDb;
  // 0.5 gives about -6 dB; 0.0005 would be about -66 and is raised to -60.
  return std::max(20.0 * std::log10(volume), kFloorDb);
}

// The floor maps to true silence, not to the 0.001 the formula gives at -60. -20 dB gives 0.1, and
// anything above 0 dB is held at 1.
double volume_from_db(double db) {
  if (db <= kFloorDb) return 0.0;
  return std::min(std::pow(10.0, db / 20.0), 1.0);
}

std::string errors_text(const model::Output& output) {
  const std::string disk = std::to_string(output.errors.disk) + " disk";
  if (!is_plugin_bridge(output.type)) return disk;
  return std::to_string(output.errors.buffer) + " buffer, " +
         std::to_string(output.errors.network) + " network, " + disk;
}

}  // namespace qv::ui::windows::settings
