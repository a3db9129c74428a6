/*
 * Builds the detail pane of a control device and plugs it, with the operations to add, move and
 * remove devices, into the generic settings list. The render finds the device by index, but its
 * inputs keep the id and look the device up again when they fire, so a move or removal in between
 * cannot send an edit to the wrong one. Fields that belong to a type also check that type before
 * writing. Edits change the project signal that the pane reads, so it is redrawn from the stored
 * values.
 */
#include "ui/windows/settings/control_devices.h"

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <variant>

#include "state/project_store_ops.h"
#include "state/removal_confirmations.h"
#include "ui/widgets/button.h"
#include "ui/widgets/dropdown.h"
#include "ui/widgets/password_input.h"
#include "ui/widgets/text_input.h"
#include "ui/windows/settings/settings_list.h"

namespace qv::ui::windows::settings {
namespace {

using core::el;
using core::VNode;
using Store = std::shared_ptr<state::GlobalStore>;

// Runs `edit` on the device with that id, if it is still in the project.
void edit_device(const Store& store, const std::string& id,
                 const std::function<void(model::ControlDevice&)>& edit) {
  // Edits the first device with the id. When none matches, the devices stay as they are, though
  // the update itself still takes place. `edit` is called within the update, which is what lets
  // the callers below capture locals by reference.
  store->project.update([&](model::Project& p) {
    auto found = std::ranges::find(p.control_devices, id, &model::ControlDevice::id);
    if (found != p.control_devices.end()) edit(*found);
  });
}

// Edits the configuration only while the device still has type Config.
template <class Config>
void edit_config(const Store& store, const std::string& id, std::function<void(Config&)> edit) {
  // get_if returns null when the variant holds another type. If a device has gone from GrandMA2 to
  // OSC and a late input event arrives from the old password field, the text is dropped instead of
  // landing in the new configuration.
  edit_device(store, id, [&](model::ControlDevice& d) {
    if (auto* config = std::get_if<Config>(&d.device_type)) edit(*config);
  });
}

VNode label(std::string_view text) {
  return el("div").attr("class", "label").child(core::text(std::string(text)));
}

// One row of the grid: its label and its control, keyed by the label.
VNode grid_row(std::string_view name, VNode control) {
  // The two cells go into a fragment without an element around them, so label and control each
  // become a direct child of the grid and take one column. Names must be unique within a type,
  // since they serve as keys.
  std::vector<VNode> cells;
  cells.push_back(label(name));
  cells.push_back(std::move(control));
  return core::fragment(std::move(cells)).key(std::string(name));
}

template <class Config>
VNode text_row(const Store& store, const std::string& id, std::string_view name,
               const std::string& value, std::string Config::*field) {
  // `field` is a pointer to member, so one template serves every plain text field: with
  // &OscConfig::port the handler runs c.port = text. Ports are strings as well and are stored as
  // typed. The handler copies `store`, `id` and `field`, while `value` is needed only for this
  // render.
  return grid_row(name, widgets::text_input(widgets::TextInputProps{
                            .value = value,
                            .oninput =
                                [store, id, field](const std::string& text) {
                                  edit_config<Config>(store, id,
                                                      [&](Config& c) { c.*field = text; });
                                },
                        }));
}

template <class Config>
VNode toggle_row(const Store& store, const std::string& id, std::string_view name, bool on,
                 std::string_view hint, bool Config::*flag) {
  auto button = widgets::default_button(widgets::DefaultButtonProps{
      .toggled = on,
      .text = on ? "Enabled" : "Disabled",
      .hint = std::string(hint),
      .onclick =
          [store, id, flag](const core::PageEvent&) {
            // Negates the stored flag, not the `on` that was drawn, so two clicks before a redraw
            // cancel out: false becomes true, then false again.
            edit_config<Config>(store, id, [&](Config& c) { c.*flag = !(c.*flag); });
          },
  });
  return grid_row(name, el("div").attr("class", "horizontal").child(std::move(button)));
}

constexpr std::string_view kOscTransportHint =
    "Listen for the OSC addresses below (assign Wing user buttons to GPIO A-D push, or any other "
    "control) to play/stop/select cues";
constexpr std::string_view kMidiTransportHint =
    "Play = play selected cue, Stop = stop all, FFwd/Rew = select next/previous cue";

// Adds the rows that fit the configuration the variant holds. The branches are chosen at compile
// time, as each one names members that the other types may lack. A type without a branch, such as
// NoDevice, adds no rows and raises no compile error, so a new type needs its branch added here by
// hand.
void type_rows(std::vector<VNode>& rows, const Store& store, const model::ControlDevice& device) {
  const std::string& id = device.id;
  std::visit(
      [&](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, model::GrandMA2Config>) {
          rows.push_back(text_row<C>(store, id, "IP", c.ip, &C::ip));
          rows.push_back(text_row<C>(store, id, "User", c.user, &C::user));
          // Written out because it needs password_input instead of text_input; the edit is guarded
          // by type just as in text_row.
          rows.push_back(grid_row("Password", widgets::password_input(widgets::PasswordInputProps{
                                                  .value = c.pass,
                                                  .oninput =
                                                      [store, id](const std::string& text) {
                                                        edit_config<C>(store, id, [&](C& m) {
                                                          m.pass = text;
                                                        });
                                                      },
                                              })));
        } else if constexpr (std::is_same_v<C, model::GrandMA3Config> ||
                             std::is_same_v<C, model::OscConfig>) {
          // Both types have `ip` and `port`, so one branch compiles for either. C is still the
          // exact type, so a GrandMA3 field does not write into an OSC device.
          rows.push_back(text_row<C>(store, id, "IP", c.ip, &C::ip));
          rows.push_back(text_row<C>(store, id, "OSC Port", c.port, &C::port));
        } else if constexpr (std::is_same_v<C, model::BehringerConfig>) {
          rows.push_back(text_row<C>(store, id, "IP", c.ip, &C::ip));
          rows.push_back(toggle_row<C>(store, id, "OSC Transport", c.osc_transport,
                                       kOscTransportHint, &C::osc_transport));
          // The address rows are drawn only while the transport is on. Switching it off hides them
          // but changes nothing except the flag, so the addresses are back when it is switched on
          // again.
          if (c.osc_transport) {
            rows.push_back(text_row<C>(store, id, "Play", c.osc_play, &C::osc_play));
            rows.push_back(text_row<C>(store, id, "Stop", c.osc_stop, &C::osc_stop));
            rows.push_back(text_row<C>(store, id, "Next", c.osc_next, &C::osc_next));
            rows.push_back(text_row<C>(store, id, "Previous", c.osc_prev, &C::osc_prev));
          }
        } else if constexpr (std::is_same_v<C, model::AllenHeathSQConfig>) {
          rows.push_back(text_row<C>(store, id, "IP", c.ip, &C::ip));
          rows.push_back(toggle_row<C>(store, id, "MIDI Transport", c.midi_transport,
                                       kMidiTransportHint, &C::midi_transport));
        }
      },
      device.device_type);
}

VNode device_detail(const Store& store, std::size_t index) {
  const auto& devices = store->project.get().control_devices;
  // The index can lie past the end, as with an empty list, and then the pane is blank.
  if (index >= devices.size()) return core::fragment({});
  const model::ControlDevice& device = devices[index];
  // Copied, because the handlers outlive this render and a change to the device list can
  // invalidate the reference.
  const std::string id = device.id;

  std::vector<widgets::DropdownOption> options;
  // Value and label are the same text, so what onchange delivers can go straight to
  // device_type_for. The display text of each type has to match one of these for the dropdown to
  // show it as selected.
  for (auto text : kDeviceTypeTexts) options.emplace_back(text, text);
  std::vector<VNode> rows;
  rows.push_back(label("Device Type").key("type-label"));
  rows.push_back(
      widgets::dropdown(widgets::DropdownProps{
                            .options = std::move(options),
                            .value = std::string(model::display_text(device.device_type)),
                            .onchange =
                                [store, id](std::string value, std::string) {
                                  edit_device(store, id, [&](model::ControlDevice& d) {
                                    // Passes the current configuration along, so picking the type
                                    // the device already has keeps all its fields.
                                    d.device_type = device_type_for(d.device_type, value);
                                  });
                                },
                        })
          .key("type"));
  type_rows(rows, store, device);

  return el("div")
      .attr("class", "vertical stretch-2")
      .child(widgets::text_input(widgets::TextInputProps{
          .value = device.name,
          .oninput =
              [store, id](const std::string& text) {
                // The name belongs to the device and not to its configuration, so no type check is
                // needed.
                edit_device(store, id, [&](model::ControlDevice& d) { d.name = text; });
              },
          .class_name = "text-center",
      }))
      .child(el("div").attr("class", "grid-2-stretch center-2").children(std::move(rows)));
}

// Connects the generic list to the project's control devices. The return type of `items` is
// spelled out because a lambda without it would return a copy of the vector.
const ListTab<model::ControlDevice> kDevicesTab{
    .add_hint = "Add new device",
    .items = [](const model::Project& p) -> const std::vector<model::ControlDevice>& {
      return p.control_devices;
    },
    .add = state::add_control_device,
    .move = state::move_control_device,
    .remove = state::remove_control_device,
    .confirm = state::confirm_remove_control_device,
    .detail = device_detail,
};

}  // namespace

