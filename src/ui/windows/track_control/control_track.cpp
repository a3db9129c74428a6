/*
 * Builds the editing grid for a control track and writes each edit straight into the store.
 * Rendering finds the track by cue and track id, draws the device row, and lets the command, held
 * in nested variants, decide which further rows follow. The handlers keep copies of the store
 * pointer and the ids, never a pointer to the track, and their writes go through write_control,
 * which finds the track again. Choosing a device or a command type replaces the whole command,
 * while typing in a field rebuilds it around the new text.
 */
#include "ui/windows/track_control/control_track.h"

#include <algorithm>
#include <functional>
#include <utility>
#include <variant>
#include <vector>

#include "state/cue_editor_ops.h"
#include "ui/widgets/dropdown.h"
#include "ui/widgets/text_input.h"
#include "ui/widgets/time_input.h"

namespace qv::ui::windows::track_control {
namespace {

using core::el;
using core::text;
using core::VNode;
using Store = std::shared_ptr<state::GlobalStore>;

// Both strings serve as option value and as shown text, and choose_command_type compares against
// them, so drawing and choosing must use these same constants.
constexpr std::string_view kCustom = "Custom";
constexpr std::string_view kCustomDuration = "Custom Duration";

// One write of the control payload; nothing for a gone track or another kind.
void write_control(state::GlobalStore& store, std::string_view cue_id, std::string_view track_id,
                   const std::function<void(model::ControlTrack&)>& change) {
  state::set_track_field(store, cue_id, track_id, [&](model::Track& t) {
    if (auto* control = std::get_if<model::ControlTrack>(&t.kind)) change(*control);
  });
}

void set_command(const Store& store, const std::string& cue_id, const std::string& track_id,
                 model::Command command) {
  // The captured command is moved from, so this change must not run twice.
  write_control(*store, cue_id, track_id,
                [&](model::ControlTrack& c) { c.command = std::move(command); });
}

// The result points into the given project and is null when the cue or the track is not found or
// the track is of another kind. Rendering uses it only while drawing; handlers carry the ids
// instead.
const model::ControlTrack* find_control(const model::Project& project, std::string_view cue_id,
                                        std::string_view track_id) {
  auto cue = state::cue_index_by_id(project, cue_id);
  if (!cue) return nullptr;
  const auto& tracks = project.cues[*cue].tracks;
  auto found = std::ranges::find(tracks, track_id, &model::Track::id);
  return found == tracks.end() ? nullptr : std::get_if<model::ControlTrack>(&found->kind);
}

VNode row_label(std::string content, std::string key) {
  return el("div").key(std::move(key)).attr("class", "label").child(text(std::move(content)));
}

VNode cell(std::string key, VNode content) {
  return el("div")
      .key(std::move(key))
      .attr("class", "horizontal grid-track-span-3")
      .child(std::move(content));
}

VNode text_row_field(std::string value, std::function<void(const std::string&)> write) {
  return widgets::text_input(widgets::TextInputProps{
      .value = std::move(value),
      .oninput = [write = std::move(write)](const std::string& typed) { write(typed); },
      .class_name = "fill",
  });
}

// The rows of the command, each writing the whole command again.
void append_command_rows(VNode& grid, const Store& store, const std::string& cue_id,
                         const std::string& track_id, const model::Command& command) {
  // make turns the typed text into a complete command of the family being drawn, so a command of a
  // single text needs no look at its old value before the write.
  auto text_row = [&](std::string label, std::string key, std::string value,
                      std::function<model::Command(const std::string&)> make) {
    // Label and cell are siblings in one grid, so the label's key gets a suffix: the key "osc"
    // gives "osc-label" and "osc".
    grid.append(row_label(label, key + "-label"));
    // Captured by value, since typing happens after this function has returned and its reference
    // parameters are gone.
    grid.append(cell(key, text_row_field(std::move(value), [=](const std::string& typed) {
                       set_command(store, cue_id, track_id, make(typed));
                     })));
  };
  // The outer variant picks the console family. Only grandMA has a second variant inside, which
  // gives either one row or three.
  std::visit(
      [&](const auto& family) {
        using Family = std::decay_t<decltype(family)>;
        if constexpr (std::is_same_v<Family, model::GrandMa>) {
          if (const auto* custom = std::get_if<model::GrandMaCustom>(&family.command)) {
            text_row("Command", "command", custom->command, [](const std::string& typed) {
              return model::Command{model::GrandMa{model::GrandMaCustom{typed}}};
            });
            return;
          }
          // std::get throws for an alternative other than this one, so a further grandMA command
          // needs its own branch above.
          const auto& timed = std::get<model::GrandMaCustomDuration>(family.command);
          // The parts not edited are read back from the store at the write.
          auto with = [store, cue_id, track_id](auto edit) {
            write_control(*store, cue_id, track_id, [&](model::ControlTrack& c) {
              // The parts start out empty and are filled only if the store still holds a command
              // of this shape. With "A", 2 s and "B" stored, an edit of the duration to 5 s writes
              // "A", 5 s and "B"; the values drawn earlier play no part.
              model::GrandMaCustomDuration parts;
              if (c.command) {
                if (auto* ma = std::get_if<model::GrandMa>(&*c.command)) {
                  if (auto* now = std::get_if<model::GrandMaCustomDuration>(&ma->command)) {
                    parts = *now;
                  }
                }
              }
              edit(parts);
              c.command = model::Command{model::GrandMa{std::move(parts)}};
            });
          };
          grid.append(row_label("Command 1", "command1-label"));
          grid.append(cell("command1", text_row_field(timed.command, [with](const std::string& t) {
                             with([&t](model::GrandMaCustomDuration& p) { p.command = t; });
                           })));
          grid.append(row_label("Duration", "duration-label"));
          grid.append(cell("duration",
                           widgets::time_input::time_input(widgets::time_input::TimeInputProps{
                               .value = timed.duration,
                               .onchange =
                                   [with](model::Duration d) {
                                     with([d](model::GrandMaCustomDuration& p) { p.duration = d; });
                                   },
                           })));
          grid.append(row_label("Command 2", "command2-label"));
          grid.append(cell("command2", text_row_field(timed.command2, [with](const std::string& t) {
                             with([&t](model::GrandMaCustomDuration& p) { p.command2 = t; });
                           })));
        } else if constexpr (std::is_same_v<Family, model::Behringer>) {
          text_row("OSC", "osc", family.command, [](const std::string& typed) {
            return model::Command{model::Behringer{typed}};
          });
        } else if constexpr (std::is_same_v<Family, model::AllenHeath>) {
          text_row("MIDI (hex)", "midi", family.command, [](const std::string& typed) {
            return model::Command{model::AllenHeath{typed}};
          });
        } else {
          // A family not named above lands here and is written back as Resolume, so a new family
          // needs a branch of its own before this one.
          text_row("OSC", "osc", family.command,
                   [](const std::string& typed) { return model::Command{model::Resolume{typed}}; });
        }
      },
      command);
}

VNode render_control_track(const ControlTrackProps& props) {
  if (!props.store) return core::fragment({});
  const model::Project& project = props.store->project.get();
  const model::ControlTrack* control = find_control(project, props.cue_id, props.track_id);
  if (!control) return core::fragment({});
  const Store& store = props.store;
  const std::string& cue_id = props.cue_id;
  const std::string& track_id = props.track_id;

  auto grid = el("div").key("grid").attr("class", "grid-track");
  std::vector<widgets::DropdownOption> devices;
  // The id is the option's value and the name only its text, so two devices of the same name are
  // still told apart.
  for (const auto& device : project.control_devices) devices.emplace_back(device.id, device.name);
  grid.append(row_label("Device", "device-label"));
  grid.append(
      cell("device", widgets::dropdown(widgets::DropdownProps{
                         .options = std::move(devices),
                         .fill = true,
                         .value = control->device,
                         .onchange =
                             [store, cue_id, track_id](const std::string& id, const std::string&) {
                               choose_device(*store, cue_id, track_id, id);
                             },
                     })));
  if (control->command) {
    // The type row depends on the stored command, not on the type of the chosen device.
    if (const auto* ma = std::get_if<model::GrandMa>(&*control->command)) {
      // A grandMA command that is not the timed alternative is shown as "Custom".
      const bool timed = std::holds_alternative<model::GrandMaCustomDuration>(ma->command);
      grid.append(row_label("Command Type", "type-label"));
      grid.append(cell(
          "type", widgets::dropdown(widgets::DropdownProps{
                      .options = {{std::string(kCustom), std::string(kCustom)},
                                  {std::string(kCustomDuration), std::string(kCustomDuration)}},
                      .fill = true,
                      .value = std::string(timed ? kCustomDuration : kCustom),
                      .onchange =
                          [store, cue_id, track_id](const std::string& type, const std::string&) {
                            choose_command_type(*store, cue_id, track_id, type);
                          },
                  })));
    }
    append_command_rows(grid, store, cue_id, track_id, *control->command);
  }
  return el("div").attr("class", "vertical stretch-2").child(std::move(grid));
}

}  // namespace

// Each branch is picked at compile time by the configuration type. Both grandMA generations share
// one command family, and a type that matches no branch falls through to nullopt, so a newly added
// configuration yields no command until it is listed here.
std::optional<model::Command> empty_command(const model::DeviceType& type) {
  return std::visit(
      [](const auto& config) -> std::optional<model::Command> {
        using Config = std::decay_t<decltype(config)>;
        if constexpr (std::is_same_v<Config, model::GrandMA2Config> ||
                      std::is_same_v<Config, model::GrandMA3Config>) {
          return model::Command{model::GrandMa{model::GrandMaCustom{}}};
        } else if constexpr (std::is_same_v<Config, model::BehringerConfig>) {
          return model::Command{model::Behringer{}};
        } else if constexpr (std::is_same_v<Config, model::AllenHeathSQConfig>) {
          return model::Command{model::AllenHeath{}};
        } else if constexpr (std::is_same_v<Config, model::OscConfig>) {
          return model::Command{model::Resolume{}};
        } else {
          return std::nullopt;
        }
      },
      type);
}

void choose_device(state::GlobalStore& store, std::string_view cue_id, std::string_view track_id,
                   std::string_view device_id) {
  const auto& devices = store.project.peek().control_devices;
  auto found = std::ranges::find(devices, device_id, &model::ControlDevice::id);
  // Worked out before the write: an unknown id and a device without a type both end in no command,
  // and the pane then draws its device row alone.
  std::optional<model::Command> command =
      found == devices.end() ? std::nullopt : empty_command(found->device_type);
  // Device and command change in one write, so no render finds the new device next to the command
  // of the old one.
  write_control(store, cue_id, track_id, [&](model::ControlTrack& c) {
    c.device = std::string(device_id);
    c.command = std::move(command);
  });
}

void choose_command_type(state::GlobalStore& store, std::string_view cue_id,
                         std::string_view track_id, std::string_view type) {
  // Holds the variant's first alternative until an accepted text sets it; other texts return
  // before the write.
  model::GrandMaCommands command;
  if (type == kCustom) {
    command = model::GrandMaCustom{};
  } else if (type == kCustomDuration) {
    command = model::GrandMaCustomDuration{};
  } else {
    return;
  }
  write_control(store, cue_id, track_id, [&](model::ControlTrack& c) {
    // Nothing of the former command is carried over: going from "Custom" with the text "Go" to
    // "Custom Duration" leaves both command texts empty.
    c.command = model::Command{model::GrandMa{std::move(command)}};
  });
}

const core::FunctionComponent<ControlTrackProps> control_track{"control_track",
                                                               render_control_track};

}  // namespace qv::ui::windows::track_control
