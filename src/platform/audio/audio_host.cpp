/*
 * Resolves audio hosts and device ids, and keeps the change calls that hosts run for their
 * watchers. Hosts owns one virtual host for its whole life and a PulseAudio host that pulse()
 * checks, drops and reconnects on demand. Every lookup that may return PulseAudio goes through
 * pulse(), so each can block on a connection attempt and can find a different host than the last
 * one did. HostWatchers and its watches share one mutex-guarded list, which either side may
 * outlive.
 */
#include "platform/audio/audio_host.h"

#include <time.h>

#include "platform/audio/pulse_host.h"
#include "platform/audio/virtual_host.h"

namespace qv::platform::audio {

std::string_view user_text(AudioError error) {
  switch (error) {
    case AudioError::server_unavailable:
      return "Sound server not available";
    case AudioError::server_lost:
      return "Sound server connection lost";
    case AudioError::enumeration_failed:
      return "Device enumeration failed";
    case AudioError::device_not_found:
      return "Device not found";
    case AudioError::device_disconnected:
      return "Device disconnected";
    case AudioError::sample_rate_changed:
      return "Device sample rate changed";
    case AudioError::timestamp_unconvertible:
      return "Buffer timestamps could not be converted";
    case AudioError::id_unavailable:
      return "Device id not available";
    case AudioError::description_unavailable:
      return "Device description not available";
    case AudioError::configs_unavailable:
      return "Device configurations not available";
    case AudioError::invalid_buffer_size:
      return "Buffer size not supported by the device";
    case AudioError::unsupported_config:
      return "Stream configuration not supported by the device";
    case AudioError::stream_failed:
      return "Stream failed";
    case AudioError::volume_unavailable:
      return "Device volume not available";
  }
  // Reached only by a value outside the enumerators, since every one has a case that returns.
  return "Unknown audio error";
}

std::string DeviceId::text() const {
  return host_key + ":" + uid;
}

std::optional<DeviceId> DeviceId::parse(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  // Later colons stay in the uid: "pulse:a:b" gives "pulse" and "a:b". Either part may be empty;
  // ":x" parses, and host_for() then finds no host for it.
  return DeviceId{std::string(text.substr(0, colon)), std::string(text.substr(colon + 1))};
}

std::expected<std::vector<std::shared_ptr<Device>>, AudioError> Host::output_devices() {
  auto all = devices();
  if (!all) return all;
  std::erase_if(*all, [](const std::shared_ptr<Device>& d) { return !d->supports_output(); });
  return all;
}

struct HostWatchers::Calls {
  std::mutex mutex;
  std::uint64_t next = 0;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> calls;
};

namespace {

class WatchOf final : public HostWatch {
 public:
  WatchOf(std::shared_ptr<HostWatchers::Calls> calls, std::uint64_t id)
      : calls_(std::move(calls)), id_(id) {}
  // Calls run under the mutex: once it is ours, none of this watch runs.
  ~WatchOf() override {
    std::lock_guard lock(calls_->mutex);
    std::erase_if(calls_->calls, [this](const auto& call) { return call.first == id_; });
  }

 private:
  std::shared_ptr<HostWatchers::Calls> calls_;
  std::uint64_t id_;
};

}  // namespace

HostWatchers::HostWatchers() : calls_(std::make_shared<Calls>()) {}

std::unique_ptr<HostWatch> HostWatchers::add(std::function<void()> on_change) {
  std::lock_guard lock(calls_->mutex);
  // Ids are not reused, so releasing a watch removes its own call and no later one.
  const std::uint64_t id = calls_->next++;
  calls_->calls.emplace_back(id, std::move(on_change));
  return std::make_unique<WatchOf>(calls_, id);
}

// The mutex stays locked while the calls run. A call that adds or releases a watch here would lock
// it again on the same thread, so calls must do neither.
void HostWatchers::notify() const {
  std::lock_guard lock(calls_->mutex);
  for (const auto& [id, call] : calls_->calls) call();
}

std::uint64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Seconds are widened to 64 bits before scaling: 2 s and 5 ns give 2'000'000'005.
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000 +
         static_cast<std::uint64_t>(ts.tv_nsec);
}

Hosts::Hosts(Options options)
    : options_(std::move(options)), virtual_(std::make_shared<VirtualHost>()) {
  // The embedded device that plays when no sound server answers.
  virtual_->add_device({.uid = "default",
                        .name = "Virtual Output",
                        .configs = {{2, 8000, 192000, SampleType::f32, 16, 8192}},
                        .pacing = Pacing::real_time});
  // Names the uid added just above; the two must stay equal.
  virtual_->set_default_output("default");
}

Hosts::~Hosts() = default;

Hosts& Hosts::process() {
  static Hosts hosts{Options{}};
  return hosts;
}

// The lock is held through the connection attempt, so simultaneous callers share one connection
// but may wait out its timeout. A lost host is only let go here: devices still holding it keep it
// alive. A failed attempt leaves pulse_ null, so the next call tries again.
std::shared_ptr<Host> Hosts::pulse() {
  if (!options_.use_pulse) return nullptr;
  std::lock_guard lock(pulse_mutex_);
  if (pulse_ && !pulse_->connected()) pulse_.reset();
  if (!pulse_) pulse_ = PulseHost::connect(options_.pulse_server, options_.client_name);
  return pulse_;
}

std::vector<std::shared_ptr<Host>> Hosts::available() {
  std::vector<std::shared_ptr<Host>> out;
  if (auto p = pulse()) out.push_back(std::move(p));
  out.push_back(virtual_);
  return out;
}

std::shared_ptr<Host> Hosts::find(std::string_view name) {
  if (name == PulseHost::kName) return pulse();
  if (name == VirtualHost::kName) return virtual_;
  return nullptr;
}

std::shared_ptr<Host> Hosts::default_host() {
  if (auto p = pulse()) return p;
  return virtual_;
}

std::size_t Hosts::host_count() const {
  return options_.use_pulse ? 2 : 1;
}

std::shared_ptr<Host> Hosts::host_for(const DeviceId& id) {
  if (id.host_key == PulseHost::kKey) return pulse();
  // Virtual ids resolve without touching the sound server, so they never wait for it.
  if (id.host_key == VirtualHost::kKey) return virtual_;
  return nullptr;
}

VirtualHost& Hosts::virtual_host() {
  // The reference is valid as long as this Hosts: virtual_ is set in the constructor and not
  // replaced.
  return *virtual_;
}

}  // namespace qv::platform::audio
