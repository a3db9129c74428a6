#include "platform/audio/virtual_host.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/log.h"
#include "platform/thread_priority.h"

namespace qv::platform::audio {

namespace {

class VirtualStream;
class VirtualInputStream;

// What one stream wrote; appended by the rendering thread, copied by readers.
struct CaptureSink {
  std::mutex mutex;
  Captured data;
};

// One device as the host keeps it. Guarded by State::mutex. Lock order:
// State::mutex, then a stream's driver lock, then a capture sink's mutex.
struct DeviceRecord {
  VirtualDeviceSpec spec;
  std::vector<VirtualStream*> streams;
  std::vector<VirtualInputStream*> inputs;
  std::shared_ptr<CaptureSink> capture;  // of the last stream built with capture
};

void write_wav(const std::filesystem::path& path, const Captured& capture) {
  const std::vector<float> samples = capture.f32();
  const std::uint32_t channels = capture.config.channels;
  const std::uint32_t rate = capture.config.rate_hz;
  const std::uint32_t data_bytes = static_cast<std::uint32_t>(samples.size() * sizeof(float));
  // "e": close-on-exec, which a stream's open cannot ask for.
  std::FILE* out = std::fopen(path.c_str(), "wbe");
  bool written = out != nullptr;
  // An empty capture has no data pointer, which fwrite must not be given.
  auto put = [&](const void* bytes, std::size_t size) {
    written = written && (size == 0 || std::fwrite(bytes, 1, size, out) == size);
  };
  auto u32 = [&](std::uint32_t v) { put(&v, 4); };
  auto u16 = [&](std::uint16_t v) { put(&v, 2); };
  put("RIFF", 4);
  u32(36 + data_bytes);
  put("WAVEfmt ", 8);
  u32(16);
  u16(3);  // IEEE float
  u16(static_cast<std::uint16_t>(channels));
  u32(rate);
  u32(rate * channels * 4);
  u16(static_cast<std::uint16_t>(channels * 4));
  u16(32);
  put("data", 4);
  u32(data_bytes);
  put(samples.data(), data_bytes);
  if (out != nullptr && std::fclose(out) != 0) written = false;
  if (!written) log::warn("virtual device capture not written", {{"path", path.string()}});
}

}  // namespace

struct VirtualHost::State {
  mutable std::mutex mutex;
  std::vector<DeviceRecord> devices;  // in insertion order: the host's listing order
  std::optional<std::string> default_output;
  std::optional<std::string> default_input;
  std::optional<AudioError> enumeration_error;

  DeviceRecord* find(std::string_view uid) {
    auto it =
        std::ranges::find_if(devices, [&](const DeviceRecord& d) { return d.spec.uid == uid; });
    return it == devices.end() ? nullptr : &*it;
  }

  // The device a new stream goes on, unless it is gone or scripts a build fault.
  std::expected<DeviceRecord*, AudioError> for_build(std::string_view uid) {
    DeviceRecord* d = find(uid);
    if (d == nullptr) return std::unexpected(AudioError::device_not_found);
    if (d->spec.build_error) return std::unexpected(*d->spec.build_error);
    return d;
  }
};

namespace {

enum class Transport { play, pause };

// What an output and an input stream of a virtual device share: the device
// they were built on, the driver lock that keeps a released stream from being
// called, and errors reported until release.
class DeviceLink {
 public:
  DeviceLink(std::shared_ptr<VirtualHost::State> state, std::string uid, ErrorCallback on_error)
      : state_(std::move(state)), uid_(std::move(uid)), on_error_(std::move(on_error)) {}

  // Control thread. Starts or stops the stream unless the device is gone or
  // disconnected, or scripts a fault for it.
  std::expected<void, AudioError> transport(Transport to) {
    std::lock_guard lock(state_->mutex);
    DeviceRecord* d = state_->find(uid_);
    if (d == nullptr || disconnected_.load())
      return std::unexpected(AudioError::device_disconnected);
    const std::optional<AudioError>& fault =
        to == Transport::play ? d->spec.play_error : d->spec.pause_error;
    if (fault) return std::unexpected(*fault);
    playing_.store(to == Transport::play);
    return {};
  }

