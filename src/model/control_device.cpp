/*
 * Maps a device's raw texts to a typed configuration and names that type again, once for display
 * and once for the project file. Empty ports and OSC addresses are filled in here, while IP, user
 * and password texts pass through as given.
 */
#include "model/control_device.h"

#include <array>

namespace qv::model {

namespace {

std::string or_default(const std::string& text, std::string_view fallback) {
  return text.empty() ? std::string(fallback) : text;
}

}  // namespace

ControlDevice to_control_device(const ControlDeviceRaw& raw) {
  ControlDevice device{raw.id, raw.name, NoDevice{}};
  // The match is exact and case-sensitive; any other text leaves the NoDevice set above.
  const std::string_view type = raw.type;
  if (type == "GrandMA2") {
    device.device_type = GrandMA2Config{raw.ip, raw.user, raw.pass};
  } else if (type == "GrandMA3") {
    device.device_type = GrandMA3Config{raw.ip, or_default(raw.port, "8000")};
  } else if (type == "BehringerWing") {
    const BehringerConfig defaults;
    device.device_type = BehringerConfig{raw.ip,
                                         or_default(raw.osc_play, defaults.osc_play),
                                         or_default(raw.osc_stop, defaults.osc_stop),
                                         or_default(raw.osc_next, defaults.osc_next),
                                         or_default(raw.osc_prev, defaults.osc_prev),
                                         raw.osc_transport == "true"};
  } else if (type == "AllenHeathSQ") {
    device.device_type = AllenHeathSQConfig{raw.ip, raw.midi_transport == "true"};
  } else if (type == "OSC" || type == "ResolumeArena") {
    device.device_type = OscConfig{raw.ip, or_default(raw.port, "7000")};
  } else if (type == "ChamSysMQ") {
    // Only the default port differs from the case above, so the device is shown and written like
    // any other OSC device.
    device.device_type = OscConfig{raw.ip, or_default(raw.port, "8000")};
  }
  return device;
}

std::string_view display_text(const DeviceType& type) {
  // The order must follow the alternatives of DeviceType, since the variant's index picks the
  // text: index 3 gives "BehringerWing".
  static constexpr std::array<std::string_view, 6> kTexts = {
      "None", "GrandMA2", "GrandMA3", "BehringerWing", "AllenHeathSQ", "OSC"};
  return kTexts[type.index()];
}

std::string_view file_text(const DeviceType& type) {
  if (std::holds_alternative<OscConfig>(type)) return "ResolumeArena";
  return display_text(type);
}

}  // namespace qv::model