// Switching types keeps little. A GrandMA2 with a user and password turned into a GrandMA3 keeps
// its ip and gets port "8000"; turned back, it has the ip again, but user and password are at
// their defaults. A detour through any other type loses the ip too, because only the direct step
// between these two carries it over.
model::DeviceType device_type_for(const model::DeviceType& current, std::string_view chosen) {
  if (chosen == "GrandMA2") {
    if (std::holds_alternative<model::GrandMA2Config>(current)) return current;
    model::GrandMA2Config ma2;
    if (const auto* ma3 = std::get_if<model::GrandMA3Config>(&current)) ma2.ip = ma3->ip;
    return ma2;
  }
  if (chosen == "GrandMA3") {
    if (std::holds_alternative<model::GrandMA3Config>(current)) return current;
    model::GrandMA3Config ma3;
    ma3.port = "8000";
    if (const auto* ma2 = std::get_if<model::GrandMA2Config>(&current)) ma3.ip = ma2->ip;
    return ma3;
  }
  if (chosen == "BehringerWing") {
    if (std::holds_alternative<model::BehringerConfig>(current)) return current;
    return model::BehringerConfig{};
  }
  if (chosen == "AllenHeathSQ") {
    if (std::holds_alternative<model::AllenHeathSQConfig>(current)) return current;
    return model::AllenHeathSQConfig{};
  }
  if (chosen == "OSC") {
    if (std::holds_alternative<model::OscConfig>(current)) return current;
    // The record's own default has no port; a new OSC device talks to 7000.
    model::OscConfig osc;
    osc.port = "7000";
    return osc;
  }
  // "None" has no branch of its own and ends here with unknown texts. An entry added to
  // kDeviceTypeTexts without a branch above would therefore turn the device into NoDevice when
  // picked.
  return model::NoDevice{};
}

void set_device_index(std::int32_t requested, reactive::Signal<std::size_t>& selected,
                      const model::Project& project, core::PageHost* page) {
  set_list_index(requested, project.control_devices, selected, page);
}

VNode control_devices_list(const Store& store) {
  // Hands over the table's address, which stays valid across renders because the table has static
  // storage.
  return settings_list<model::ControlDevice>(
      SettingsListProps<model::ControlDevice>{store, &kDevicesTab});
}

}  // namespace qv::ui::windows::settings