  // Control thread, first thing in the owner's destructor: nothing reaches
  // the owner after this, and the device no longer lists it.
  template <class Stream>
  void release(Stream* owner, std::vector<Stream*> DeviceRecord::*listed_in) {
    {
      std::lock_guard lock(driver_mutex_);
      released_ = true;
    }
    std::lock_guard lock(state_->mutex);
    if (DeviceRecord* d = state_->find(uid_)) std::erase(d->*listed_in, owner);
  }

  // State::mutex held.
  void report(AudioError error) {
    std::lock_guard lock(driver_mutex_);
    if (released_) return;
    if (error == AudioError::device_disconnected) disconnected_.store(true);
    on_error_(error);
  }

  // The device's own driver lock, never the callback's; held around every
  // call into the owner's callback.
  std::mutex& driver_mutex() { return driver_mutex_; }
  // Driver lock held.
  bool active() const { return !released_ && playing_.load() && !disconnected_.load(); }

 private:
  std::shared_ptr<VirtualHost::State> state_;
  std::string uid_;
  ErrorCallback on_error_;
  std::mutex driver_mutex_;
  bool released_ = false;
  std::atomic<bool> playing_{false};
  std::atomic<bool> disconnected_{false};
};

class VirtualStream final : public OutputStream {
 public:
  VirtualStream(std::shared_ptr<VirtualHost::State> state, const VirtualDeviceSpec& spec,
                StreamConfig config, std::shared_ptr<CaptureSink> capture, RenderCallback render,
                ErrorCallback on_error, UnderrunCallback on_underrun, QuietCallback on_quiet)
      : link_(std::move(state), spec.uid, std::move(on_error)),
        config_(config),
        pacing_(spec.pacing),
        latency_frames_(spec.latency_frames),
        capture_(std::move(capture)),
        wav_path_(spec.wav_path),
        before_render_(spec.before_render),
        after_render_(spec.after_render),
        render_(std::move(render)),
        on_underrun_(std::move(on_underrun)),
        on_quiet_(std::move(on_quiet)),
        buffer_(config.buffer_frames * config.channels * sample_bytes(config.type)) {}

  ~VirtualStream() override {
    stop_pacer();
    link_.release(this, &DeviceRecord::streams);
    if (wav_path_ && capture_) {
      std::lock_guard lock(capture_->mutex);
      write_wav(*wav_path_, capture_->data);
    }
  }

  std::expected<void, AudioError> play() override {
    if (auto started = link_.transport(Transport::play); !started) return started;
    if (pacing_ == Pacing::real_time && !pacer_.joinable()) {
      stop_ = false;
      pacer_ = std::thread([this] {
        // Not raised: in tests it may run as fast as asked, and a busy
        // realtime thread would starve the machine.
        (void)run_thread_as("virtual-clock", ThreadRole::normal, [this] { pace(); });
      });
    }
    return {};
  }

  std::expected<void, AudioError> pause() override {
    if (auto stopped = link_.transport(Transport::pause); !stopped) return stopped;
    stop_pacer();
    return {};
  }

  // Any thread: a quiet pacer renders again, from now on.
  void request_wake() override {
    if (!on_quiet_) return;
    wakes_.fetch_add(1, std::memory_order_release);
    wakes_.notify_all();
  }

  // Caller's thread (pump).
  std::size_t render_buffers(std::size_t count) {
    std::lock_guard lock(link_.driver_mutex());
    std::size_t frames = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (!render_one()) break;
      capture();
      frames += config_.buffer_frames;
    }
    return frames;
  }

  void report(AudioError error) { link_.report(error); }

  std::uint32_t buffer_frames() const { return config_.buffer_frames; }
  void set_latency_frames(std::uint32_t frames) { latency_frames_.store(frames); }

