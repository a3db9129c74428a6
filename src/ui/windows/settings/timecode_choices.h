// What the Timecode tab's controls offer and what a choice writes: the
// option lists of its dropdowns, the texts they hand back read as values,
// and the Control toggle with the cue references it carries along.
//
//   driver_options(store->input_devices.get())  // "Art-Net (UDP 6454)", then the hosts
//   source.fps = rate_from_text(value);         // unknown text: 25 fps
//   toggle_control(project, source.id);         // Remote <-> Cue Triggered
//
// Plain functions over the records; no state, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/project.h"
#include "model/timecode_source.h"
#include "output/device_watcher.h"
#include "state/global_store.h"
#include "ui/widgets/dropdown.h"

namespace qv::ui::windows::settings {

// The Driver value of Art-Net input, and the host whose inputs hide the
// Device and Channel rows: compared exactly, so "art-net" does not.
inline constexpr std::string_view kArtNetHost = "Art-Net";

// One IPv4 address of a network interface, as the Interface row lists it.
struct InterfaceEntry {
  std::string name;     // "eth0"
  std::string address;  // "192.0.2.10"
  friend bool operator==(const InterfaceEntry&, const InterfaceEntry&) = default;
};

// A dropdown's value read back: "Input" is Input, any other text Output.
model::TimecodeKind kind_from_text(std::string_view text);
// "24", "29.97 DF" and "30"; any other text 25 fps.
model::FrameRate rate_from_text(std::string_view text);
// An unsigned 16-bit decimal, an optional "+" before it; anything else 0.
std::uint16_t channel_from_text(std::string_view text);

// "Input", "Output" and the four rate texts: value and label alike.
std::vector<widgets::DropdownOption> kind_options();
std::vector<widgets::DropdownOption> rate_options();
// ("", "None"), then each output: (id, name), in project order.
std::vector<widgets::DropdownOption> output_options(const std::vector<model::Output>& outputs);
// ("", "All"); a stored interface that is not listed, as "name
// (disconnected)"; then one option per listed address (name, address).
std::vector<widgets::DropdownOption> interface_options(std::string_view stored,
                                                       const std::vector<InterfaceEntry>& present);
// ("Art-Net", "Art-Net (UDP 6454)"), then each host that lists inputs.
std::vector<widgets::DropdownOption> driver_options(const state::DevicesByHost& inputs);
// The devices of the first host whose name equals `host` in any ASCII case;
// null when none does.
const std::vector<output::AudioDevice>* host_devices(const state::DevicesByHost& inputs,
                                                     std::string_view host);
// Those devices as (id, name); none when no host matches.
std::vector<widgets::DropdownOption> device_options(const state::DevicesByHost& inputs,
                                                    std::string_view host);
// ("0", "1") … (n − 1, n) for the device's n channels: stored from 0, shown
// from 1. None when the host or the device is not found.
std::vector<widgets::DropdownOption> channel_options(const state::DevicesByHost& inputs,
                                                     std::string_view host,
                                                     std::string_view device);

// Flips the source's control and moves every cue's reference to it into
// the field that fits: to Cue Triggered, trigger references become run
// references; back to Remote, run references become trigger references. A
// cue that named another source in the field it receives loses that name;
// the times stay. Nothing when no source has that id.
void toggle_control(model::Project& project, std::string_view source_id);

}  // namespace qv::ui::windows::settings
