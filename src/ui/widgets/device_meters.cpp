/*
 * Turns the published device list and the project's outputs into rows of bars and faders. Each
 * render first settles whether this instance counts as a meter viewer, then takes both lists
 * through memos, and lastly builds the rows from them. An output's fader goes into the row of its
 * device when that device is published, else into the closing block, so the two loops over the
 * devices and the outputs share the same lists and the same test on the device id.
 */
#include "ui/widgets/device_meters.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "playback/meter_loop.h"
#include "state/global_store.h"
#include "state/show_registries.h"
#include "ui/widgets/meter_channels.h"
#include "ui/widgets/output_fader.h"
#include "ui/widgets/window_on_screen.h"

namespace qv::ui::widgets {
namespace {

using core::el;
using core::VNode;

// What the rows need of an output.
struct OutputPlace {
  std::string id;
  std::string device;
  // Lets the outputs memo see that a project change left both fields alone, such as a changed
  // level: the new list then equals the old one.
  bool operator==(const OutputPlace&) const = default;
};

std::vector<OutputPlace> output_places(const model::Project& project) {
  std::vector<OutputPlace> places;
  places.reserve(project.outputs.size());
  for (const auto& output : project.outputs) places.push_back({output.id, output.device});
  return places;
}

bool published(const std::vector<playback::DeviceMeter>& meters, const std::string& device) {
  return std::ranges::any_of(meters,
                             [&](const playback::DeviceMeter& m) { return m.device == device; });
}

// Counts this instance among the show's meter viewers while it shows bars,
// once, whatever the number of renders. Without a show there is no one to
// tell.
void count_viewer(bool show_meters) {
  const std::shared_ptr<state::ShowRegistries> show = core::use_context<state::ShowRegistries>();
  // The flag is shared because it has to outlive single renders and still be readable in the
  // unmount handler.
  const auto& counted = core::use_first([] { return std::make_shared<bool>(false); });
  core::use_unmount([counted, show] {
    if (*counted) show->meter_viewers.remove();
  });
  // Acts on a change alone: renders with true, true, false give one add and one remove. The hooks
  // above run before this return, so their order is the same in every render.
  if (!show || show_meters == *counted) return;
  *counted = show_meters;
  if (show_meters) {
    show->meter_viewers.add();
  } else {
    show->meter_viewers.remove();
  }
}

// The prefixes keep an output's id apart from the fixed keys "name" and "channels" in the same
// row.
VNode fader(const std::string& output_id) {
  return output_fader(OutputFaderProps{output_id}).key("fader:" + output_id);
}

VNode render_device_meters(const DeviceMetersProps& props) {
  // Bars no one can see are not drawn: the loop slows down unless another
  // view counts, and the bars take the levels of the moment they come back.
  const std::shared_ptr<WindowOnScreen> screen = core::use_context<WindowOnScreen>();
  count_viewer(props.show_meters && (!screen || screen->shown.get()));
  const std::shared_ptr<state::GlobalStore> store = core::use_context<state::GlobalStore>();
  const auto& meters = core::use_memo([store, screen] {
    if (!store) return std::vector<playback::DeviceMeter>{};
    // Reading `shown` with get() keeps the memo following the window. Off the screen, peek() takes
    // the list without following it, so publishes do not rerun the memo until the window shows
    // again.
    return !screen || screen->shown.get() ? store->device_meters.get()
                                          : store->device_meters.peek();
  });
  const auto& outputs = core::use_memo(
      [store] { return store ? output_places(store->project.get()) : std::vector<OutputPlace>{}; });

  auto root = el("div").attr("class", "output-meters vertical stretch-2");
  for (const auto& device : meters) {
    const bool used = std::ranges::any_of(
        outputs, [&](const OutputPlace& o) { return o.device == device.device; });
    // With faders on, a device that carries an output passes this test, so the loop below finds a
    // row for each output whose device is published.
    if (!props.show_meters && !used) continue;
    auto row =
        el("div")
            .key("device:" + device.device)
            .attr("class", "meter-device")
            .child(el("div").key("name").attr("class", "label").child(core::text(device.name)));
    if (props.show_meters) {
      row.append(meter_channels(MeterChannelsProps{device.channels}).key("channels"));
    }
    if (props.show_faders) {
      for (const auto& output : outputs) {
        if (output.device == device.device) row.append(fader(output.id));
      }
    }
    root.append(std::move(row));
  }
  if (props.show_faders) {
    auto row =
        el("div")
            .key("not-connected")
            .attr("class", "meter-device")
            .child(el("div").key("name").attr("class", "label").child(core::text("Not connected")));
    bool any = false;
    for (const auto& output : outputs) {
      // Its fader already stands in the device's row. With devices D1 and D2 published and outputs
      // a on D1 and b on D9, faders alone give a D1 row with a, no D2 row, and b here.
      if (published(meters, output.device)) continue;
      row.append(fader(output.id));
      any = true;
    }
    // The block was built before it was known whether an output needs it; without one it is
    // dropped, label included.
    if (any) root.append(std::move(row));
  }
  return root;
}

}  // namespace

const core::FunctionComponent<DeviceMetersProps> device_meters{"device_meters",
                                                               render_device_meters};

}  // namespace qv::ui::widgets