 private:
  // Driver lock held. Renders one buffer into buffer_; false while the
  // stream is paused, released or disconnected.
  bool render_one() {
    if (!link_.active()) return false;
    StreamInstants instants;
    instants.callback_ns = monotonic_ns();
    const std::uint64_t ahead_frames =
        std::uint64_t{config_.buffer_frames} + latency_frames_.load(std::memory_order_relaxed);
    instants.playback_ns = instants.callback_ns + ahead_frames * 1'000'000'000 / config_.rate_hz;
    std::ranges::fill(buffer_, std::byte{0x5A});  // garbage: the render must write it all
    if (before_render_) before_render_();
    render_(RenderBuffer{buffer_.data(), buffer_.size() / sample_bytes(config_.type), config_.type},
            instants);
    if (after_render_) after_render_();
    return true;
  }

  // Driver lock held. Keeps what the stream wrote.
  void capture() {
    if (!capture_) return;
    std::lock_guard capture_lock(capture_->mutex);
    capture_->data.bytes.insert(capture_->data.bytes.end(), buffer_.begin(), buffer_.end());
  }

  void pace() {
    using namespace std::chrono;
    const auto period =
        nanoseconds(std::uint64_t{config_.buffer_frames} * 1'000'000'000 / config_.rate_hz);
    auto next = steady_clock::now();
    bool started = false;
    std::unique_lock lock(pace_mutex_);
    while (!stop_) {
      lock.unlock();
      // The buffer rendered from `next` on plays from `next + period`. Done
      // later than that, the device played silence in its turn and in the
      // turn of every buffer due meanwhile: an underrun. Their frames are
      // lost, as a sound server drops audio that comes too late: the buffers
      // due meanwhile are rendered at once, so every later frame still plays
      // in its own turn, in step with the other outputs. (The capture keeps
      // what the stream wrote, those frames too.) A device starts with its
      // first buffer whenever that is ready, so a slow first render only
      // starts it later: nothing ran dry.
      std::int64_t lost = 0;
      bool quiet = false;
      // Read before the quiet callback: a wake asked after it says yes
      // ends the sleep, as one asked before it is seen by the callback.
      const std::uint32_t wakes = wakes_.load(std::memory_order_acquire);
      {
        std::lock_guard driver(link_.driver_mutex());
        if (render_one()) {
          const auto late = steady_clock::now() - (next + period);
          if (late > nanoseconds::zero() && started) lost = late / period + 1;
          if (late > nanoseconds::zero() && !started) next = steady_clock::now() - period;
          capture();
          for (std::int64_t k = 1; k < lost && render_one(); ++k) capture();
          started = true;
          quiet = on_quiet_ && on_quiet_();
        }
      }
      if (lost > 0) {
        if (on_underrun_)
          on_underrun_(static_cast<std::uint32_t>(std::min<std::int64_t>(lost, UINT32_MAX)),
                       kUnknownFrame);
        next += (lost - 1) * period;
      }
      if (quiet) {
        // The device stops until a wake or the stream's end, as a sound
        // server's corked stream does, and then starts afresh: the quiet
        // time is no underrun. A stop after this check counts as a wake.
        lock.lock();
        if (stop_) break;
        lock.unlock();
        wakes_.wait(wakes, std::memory_order_acquire);
        next = steady_clock::now();
        started = false;
        lock.lock();
        continue;
      }
      lock.lock();
      next += period;
      pace_cv_.wait_until(lock, next, [this] { return stop_; });
    }
  }

  void stop_pacer() {
    {
      std::lock_guard lock(pace_mutex_);
      stop_ = true;
    }
    pace_cv_.notify_all();
    wakes_.fetch_add(1, std::memory_order_release);
    wakes_.notify_all();
    if (pacer_.joinable()) pacer_.join();
  }

  DeviceLink link_;
  StreamConfig config_;
  Pacing pacing_;
  std::atomic<std::uint32_t> latency_frames_;
  std::shared_ptr<CaptureSink> capture_;
  std::optional<std::filesystem::path> wav_path_;
  std::function<void()> before_render_;
  std::function<void()> after_render_;
  RenderCallback render_;
  UnderrunCallback on_underrun_;
  QuietCallback on_quiet_;
  std::vector<std::byte> buffer_;

  std::mutex pace_mutex_;
  std::condition_variable pace_cv_;
  bool stop_ = false;
  std::atomic<std::uint32_t> wakes_{0};  // requests to end a quiet spell, and the stop
  std::thread pacer_;
};

class VirtualInputStream final : public InputStream {
 public:
  VirtualInputStream(std::shared_ptr<VirtualHost::State> state, std::string uid,
                     StreamConfig config, InputCallback on_input, ErrorCallback on_error)
      : link_(std::move(state), std::move(uid), std::move(on_error)),
        config_(config),
        on_input_(std::move(on_input)) {}

