// Consoles and show-control receivers that control tracks command: an id, a
// name and the connection settings of the device's kind.
//
// The project reader fills a ControlDeviceRaw with the element's texts; the
// conversion never fails: unknown kinds become NoDevice and empty ports or
// addresses take the kind's defaults. Ports stay texts and are checked only
// when a message is sent.
#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace qv::model {

struct NoDevice {
  friend bool operator==(const NoDevice&, const NoDevice&) = default;
};

struct GrandMA2Config {
  std::string ip;
  std::string user;
  std::string pass;

  friend bool operator==(const GrandMA2Config&, const GrandMA2Config&) = default;
};

struct GrandMA3Config {
  std::string ip;
  std::string port = "8000";

  friend bool operator==(const GrandMA3Config&, const GrandMA3Config&) = default;
};

// The four addresses are what the Wing's transport buttons send.
struct BehringerConfig {
  std::string ip;
  std::string osc_play = "/$ctl/gpio/1/gpstate";
  std::string osc_stop = "/$ctl/gpio/2/gpstate";
  std::string osc_next = "/$ctl/gpio/3/gpstate";
  std::string osc_prev = "/$ctl/gpio/4/gpstate";
  bool osc_transport = false;  // follow the console's transport buttons

  friend bool operator==(const BehringerConfig&, const BehringerConfig&) = default;
};

struct AllenHeathSQConfig {
  std::string ip;
  bool midi_transport = false;

  friend bool operator==(const AllenHeathSQConfig&, const AllenHeathSQConfig&) = default;
};

struct OscConfig {
  std::string ip;
  std::string port;

  friend bool operator==(const OscConfig&, const OscConfig&) = default;
};

using DeviceType = std::variant<NoDevice, GrandMA2Config, GrandMA3Config, BehringerConfig,
                                AllenHeathSQConfig, OscConfig>;

struct ControlDevice {
  std::string id;
  std::string name;
  DeviceType device_type;

  friend bool operator==(const ControlDevice&, const ControlDevice&) = default;
};

// The texts of one control_device element; absent attributes are empty.
struct ControlDeviceRaw {
  std::string id;
  std::string name;
  std::string type;
  std::string ip;
  std::string user;
  std::string pass;
  std::string port;
  std::string midi_transport;
  std::string osc_transport;
  std::string osc_play;
  std::string osc_stop;
  std::string osc_next;
  std::string osc_prev;
};

ControlDevice to_control_device(const ControlDeviceRaw& raw);

// What the type selector shows: "None", "GrandMA2", "GrandMA3",
// "BehringerWing", "AllenHeathSQ", "OSC".
std::string_view display_text(const DeviceType& type);
// The `type` text written to the project file; differs from the display text
// only for OSC, written "ResolumeArena" so older readers still know it.
std::string_view file_text(const DeviceType& type);

}  // namespace qv::model
