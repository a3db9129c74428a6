/*
 * Shows the project's timecode sources as a list with an editable detail for the selected one. The
 * list component owns the signal of network interfaces, starts the scan that fills it and provides
 * it as a context, from which the detail below reads it. kTimecodeTab tells the generic list how
 * to reach, add, move and remove sources and how to build a detail from an index. The detail picks
 * its rows by kind, Art-Net state, driver and control. Its controls write through edit_source or
 * toggle_control inside a project update, finding the source by id.
 */
#include "ui/windows/settings/timecode_tab.h"

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "state/project_store_ops.h"
#include "state/removal_confirmations.h"
#include "state/show_registries.h"
#include "ui/widgets/button.h"
#include "ui/widgets/dropdown.h"
#include "ui/widgets/text_input.h"
#include "ui/widgets/time_input.h"
#include "ui/widgets/timecode_display.h"
#include "ui/windows/settings/interface_scan.h"
#include "ui/windows/settings/settings_list.h"
#include "ui/windows/settings/timecode_choices.h"

namespace qv::ui::windows::settings {
namespace {

using core::el;
using core::VNode;
using Store = std::shared_ptr<state::GlobalStore>;

constexpr std::string_view kArtNetHint = "Broadcast Art-Net timecode (UDP 6454) to lighting desks";
constexpr std::string_view kControlHint =
    "Remote: started/stopped by Go tracks, can trigger cues. Cue Triggered: runs while a cue with "
    "this source plays, cannot trigger cues";

// What the tab shares with the detail below it: the interfaces found last.
struct ListedInterfaces {
  // Filled by the scan that render_timecode_sources_list starts, read when the detail builds the
  // rows of an output.
  core::OwnedSignal<std::vector<InterfaceEntry>> entries;
};

// Runs `edit` on the source with that id, if it is still in the project.
void edit_source(const Store& store, const std::string& id,
                 const std::function<void(model::TimecodeSource&)>& edit) {
  // Looked up by id at the time of the edit, because the source may have moved or gone since the
  // control was drawn. Callers capture the new value by reference, which relies on update running
  // the function before it returns.
  store->project.update([&](model::Project& p) {
    auto found = std::ranges::find(p.timecode_sources, id, &model::TimecodeSource::id);
    if (found != p.timecode_sources.end()) edit(*found);
  });
}

VNode label(std::string_view text) {
  return el("div").attr("class", "label").child(core::text(std::string(text)));
}

// One row of the grid: its label and its control, keyed by the label.
VNode grid_row(std::string_view name, VNode control) {
  std::vector<VNode> cells;
  cells.push_back(label(name));
  cells.push_back(std::move(control));
  // The key lets a row keep its identity when a row above it comes or goes, as Interface does.
  // Names therefore have to be unique within one grid.
  return core::fragment(std::move(cells)).key(std::string(name));
}

VNode dropdown_row(std::string_view name, std::vector<widgets::DropdownOption> options,
                   std::string value, std::function<void(const std::string&)> choose) {
  // The dropdown reports two strings; the first goes on to `choose` and the second is ignored.
  return grid_row(name, widgets::dropdown(widgets::DropdownProps{
                            .options = std::move(options),
                            .value = std::move(value),
                            .onchange = [choose = std::move(choose)](
                                            std::string chosen, std::string) { choose(chosen); },
                        }));
}

VNode button_row(std::string_view name, std::vector<VNode> buttons) {
  return grid_row(name, el("div").attr("class", "horizontal").children(std::move(buttons)));
}

VNode plain_button(std::string text, bool toggled, std::string_view hint,
                   std::function<void()> click) {
  return widgets::default_button(widgets::DefaultButtonProps{
      .toggled = toggled,
      .text = std::move(text),
      .hint = std::string(hint),
      .onclick = [click = std::move(click)](const core::PageEvent&) { click(); },
  });
}

void output_rows(std::vector<VNode>& rows, const Store& store, const model::TimecodeSource& source,
                 const std::vector<InterfaceEntry>& interfaces) {
  // A reference, but capturing `id` in the callbacks below copies the string, so they do not
  // depend on this record staying alive.
  const std::string& id = source.id;
  rows.push_back(dropdown_row("Audio Output", output_options(store->project.peek().outputs),
                              source.output, [store, id](const std::string& value) {
                                edit_source(store, id,
                                            [&](model::TimecodeSource& s) { s.output = value; });
                              }));
  std::vector<VNode> artnet;
  artnet.push_back(
      plain_button(source.artnet ? "On" : "Off", source.artnet, kArtNetHint, [store, id] {
        // Flips the value in the project at the time of the click, not the one drawn: two clicks
        // before a redraw cancel out.
        edit_source(store, id, [](model::TimecodeSource& s) { s.artnet = !s.artnet; });
      }));
  rows.push_back(button_row("Art-Net", std::move(artnet)));
  // Turning Art-Net off hides this row but leaves artnetiface as it is, so the earlier choice is
  // back when it is turned on again.
  if (source.artnet) {
    rows.push_back(dropdown_row("Interface", interface_options(source.artnetiface, interfaces),
                                source.artnetiface, [store, id](const std::string& value) {
                                  edit_source(store, id, [&](model::TimecodeSource& s) {
                                    s.artnetiface = value;
                                  });
                                }));
  }
}

void input_rows(std::vector<VNode>& rows, const Store& store, const model::TimecodeSource& source) {
  const std::string& id = source.id;
  const state::DevicesByHost& inputs = store->input_devices.get();
  rows.push_back(dropdown_row("Driver", driver_options(inputs), source.host,
                              [store, id](const std::string& value) {
                                edit_source(store, id, [&](model::TimecodeSource& s) {
                                  s.host = value;
                                  // Device and channel belong to the old driver, so a new driver
                                  // starts with no device and channel 0.
                                  s.device.clear();
                                  s.channel = 0;
                                });
                              }));
  // A stored driver that is not among the current hosts still gets both rows. Their option lists
  // are empty, because host_devices finds nothing, while the stored device and channel stay in the
  // project.
  if (source.host != kArtNetHost) {
    rows.push_back(dropdown_row("Device", device_options(inputs, source.host), source.device,
                                [store, id](const std::string& value) {
                                  edit_source(store, id, [&](model::TimecodeSource& s) {
                                    s.device = value;
                                    // The new device may have fewer channels than the old one, so
                                    // the choice returns to 0, which the row shows as 1.
                                    s.channel = 0;
                                  });
                                }));
    // The value is the stored number, counted from 0 like the option values: a stored 1 selects
    // the option labelled "2".
    rows.push_back(dropdown_row(
        "Channel", channel_options(inputs, source.host, source.device),
        std::to_string(source.channel), [store, id](const std::string& value) {
          edit_source(store, id,
                      [&](model::TimecodeSource& s) { s.channel = channel_from_text(value); });
        }));
  }
  rows.push_back(grid_row(
      "Freewheel", widgets::time_input::time_input(widgets::time_input::TimeInputProps{
                       .value = source.freewheel,
                       .onchange =
                           [store, id](model::Duration value) {
                             edit_source(store, id,
                                         [&](model::TimecodeSource& s) { s.freewheel = value; });
                           },
                   })));
}

struct TimecodeDetailProps {
  Store store;
  // A position in timecode_sources, not an id, so the same index can mean another source after a
  // move or removal.
  std::size_t index = 0;
  bool operator==(const TimecodeDetailProps&) const = default;
};

VNode render_timecode_detail(const TimecodeDetailProps& props) {
  const Store& store = props.store;
  auto listed = core::use_context<ListedInterfaces>();
  auto show = core::use_context<state::ShowRegistries>();
  const auto& sources = store->project.get().timecode_sources;
  // The index can lie past the end once sources have been removed; the detail is then empty.
  if (props.index >= sources.size()) return core::fragment({});
  const model::TimecodeSource& source = sources[props.index];
  // The callbacks below copy this id, so an edit stays tied to the source drawn here even if
  // another one later takes its index.
  const std::string id = source.id;
  const bool output = source.kind == model::TimecodeKind::Output;

  std::vector<VNode> rows;
  rows.push_back(dropdown_row("Kind", kind_options(), std::string(model::to_text(source.kind)),
                              [store, id](const std::string& value) {
                                edit_source(store, id, [&](model::TimecodeSource& s) {
                                  s.kind = kind_from_text(value);
                                  // Host and device are kept: switching from Input to Output and
                                  // back brings back the same driver and device, but channel 0.
                                  s.channel = 0;
                                });
                              }));
  rows.push_back(dropdown_row("Frame Rate", rate_options(), std::string(model::to_text(source.fps)),
                              [store, id](const std::string& value) {
                                edit_source(store, id, [&](model::TimecodeSource& s) {
                                  s.fps = rate_from_text(value);
                                });
                              }));
  if (output) {
    // Used when no interface list is provided above the detail.
    static const std::vector<InterfaceEntry> kNone;
    output_rows(rows, store, source, listed ? listed->entries.get() : kNone);
    const bool cue_triggered = source.control == model::TimecodeControl::CueTriggered;
    std::vector<VNode> control;
    // The button shows the current mode as its text and looks pressed for Cue Triggered. The flip
    // and the move of the cue references happen within one project update.
    control.push_back(plain_button(
        std::string(model::to_text(source.control)), cue_triggered, kControlHint,
        [store, id] { store->project.update([&](model::Project& p) { toggle_control(p, id); }); }));
    rows.push_back(button_row("Control", std::move(control)));
  } else {
    input_rows(rows, store, source);
  }
  // Not made by grid_row, so it needs its own key and a class that spans both columns.
  rows.push_back(el("div").key("separator").attr("class", "cue-row-separator grid-track-span-2"));
  rows.push_back(
      grid_row("Position", widgets::timecode_display(widgets::TimecodeDisplayProps{id})));
  // The condition is checked on each render, so switching the source to Cue Triggered or to Input
  // takes the row away.
  if (output && source.control == model::TimecodeControl::Remote) {
    std::vector<VNode> test;
    // Without a show there is no clock to test.
    test.push_back(plain_button("Start", false, {}, [show, id] {
      if (show) show->clocks.start(id, model::Duration{});
    }));
    test.push_back(plain_button("Stop", false, {}, [show, id] {
      if (show) show->clocks.stop(id);
    }));
    rows.push_back(button_row("Test", std::move(test)));
  }

  return el("div")
      .attr("class", "vertical stretch-2")
      .child(widgets::text_input(widgets::TextInputProps{
          .value = source.name,
          .oninput =
              [store, id](const std::string& text) {
                edit_source(store, id, [&](model::TimecodeSource& s) { s.name = text; });
              },
          .class_name = "text-center",
      }))
      .child(el("div").attr("class", "grid-2-stretch center-2").children(std::move(rows)));
}

const core::FunctionComponent<TimecodeDetailProps> timecode_detail{"timecode_detail",
                                                                   render_timecode_detail};

// SettingsListProps holds a pointer to this table, which is why it lives at namespace scope. The
// explicit return type of `items` matters: without it the lambda would return a copy of the list
// instead of a reference into the project.
const ListTab<model::TimecodeSource> kTimecodeTab{
    .add_hint = "Add new timecode source",
    .items = [](const model::Project& p) -> const std::vector<model::TimecodeSource>& {
      return p.timecode_sources;
    },
    .add = state::add_timecode_source,
    .move = state::move_timecode_source,
    .remove = state::remove_timecode_source,
    .confirm = state::confirm_remove_timecode_source,
    .detail =
        [](const Store& store, std::size_t index) {
          return timecode_detail(TimecodeDetailProps{store, index});
        },
};

VNode render_timecode_sources_list(const TimecodeTabProps& props) {
  auto scan = core::use_context<InterfaceScan>();
  // Empty until the scan delivers. Until then a stored "eth0" appears as "eth0 (disconnected)",
  // since interface_options does not find it in the list.
  auto entries = core::use_signal(std::vector<InterfaceEntry>{});
  // Made on the first render and provided again on later ones, so the detail keeps reading the
  // signal that the scan writes.
  auto& listed = core::use_first([&] { return std::make_shared<ListedInterfaces>(entries); });
  core::provide_context(listed);
  auto& tasks = core::use_tasks();
  // Spawned from use_first because a spawn in the plain render body would start another scan with
  // each redraw. The task holds its own reference to the scan and passes on the stop token so that
  // the work can be ended.
  core::use_first([&] {
    if (scan) {
      std::shared_ptr<const InterfaceScan> shared = scan;
      tasks.spawn([shared, entries](std::stop_token stop) {
        return scan_interfaces(shared, entries, stop);
      });
    }
    return true;
  });
  return settings_list<model::TimecodeSource>(
      SettingsListProps<model::TimecodeSource>{props.store, &kTimecodeTab});
}

}  // namespace

const core::FunctionComponent<TimecodeTabProps> timecode_sources_list{"timecode_sources_list",
                                                                      render_timecode_sources_list};

}  // namespace qv::ui::windows::settings