  ~VirtualInputStream() override { link_.release(this, &DeviceRecord::inputs); }

  std::expected<void, AudioError> play() override { return link_.transport(Transport::play); }

  // Caller's thread (feed), State::mutex held. Whole frames only.
  bool deliver(std::span<const std::byte> interleaved) {
    std::lock_guard lock(link_.driver_mutex());
    if (!link_.active()) return false;
    // Scripted input arrives whole: its last frame is captured now.
    const std::size_t samples = interleaved.size() / sample_bytes(config_.type);
    const std::uint64_t frames = samples / std::max<std::uint16_t>(config_.channels, 1);
    const std::uint64_t span_ns =
        config_.rate_hz == 0 ? 0 : frames * 1'000'000'000 / config_.rate_hz;
    const std::uint64_t now = monotonic_ns();
    on_input_(
        InputBuffer{interleaved.data(), samples, config_.type, now > span_ns ? now - span_ns : 0});
    return true;
  }

  void report(AudioError error) { link_.report(error); }

 private:
  DeviceLink link_;
  StreamConfig config_;
  InputCallback on_input_;
};

class VirtualDevice final : public Device {
 public:
  VirtualDevice(std::shared_ptr<VirtualHost::State> state, VirtualDeviceSpec spec)
      : state_(std::move(state)), spec_(std::move(spec)) {}

  std::expected<DeviceId, AudioError> id() const override {
    if (spec_.id_fails) return std::unexpected(AudioError::id_unavailable);
    return DeviceId{std::string(VirtualHost::kKey), spec_.uid};
  }
  std::expected<DeviceDescription, AudioError> description() const override {
    if (spec_.description_fails) return std::unexpected(AudioError::description_unavailable);
    return DeviceDescription{spec_.name, std::nullopt};
  }
  bool supports_output() const override { return spec_.output; }
  std::expected<std::vector<ConfigRange>, AudioError> output_configs() const override {
    if (spec_.configs_error) return std::unexpected(*spec_.configs_error);
    return spec_.configs;
  }

  std::expected<std::unique_ptr<OutputStream>, AudioError> build_output_stream(
      const StreamConfig& config, RenderCallback render, ErrorCallback on_error,
      UnderrunCallback on_underrun, RewindCallback /*on_rewind*/, QuietCallback on_quiet) override {
    std::lock_guard lock(state_->mutex);
    const auto d = state_->for_build(spec_.uid);
    if (!d) return std::unexpected(d.error());
    const VirtualDeviceSpec& spec = (*d)->spec;
    if (config.buffer_frames == 0) return std::unexpected(AudioError::invalid_buffer_size);
    bool format_fits = false;
    bool buffer_fits = false;
    for (const ConfigRange& r : spec.configs) {
      if (r.channels != config.channels || r.type != config.type ||
          config.rate_hz < r.min_rate_hz || config.rate_hz > r.max_rate_hz || config.rate_hz == 0)
        continue;
      format_fits = true;
      buffer_fits = buffer_fits || (config.buffer_frames >= r.min_buffer_frames &&
                                    config.buffer_frames <= r.max_buffer_frames);
    }
    if (!format_fits) return std::unexpected(AudioError::unsupported_config);
    if (!buffer_fits) return std::unexpected(AudioError::invalid_buffer_size);

    std::shared_ptr<CaptureSink> capture;
    if (spec.capture == Capture::memory || spec.wav_path) {
      capture = std::make_shared<CaptureSink>();
      capture->data.config = config;
      (*d)->capture = capture;
    }
    // Only a paced device goes quiet: a pumped one renders whenever asked.
    if (spec.pacing != Pacing::real_time) on_quiet = {};
    auto stream = std::make_unique<VirtualStream>(state_, spec, config, capture, std::move(render),
                                                  std::move(on_error), std::move(on_underrun),
                                                  std::move(on_quiet));
    (*d)->streams.push_back(stream.get());
    return stream;
  }

