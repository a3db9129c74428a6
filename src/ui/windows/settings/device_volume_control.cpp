/*
 * Shows and sets the volume of one output device, with the blocking device calls moved to a pool.
 * A first render or a change of driver or device aborts the running reading and starts another,
 * whose result goes into a signal and the optional memory. A slider move is shown at once and then
 * passed to DeviceVolumeLink, which runs one write per device at a time. Its `writes_` map has no
 * lock, so write must be called on the thread of the `ui` executor.
 */
#include "ui/windows/settings/device_volume_control.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "output/device_volume.h"
#include "runtime/task.h"
#include "ui/widgets/slider.h"
#include "ui/windows/settings/output_choices.h"

namespace qv::ui::windows::settings {
namespace {

using core::el;
using core::VNode;

// What the row shows and which device it reads, kept across renders.
struct ControlState {
  std::optional<std::pair<std::string, std::string>> read_for;  // (driver, device)
  // Kept so that a change of device can abort a reading still under way.
  std::optional<runtime::TaskHandle<void>> reading;
};

using Shown = core::OwnedSignal<std::optional<double>>;

// Keeps signal and memory in step; the memory seeds the signal when the row is mounted again,
// before its new reading arrives.
void show(const Shown& volume, const std::shared_ptr<DeviceVolumeMemory>& memory,
          std::optional<double> value) {
  volume.set(value);
  if (memory) memory->shown = value;
}

runtime::Task<void> read_into(std::shared_ptr<DeviceVolumeLink> link, Shown volume,
                              std::shared_ptr<DeviceVolumeMemory> memory, std::string driver,
                              std::string device, std::stop_token stop) {
  auto read = co_await link->read(std::move(driver), std::move(device), stop);
  // Checked after the wait, so an aborted reading cannot overwrite the value of the device chosen
  // since.
  if (!stop.stop_requested()) show(volume, memory, read);
}

}  // namespace

// The closures hold `hosts` by reference and run on pool threads, so the hosts must outlive the
// returned access and its jobs.
std::shared_ptr<const DeviceVolumeAccess> DeviceVolumeAccess::over_hosts(
    runtime::BlockingPool* pool, platform::audio::Hosts& hosts) {
  auto access = std::make_shared<DeviceVolumeAccess>();
  access->pool = pool;
  access->read = [&hosts](const std::string& device) {
    return output::get_device_volume(hosts, device);
  };
  access->write = [&hosts](const std::string& device, double volume) {
    output::set_device_volume(hosts, device, volume);
  };
  return access;
}

DeviceVolumeLink::DeviceVolumeLink(runtime::Executor ui,
                                   std::shared_ptr<const DeviceVolumeAccess> access)
    : ui_(std::move(ui)), access_(std::move(access)) {}

runtime::Task<std::optional<double>> DeviceVolumeLink::read(std::string driver, std::string device,
                                                            std::stop_token stop) {
  if (!access_ || !access_->pool || !access_->read || lists_plugin_bridge(driver)) {
    co_return std::nullopt;
  }
  auto access = access_;
  // Named, not a temporary of the co_await: the job moves to a pool thread.
  auto job = [access, device = std::move(device)] { return access->read(device); };
  // The outer optional is empty when the job gave no result, the inner one when the device
  // reported no volume.
  auto result = co_await access->pool->run(std::move(job), std::nullopt, stop);
  // A failed job counts as a device without a volume, and so does a reading
  // that is no number.
  if (!result || !*result || !std::isfinite(**result)) co_return std::nullopt;
  co_return **result;
}

// An entry in `writes_` means a write is running for that device, and its value is the one
// waiting. If 0.2 is being written when 0.4 and then 0.6 arrive, 0.6 replaces 0.4 and only 0.2 and
// 0.6 reach the device.
void DeviceVolumeLink::write(std::string device, double volume) {
  if (!access_ || !access_->pool || !access_->write || !std::isfinite(volume)) return;
  auto [place, first] = writes_.try_emplace(device);
  if (!first) {
    place->second = volume;  // goes out when the running write ends
    return;
  }
  // The task shares ownership of the link, so values still waiting go out even if the row is gone.
  runtime::spawn(ui_, [self = shared_from_this(), device = std::move(device),
                       volume](std::stop_token) { return self->write_in_turn(device, volume); });
}

runtime::Task<void> DeviceVolumeLink::write_in_turn(std::string device, double volume) {
  auto access = access_;
  for (double next = volume;;) {
    auto job = [access, device, next] { access->write(device, next); };
    co_await access->pool->run(std::move(job));
    // Looked up again after each wait, since other devices' writes may have changed the map
    // meanwhile.
    auto place = writes_.find(device);
    if (place == writes_.end()) co_return;
    if (!place->second) {
      // Removing the entry lets the next write start a new task; left in place, it would make
      // later values wait for a loop that has ended.
      writes_.erase(place);
      co_return;
    }
    // Empties the slot while taking the value; otherwise the loop would write the same value again
    // and again.
    next = *std::exchange(place->second, std::nullopt);
  }
}

std::string volume_percent(double volume) {
  // Rounds to the nearest whole percent: 0.456 gives "46%".
  return std::to_string(std::lround(volume * 100.0)) + "%";
}

VNode render_device_volume_control(const DeviceVolumeControlProps& props) {
  auto link = core::use_context<DeviceVolumeLink>();
  auto& tasks = core::use_tasks();
  auto memory = core::use_context<DeviceVolumeMemory>();
  auto volume = core::use_signal(memory ? memory->shown : std::optional<double>());
  auto& state = core::use_first([] { return ControlState{}; });

  std::pair<std::string, std::string> wanted{props.output_type, props.device};
  // `read_for` is empty on the first render and so differs from any pair, which starts the first
  // reading.
  if (state.read_for != wanted) {
    state.read_for = wanted;
    if (state.reading) state.reading->abort();
    state.reading.reset();
    if (link) {
      state.reading = tasks.spawn([link, volume, memory, wanted](std::stop_token stop) {
        return read_into(link, volume, memory, wanted.first, wanted.second, stop);
      });
    }
  }

  const std::optional<double> shown = volume.get();
  const std::string disabled = shown ? "" : "disabled";
  auto slider = widgets::default_slider(widgets::DefaultSliderProps{
      .value = shown.value_or(0.0),
      .min = 0.0,
      .max = 1.0,
      .onchange =
          [link, volume, memory, device = props.device](double x) {
            // An absent volume has nothing to set; the row is inert.
            if (!volume.peek() || !std::isfinite(x)) return;
            // Clamped before it is shown and written, so signal, memory and device get the same
            // value.
            x = std::clamp(x, 0.0, 1.0);
            show(volume, memory, x);
            if (link) link->write(device, x);
          },
  });
  std::vector<VNode> cells;
  cells.push_back(el("div")
                      .key("device-volume-label")
                      .attr("class", "label " + disabled)
                      .child(core::text("Device Volume")));
  cells.push_back(el("div")
                      .key("device-volume")
                      .attr("class", "horizontal " + disabled)
                      .child(std::move(slider))
                      .child(el("div")
                                 .attr("class", "label width-60")
                                 .child(core::text(shown ? volume_percent(*shown) : ""))));
  return core::fragment(std::move(cells));
}

}  // namespace qv::ui::windows::settings
