/*
 * Builds the detail pane of one selected output as a grid of labelled rows, and writes each edit
 * back to the project. A render takes the output at the given index, then fills the rows from its
 * fields, from the device lists and from what was last reported about it. The handlers keep the
 * output's id instead of its index and go through a helper that looks the output up again at the
 * moment of the edit. Volume edits also reach the cue manager, while the plug-in bridge's name and
 * buffer are written by device through the show's bridge registry.
 */
#include "ui/windows/settings/output_detail.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>
#include <vector>

#include "model/output.h"
#include "output/bridge_listener.h"
#include "output/bridge_registry.h"
#include "output/output_errors.h"
#include "project/settings_ops.h"
#include "state/bridge_settings.h"
#include "state/show_registries.h"
#include "ui/widgets/button.h"
#include "ui/widgets/dropdown.h"
#include "ui/widgets/eq_opener.h"
#include "ui/widgets/icons.h"
#include "ui/widgets/slider.h"
#include "ui/widgets/stepper.h"
#include "ui/widgets/text_input.h"
#include "ui/windows/settings/device_volume_control.h"
#include "ui/windows/settings/output_choices.h"

namespace qv::ui::windows::settings {
namespace {

using core::el;
using core::VNode;
using Store = std::shared_ptr<state::GlobalStore>;

// Upper end of the buffer slider and of the clamp in buffer_ms. The stepper is given no limit of
// its own, so the clamp is what holds it: stepping up from 1000 asks for 1001 and stores 1000.
constexpr double kMaxBufferMs = 1000.0;

// Runs `edit` on the output with that id, if it is still in the project.
void edit_output(const Store& store, const std::string& id,
                 const std::function<void(model::Output&)>& edit) {
  const auto& outputs = store->project.peek().outputs;
  auto found = std::ranges::find(outputs, id, &model::Output::id);
  if (found == outputs.end()) return;
  const auto index = static_cast<std::size_t>(found - outputs.begin());
  // The position is carried into the update, not the iterator, because the edit must go to the
  // project that update hands over.
  store->project.update([&](model::Project& p) { edit(p.outputs[index]); });
}

// Common end of the slider and the stepper: the clamped volume goes into the project first, then
// to the cue manager under the same id. A volume of 1.3 is stored and sent as 1.0.
void store_output_volume(const Store& store, const std::string& id, double volume) {
  // Must come before the clamp: NaN compares false with both bounds, so std::clamp would let it
  // through into the project.
  if (!std::isfinite(volume)) return;
  volume = std::clamp(volume, 0.0, 1.0);
  bool present = false;
  edit_output(store, id, [&](model::Output& o) {
    o.volume = volume;
    present = true;
  });
  // edit_output returns nothing, so the flag set inside the edit is the only sign that the output
  // still exists. For a removed one the cue manager is not called.
  if (present) store->cue_manager.peek().set_output_volume(id, volume);
}

// A buffer value in whole milliseconds, 0 … 1000.
std::uint32_t buffer_ms(double value) {
  // Rounds to the nearest millisecond, then clamps, so 12.6 gives 13 and −3 gives 0. The lower
  // bound also keeps the cast defined, as a negative double has no unsigned value; NaN has to be
  // turned away by the caller.
  return static_cast<std::uint32_t>(std::clamp(std::round(value), 0.0, kMaxBufferMs));
}

using Show = std::shared_ptr<state::ShowRegistries>;

// Without a show there is no bridge instance to give the buffer to.
void set_buffer(const Store& store, const Show& show, const std::string& device, double value) {
  if (!std::isfinite(value) || !show) return;
  state::set_bridge_extra_ms(*store, show->bridges, device, buffer_ms(value));
}

VNode detail_label(std::string text, std::string_view cls = "label") {
  return el("div").attr("class", std::string(cls)).child(core::text(std::move(text)));
}

// One row of the grid: its label and its control, keyed by the label.
VNode detail_row(std::string_view name, VNode control) {
  std::vector<VNode> cells;
  cells.push_back(detail_label(std::string(name)));
  cells.push_back(std::move(control));
  // A fragment adds no element of its own, so label and control land in the grid as two
  // neighbouring cells. Labels must stay unique within the grid, since rows such as Rename or
  // Errors come and go and the key tells the remaining ones apart.
  return core::fragment(std::move(cells)).key(std::string(name));
}

// The dropdown reports two strings for a choice; only the first, the option's value, is passed on
// to `change`.
VNode detail_dropdown(std::string_view name, std::vector<widgets::DropdownOption> options,
                      std::string value, std::function<void(const std::string&)> change) {
  return detail_row(name, widgets::dropdown(widgets::DropdownProps{
                              .options = std::move(options),
                              .value = std::move(value),
                              .onchange = [change = std::move(change)](
                                              std::string chosen, std::string) { change(chosen); },
                          }));
}

// Loads the bridge instance's name into Rename once per bridge device; a
// device already loaded is loaded again only after another one was.
void sync_rename(OutputsTabState& tab, const state::GlobalStore& store,
                 const model::Output& output) {
  // Runs during each render of the detail. Without the device test, a render caused by any other
  // edit would put the listed name back over what the user has typed.
  if (!is_plugin_bridge(output.type) || output.device == tab.last_bridge_device) return;
  const auto& bridges = store.bridge_devices.get();
  auto found = std::ranges::find(bridges, output.device, &output::AudioDevice::id);
  tab.rename_text = found == bridges.end() ? std::string() : found->name;
  tab.last_bridge_device = output.device;
}

// Called only for the exact driver text. Both rows act on the device id captured at this render,
// not on the output's id, because the name and the buffer belong to the bridge instance.
void bridge_rows(std::vector<VNode>& rows, const Store& store, const Show& show,
                 const std::shared_ptr<OutputsTabState>& tab, const model::Output& output) {
  rows.push_back(
      detail_row("Rename", widgets::text_input(widgets::TextInputProps{
                               .value = tab ? tab->rename_text : std::string(),
                               .oninput =
                                   [tab, show, device = output.device](const std::string& text) {
                                     // The tab's copy is what the field shows at the next render,
                                     // so it takes the text even when there is no show to rename
                                     // in.
                                     if (tab) tab->rename_text = text;
                                     if (show) output::rename_instance(show->bridges, device, text);
                                   },
                           })));
  // The buffer is looked up by device in the settings, so two outputs on the same bridge device
  // show the same value.
  const double ms = project::get_extra_ms(store->settings.get(), output.device);
  auto buffer = el("div").attr("class", "horizontal");
  buffer.append(widgets::default_slider(widgets::DefaultSliderProps{
      .value = ms,
      .min = 0.0,
      .max = kMaxBufferMs,
      .onchange = [store, show,
                   device = output.device](double x) { set_buffer(store, show, device, x); },
  }));
  buffer.append(widgets::default_stepper(widgets::DefaultStepperProps{
      .value = ms,
      .step = 1.0,
      .onchange = [store, show,
                   device = output.device](double x) { set_buffer(store, show, device, x); },
  }));
  buffer.append(detail_label("ms"));
  rows.push_back(detail_row("Buffer", std::move(buffer)));
}

// One stored amplitude shown on two scales. A volume of 0.25 puts the slider at 0.5, its square
// root, and the stepper at about −12 dB; both handlers convert back before store_output_volume.
VNode volume_controls(const Store& store, const model::Output& output,
                      const std::shared_ptr<widgets::OutputEqOpener>& eq_opener) {
  const std::string id = output.id;
  auto row = el("div").attr("class", "horizontal");
  // The square root gives the quiet end more of the slider's travel. A negative volume is raised
  // to 0 first, as its root would be NaN.
  row.append(widgets::default_slider(widgets::DefaultSliderProps{
      .value = std::sqrt(std::max(output.volume, 0.0)),
      .min = 0.0,
      .max = 1.0,
      .onchange =
          [store, id](double p) {
            if (!std::isfinite(p)) return;
            // Clamped before squaring, because the square hides the sign: −0.5 would otherwise
            // become a volume of 0.25 instead of 0.
            p = std::clamp(p, 0.0, 1.0);
            store_output_volume(store, id, p * p);
          },
  }));
  row.append(widgets::default_stepper(widgets::DefaultStepperProps{
      .value = volume_db(output.volume),
      .step = 1.0,
      .onchange =
          [store, id](double db) {
            // Checked before the conversion, since volume_from_db turns an infinite entry into a
            // finite volume that the later check would accept.
            if (std::isfinite(db)) store_output_volume(store, id, volume_from_db(db));
          },
  }));
  row.append(detail_label("db"));
  row.append(widgets::default_button(widgets::DefaultButtonProps{
      .icon = widgets::icons::EQ,
      .toggled = widgets::eq_in_use(output.equalizer),
      .hint = "Output EQ",
      .onclick =
          [eq_opener, id = output.id](const core::PageEvent&) {
            if (eq_opener && eq_opener->open) eq_opener->open(id);
          },
  }));
  return row;
}

void status_rows(std::vector<VNode>& rows, const Store& store, const model::Output& output) {
  // An output counts as open when it is available and has a device rate other than 0. Rate, format
  // and errors depend on this; the Bridge row depends only on its text and can show for an output
  // that is not open.
  const bool open = !output.unavailable && output.device_rate != 0;
  if (open) {
    rows.push_back(
        detail_row("Sample Rate", detail_label(std::to_string(output.device_rate) + " Hz")));
    rows.push_back(detail_row("Bit Depth", detail_label(output.device_format)));
  }
  if (!output.bridge_status.empty()) {
    rows.push_back(detail_row("Bridge", detail_label(output.bridge_status)));
  }
  if (open) {
    auto errors = el("div").attr("class", "horizontal");
    errors.append(detail_label(errors_text(output), "label fill"));
    errors.append(widgets::default_button(widgets::DefaultButtonProps{
        .icon = widgets::icons::RESET,
        .hint = "Reset error counters",
        .onclick =
            [store, id = output.id, device = output.device](const core::PageEvent&) {
              // Two resets: one by device in the output module, one on the counts kept in the
              // project, which are the ones errors_text reads for this row.
              output::reset_output_errors(device);
              edit_output(store, id, [](model::Output& o) { o.errors = {}; });
            },
    }));
    rows.push_back(detail_row("Errors", std::move(errors)));
  }
}

}  // namespace

VNode render_output_detail(const OutputDetailProps& props) {
  const Store& store = props.store;
  auto tab = core::use_context<OutputsTabState>();
  auto eq_opener = core::use_context<widgets::OutputEqOpener>();
  auto show = core::use_context<state::ShowRegistries>();
  const auto& outputs = store->project.get().outputs;
  // The index comes from the caller and may lie past the end of the list; nothing is drawn then,
  // and the copy below is taken only for a valid index.
  if (props.index >= outputs.size()) return core::fragment({});
  const model::Output output = outputs[props.index];
  // The handlers below capture this id, so an edit still reaches the right output after the list
  // has been reordered.
  const std::string id = output.id;
  if (tab) sync_rename(*tab, *store, output);

  // 0 when the driver does not list the device: Mix then offers only "Mono" and Channel offers
  // nothing.
  const std::uint16_t channels = device_channels(*store, output.type, output.device);
  std::vector<VNode> rows;
  rows.push_back(detail_dropdown("Driver", output_driver_options(*store), output.type,
                                 [store, id](const std::string& driver) {
                                   edit_output(store, id, [&](model::Output& o) {
                                     o.type = driver;
                                     // A channel chosen on the old driver's device need not exist
                                     // on the next one, so the offset goes back to the first.
                                     o.offset = 0;
                                   });
                                 }));
  rows.push_back(detail_dropdown("Device", device_options(*store, output.type), output.device,
                                 [store, id](const std::string& device) {
                                   const auto& outputs = store->project.peek().outputs;
                                   // The output is looked up here as well because the channel
                                   // count needs its present driver, not the one from the render.
                                   auto found = std::ranges::find(outputs, id, &model::Output::id);
                                   if (found == outputs.end()) return;
                                   const std::uint16_t n =
                                       device_channels(*store, found->type, device);
                                   edit_output(store, id, [&](model::Output& o) {
                                     o.device = device;
                                     o.offset = 0;
                                     // Covers one channel and also 0 for an unlisted device. With
                                     // two or more the mix is left alone, so a mono output stays
                                     // mono.
                                     if (n < 2) o.mix = model::OutputMix::Mono;
                                   });
                                 }));
  if (is_plugin_bridge(output.type)) bridge_rows(rows, store, show, tab, output);
  rows.push_back(detail_dropdown(
      "Mix", mix_options(channels), output.mix == model::OutputMix::Mono ? "Mono" : "Stereo",
      [store, id](const std::string& mix) {
        edit_output(store, id, [&](model::Output& o) {
          o.mix = mix == "Mono" ? model::OutputMix::Mono : model::OutputMix::Stereo;
          // The channel choices differ between mono and stereo, so an offset kept from the other
          // mix might match none of them.
          o.offset = 0;
        });
      }));
  // The option values are the offsets written in decimal, so the current one is turned into text
  // to match, and parse_offset turns the choice back into a number.
  rows.push_back(detail_dropdown(
      "Channel", channel_options(output.mix, channels), std::to_string(output.offset),
      [store, id](const std::string& text) {
        edit_output(store, id, [&](model::Output& o) { o.offset = parse_offset(text); });
      }));
  rows.push_back(el("div").key("separator").attr("class", "cue-row-separator grid-track-span-2"));
  rows.push_back(detail_dropdown(
      "Backup", backup_options(outputs, id), output.backup, [store, id](const std::string& backup) {
        edit_output(store, id, [&](model::Output& o) { o.backup = backup; });
      }));
  rows.push_back(detail_row("Volume", volume_controls(store, output, eq_opener)));
  // Keyed here by hand, since it does not pass through detail_row, which keys the other labelled
  // rows.
  rows.push_back(device_volume_control(
                     DeviceVolumeControlProps{.output_type = output.type, .device = output.device})
                     .key("Device Volume"));
  // These rows come and go with the state of the output; being last, they do not shift the ones
  // the user edits.
  status_rows(rows, store, output);

  // The rows scroll below the name when the window is too short for them.
  return el("div")
      .attr("class", "vertical stretch-2 fill overflow-hidden")
      .child(widgets::text_input(widgets::TextInputProps{
          .value = output.name,
          .oninput =
              [store, id](const std::string& text) {
                edit_output(store, id, [&](model::Output& o) { o.name = text; });
              },
          .class_name = "text-center",
      }))
      .child(
          el("div")
              .attr("class", "content padding-right")
              .child(el("div").attr("class", "grid-2-stretch center-2").children(std::move(rows))));
}

}  // namespace qv::ui::windows::settings