  bool supports_input() const override { return spec_.input; }

  std::expected<StreamConfig, AudioError> default_input_config() const override {
    if (!spec_.input) return std::unexpected(AudioError::unsupported_config);
    if (spec_.input_config_error) return std::unexpected(*spec_.input_config_error);
    return spec_.input_config;
  }

  std::expected<std::unique_ptr<InputStream>, AudioError> build_input_stream(
      const StreamConfig& config, InputCallback on_input, ErrorCallback on_error) override {
    std::lock_guard lock(state_->mutex);
    const auto d = state_->for_build(spec_.uid);
    if (!d) return std::unexpected(d.error());
    const VirtualDeviceSpec& spec = (*d)->spec;
    if (!spec.input || config.channels != spec.input_config.channels ||
        config.rate_hz != spec.input_config.rate_hz || config.type != spec.input_config.type)
      return std::unexpected(AudioError::unsupported_config);
    auto stream = std::make_unique<VirtualInputStream>(state_, spec.uid, config,
                                                       std::move(on_input), std::move(on_error));
    (*d)->inputs.push_back(stream.get());
    return stream;
  }

 private:
  std::shared_ptr<VirtualHost::State> state_;
  VirtualDeviceSpec spec_;  // as it was when listed
};

VirtualStream* playing_stream(VirtualHost::State& state, std::string_view uid) {
  DeviceRecord* d = state.find(uid);
  return d == nullptr || d->streams.empty() ? nullptr : d->streams.back();
}

}  // namespace

VirtualHost::VirtualHost() : state_(std::make_shared<State>()) {}
VirtualHost::~VirtualHost() = default;

std::expected<std::vector<std::shared_ptr<Device>>, AudioError> VirtualHost::devices() {
  std::lock_guard lock(state_->mutex);
  if (state_->enumeration_error) return std::unexpected(*state_->enumeration_error);
  std::vector<std::shared_ptr<Device>> out;
  for (const DeviceRecord& d : state_->devices)
    out.push_back(std::make_shared<VirtualDevice>(state_, d.spec));
  return out;
}

std::shared_ptr<Device> VirtualHost::default_output_device() {
  std::lock_guard lock(state_->mutex);
  if (!state_->default_output) return nullptr;
  DeviceRecord* d = state_->find(*state_->default_output);
  return d ? std::make_shared<VirtualDevice>(state_, d->spec) : nullptr;
}

std::shared_ptr<Device> VirtualHost::default_input_device() {
  std::lock_guard lock(state_->mutex);
  if (!state_->default_input) return nullptr;
  DeviceRecord* d = state_->find(*state_->default_input);
  return d ? std::make_shared<VirtualDevice>(state_, d->spec) : nullptr;
}

std::shared_ptr<Device> VirtualHost::find_device(const DeviceId& id) {
  if (id.host_key != kKey) return nullptr;
  std::lock_guard lock(state_->mutex);
  DeviceRecord* d = state_->find(id.uid);
  return d ? std::make_shared<VirtualDevice>(state_, d->spec) : nullptr;
}

std::expected<double, AudioError> VirtualHost::device_volume(std::string_view uid) {
  std::lock_guard lock(state_->mutex);
  DeviceRecord* d = state_->find(uid);
  if (d == nullptr) return std::unexpected(AudioError::device_not_found);
  if (!d->spec.volume_settable) return std::unexpected(AudioError::volume_unavailable);
  return d->spec.volume;
}

std::expected<void, AudioError> VirtualHost::set_device_volume(std::string_view uid,
                                                               double volume) {
  std::lock_guard lock(state_->mutex);
  DeviceRecord* d = state_->find(uid);
  if (d == nullptr) return std::unexpected(AudioError::device_not_found);
  if (!d->spec.volume_settable) return std::unexpected(AudioError::volume_unavailable);
  d->spec.volume = volume;
  return {};
}

std::unique_ptr<HostWatch> VirtualHost::watch(std::function<void()> on_change) {
  return watchers_.add(std::move(on_change));
}

void VirtualHost::add_device(VirtualDeviceSpec spec) {
  {
    std::lock_guard lock(state_->mutex);
    if (DeviceRecord* d = state_->find(spec.uid))
      d->spec = std::move(spec);
    else
      state_->devices.push_back(DeviceRecord{std::move(spec), {}, {}, {}});
  }
  watchers_.notify();
}

void VirtualHost::remove_device(std::string_view uid) {
  {
    std::lock_guard lock(state_->mutex);
    DeviceRecord* d = state_->find(uid);
    if (d == nullptr) return;
    for (VirtualStream* s : d->streams) s->report(AudioError::device_disconnected);
    for (VirtualInputStream* s : d->inputs) s->report(AudioError::device_disconnected);
    std::erase_if(state_->devices, [&](const DeviceRecord& r) { return r.spec.uid == uid; });
  }
  watchers_.notify();
}

void VirtualHost::set_default_output(std::optional<std::string> uid) {
  {
    std::lock_guard lock(state_->mutex);
    state_->default_output = std::move(uid);
  }
  watchers_.notify();
}

void VirtualHost::set_default_input(std::optional<std::string> uid) {
  {
    std::lock_guard lock(state_->mutex);
    state_->default_input = std::move(uid);
  }
  watchers_.notify();
}

void VirtualHost::fail_enumeration(std::optional<AudioError> error) {
  {
    std::lock_guard lock(state_->mutex);
    state_->enumeration_error = error;
  }
  watchers_.notify();
}

void VirtualHost::inject_error(std::string_view uid, AudioError error) {
  std::lock_guard lock(state_->mutex);
  if (DeviceRecord* d = state_->find(uid)) {
    for (VirtualStream* s : d->streams) s->report(error);
    for (VirtualInputStream* s : d->inputs) s->report(error);
  }
}

void VirtualHost::set_latency_frames(std::string_view uid, std::uint32_t frames) {
  std::lock_guard lock(state_->mutex);
  if (DeviceRecord* d = state_->find(uid)) {
    d->spec.latency_frames = frames;
    for (VirtualStream* s : d->streams) s->set_latency_frames(frames);
  }
}

std::size_t VirtualHost::pump(std::string_view uid, std::size_t frames) {
  // Held while rendering so that no stream is released under our feet.
  std::lock_guard lock(state_->mutex);
  VirtualStream* stream = playing_stream(*state_, uid);
  if (stream == nullptr) return 0;
  const std::size_t per = stream->buffer_frames();
  return stream->render_buffers((frames + per - 1) / per);
}

std::size_t VirtualHost::feed(std::string_view uid, std::span<const std::byte> interleaved) {
  // Held while delivering so that no stream is released under our feet.
  std::lock_guard lock(state_->mutex);
  DeviceRecord* d = state_->find(uid);
  if (d == nullptr) return 0;
  std::size_t fed = 0;
  for (VirtualInputStream* s : d->inputs) fed += s->deliver(interleaved) ? 1 : 0;
  return fed;
}

Captured VirtualHost::captured(std::string_view uid) const {
  std::lock_guard lock(state_->mutex);
  DeviceRecord* d = state_->find(uid);
  if (d == nullptr || !d->capture) return {};
  std::lock_guard capture_lock(d->capture->mutex);
  return d->capture->data;
}

std::size_t VirtualHost::open_streams(std::string_view uid) const {
  std::lock_guard lock(state_->mutex);
  DeviceRecord* d = state_->find(uid);
  return d == nullptr ? 0 : d->streams.size() + d->inputs.size();
}

}  // namespace qv::platform::audio
