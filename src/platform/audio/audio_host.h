// The audio host layer: what outputs, the device watcher and device volume
// need of the machine's audio system, behind one interface per host.
//
//   Hosts hosts({});
//   auto host = hosts.find("PulseAudio");          // null when no server answers
//   auto devices = host->output_devices();         // expected<vector<…>, AudioError>
//   auto stream = devices->front()->build_output_stream(config, render, on_error);
//   (*stream)->play();
//
// Hosts: "PulseAudio" (listed only while a sound server answers) and "Virtual"
// (always there; needs no server). A device is named everywhere by its id text,
// the host key, ':' and the device's own uid ("pulse:alsa_output.usb-…",
// "virtual:default"); only the first ':' separates the two.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio/sample_type.h"

namespace qv::platform::audio {

enum class AudioError : std::uint8_t {
  server_unavailable,
  server_lost,
  enumeration_failed,
  device_not_found,
  device_disconnected,
  sample_rate_changed,
  timestamp_unconvertible,
  id_unavailable,
  description_unavailable,
  configs_unavailable,
  invalid_buffer_size,
  unsupported_config,
  stream_failed,
  volume_unavailable,
};

// The only home of the layer's error texts; logs carry them.
std::string_view user_text(AudioError error);

struct DeviceId {
  std::string host_key;  // "pulse", "virtual"
  std::string uid;       // the host's own stable name of the device

  std::string text() const;
  // Splits at the first ':'; none when the text has no ':'.
  static std::optional<DeviceId> parse(std::string_view text);
  bool operator==(const DeviceId&) const = default;
};

struct DeviceDescription {
  std::string name;
  std::optional<std::string> detail;
};

// One supported output configuration as the device reports it.
struct ConfigRange {
  std::uint16_t channels = 0;
  std::uint32_t min_rate_hz = 0;
  std::uint32_t max_rate_hz = 0;
  SampleType type = SampleType::f32;
  std::uint32_t min_buffer_frames = 0;
  std::uint32_t max_buffer_frames = 0;
};

struct StreamConfig {
  std::uint16_t channels = 0;
  std::uint32_t rate_hz = 0;
  std::uint32_t buffer_frames = 0;  // every render call gets exactly this many frames
  SampleType type = SampleType::f32;
};

// Instants of one device buffer on the monotonic clock, in nanoseconds: when
// the render was called and when its first frame will be heard; and, for a
// stream that can replace audio it queued ahead, the instant from which on
// what is heard is still queued and replaceable (0: nothing is).
struct StreamInstants {
  std::uint64_t callback_ns = 0;
  std::uint64_t playback_ns = 0;
  std::uint64_t replaceable_ns = 0;
};

// Interleaved samples of the stream's type, to be written in full.
struct RenderBuffer {
  std::byte* data = nullptr;
  std::size_t samples = 0;
  SampleType type = SampleType::f32;

  template <class T>
  std::span<T> as() const {
    return {reinterpret_cast<T*>(data), samples};
  }
};

// Interleaved samples of the stream's type as the device recorded them.
struct InputBuffer {
  const std::byte* data = nullptr;
  std::size_t samples = 0;
  SampleType type = SampleType::f32;
  // When the first frame was captured, on the monotonic clock in
  // nanoseconds (the stream's latency taken off the time it was handed
  // over); 0 when the host cannot say.
  std::uint64_t capture_ns = 0;

  template <class T>
  std::span<const T> as() const {
    return {reinterpret_cast<const T*>(data), samples};
  }
};

// Render: called on the device's real-time thread, once per buffer; must not
// lock, allocate or block. Input: the same, for each recorded buffer. Error:
// called from any thread for failures while the stream runs; the stream is
// not stopped by it.
using RenderCallback = std::function<void(const RenderBuffer&, const StreamInstants&)>;
using InputCallback = std::function<void(const InputBuffer&)>;
using ErrorCallback = std::function<void(AudioError)>;
// Underrun: the device played something other than what it was given
// because audio came too late (the sound server's buffer ran dry, it took a
// rewrite of queued audio after its sink may have played past the
// rewrite's start, or a real-time virtual device's render missed its
// buffer), or dropped audio it had taken (a sound server's sink suspended
// mid-stream); `buffers` counts the missed device buffers, at least 1, and
// `from_frame` is the first frame, counted from the stream's first render,
// that it may have cut (kUnknownFrame when the device cannot say).
// Called on the stream's own thread; must not lock, allocate or block.
inline constexpr std::uint64_t kUnknownFrame = UINT64_MAX;
using UnderrunCallback = std::function<void(std::uint32_t buffers, std::uint64_t from_frame)>;
// Rewind: called on the render thread of a stream that can replace audio it
// queued ahead, once asked to (OutputStream::request_rewind), with how many
// of the last frames rendered are still replaceable; returns how many of
// them the routine renders again (0 keeps them). The stream's next renders
// cover those frames first. Must not lock, allocate or block.
using RewindCallback = std::function<std::uint64_t(std::uint64_t frames)>;
// Quiet: asked on the render thread, after each render, by a stream that can
// stop asking for renders while its output sounds nothing; true stops them
// (the stream goes quiet: its device and the sound server do no work for it)
// until OutputStream::request_wake(). Must not lock, allocate or block.
using QuietCallback = std::function<bool()>;

// A built output stream. Releasing it (destroying) stops it for good; after the
// destructor returns neither callback runs again.
class OutputStream {
 public:
  virtual ~OutputStream() = default;
  virtual std::expected<void, AudioError> play() = 0;   // opening thread
  virtual std::expected<void, AudioError> pause() = 0;  // owner's thread
  // Any thread; never blocks, locks or allocates: the render thread soon
  // offers the rewind callback what it may render again. A stream that
  // cannot replace what it wrote ignores it.
  virtual void request_rewind() {}
  // Any thread; never blocks, locks or allocates: a quiet stream asks for
  // renders again soon, its first one timed as every later one. A stream
  // that never goes quiet ignores it.
  virtual void request_wake() {}
};

// A built input stream; records from play() on. Releasing it stops it for
// good; after the destructor returns neither callback runs again.
class InputStream {
 public:
  virtual ~InputStream() = default;
  virtual std::expected<void, AudioError> play() = 0;  // opening thread
};

class Device {
 public:
  virtual ~Device() = default;
  virtual std::expected<DeviceId, AudioError> id() const = 0;
  virtual std::expected<DeviceDescription, AudioError> description() const = 0;
  virtual bool supports_output() const = 0;
  virtual std::expected<std::vector<ConfigRange>, AudioError> output_configs() const = 0;
  // Fails with invalid_buffer_size for a buffer of 0 frames or outside every
  // range's buffer sizes, unsupported_config for a rate, channel count or type
  // the device has no range for.
  virtual std::expected<std::unique_ptr<OutputStream>, AudioError> build_output_stream(
      const StreamConfig& config, RenderCallback render, ErrorCallback on_error,
      UnderrunCallback on_underrun = {}, RewindCallback on_rewind = {},
      QuietCallback on_quiet = {}) = 0;

  virtual bool supports_input() const = 0;
  // The configuration the device records in unless asked otherwise; its
  // buffer_frames is 0: the host picks the buffer size.
  virtual std::expected<StreamConfig, AudioError> default_input_config() const = 0;
  // Fails with unsupported_config for a device that cannot record or a
  // configuration it cannot record in; buffer_frames 0 takes the host's size.
  virtual std::expected<std::unique_ptr<InputStream>, AudioError> build_input_stream(
      const StreamConfig& config, InputCallback on_input, ErrorCallback on_error) = 0;
};

// A host's change calls run until this is released; once its destructor has
// returned, the call it was made with does not run again.
class HostWatch {
 public:
  virtual ~HostWatch() = default;
};

// The change calls of one host. Any thread.
class HostWatchers {
 public:
  HostWatchers();
  std::unique_ptr<HostWatch> add(std::function<void()> on_change);
  // Runs every call, on the calling thread.
  void notify() const;

  struct Calls;  // shared with the watches handed out

 private:
  std::shared_ptr<Calls> calls_;
};

// All operations block for as long as the host needs; call them from worker
// threads, never from the UI or a render thread. Safe from any thread.
class Host {
 public:
  virtual ~Host() = default;
  virtual std::string_view name() const = 0;
  // Every device, output or input only, in the host's order.
  virtual std::expected<std::vector<std::shared_ptr<Device>>, AudioError> devices() = 0;
  virtual std::shared_ptr<Device> default_output_device() = 0;
  virtual std::shared_ptr<Device> default_input_device() = 0;
  virtual std::shared_ptr<Device> find_device(const DeviceId& id) = 0;
  // The device's own output volume, linear 0…1 (hardware or sink volume).
  virtual std::expected<double, AudioError> device_volume(std::string_view uid) = 0;
  virtual std::expected<void, AudioError> set_device_volume(std::string_view uid,
                                                            double volume) = 0;
  // Calls `on_change` whenever the host's devices or default devices may have
  // changed, and when the host stops answering, until the watch is released.
  // It runs on a thread of the host's or the one making the change, must not
  // block and must not call the host. Null when the host cannot tell: then
  // only asking again finds a change.
  virtual std::unique_ptr<HostWatch> watch(std::function<void()> on_change) = 0;

  // The devices that can play, in the host's order.
  std::expected<std::vector<std::shared_ptr<Device>>, AudioError> output_devices();
};

class VirtualHost;
class PulseHost;

// The hosts of this process. PulseAudio is looked up again whenever it is not
// connected, so a server that starts, stops or restarts is followed.
class Hosts {
 public:
  struct Options {
    // Server address as libpulse takes it ("unix:/run/…/native"); none uses
    // libpulse's own lookup (PULSE_SERVER, the user's runtime dir).
    std::optional<std::string> pulse_server = std::nullopt;
    bool use_pulse = true;
    std::string client_name = "Quorvelle";
  };

  explicit Hosts(Options options);
  ~Hosts();
  Hosts(const Hosts&) = delete;
  Hosts& operator=(const Hosts&) = delete;

  // The process-wide hosts, with default options.
  static Hosts& process();

  // Available hosts: PulseAudio first while its server answers, then Virtual.
  std::vector<std::shared_ptr<Host>> available();
  // The available host named exactly `name`, or null.
  std::shared_ptr<Host> find(std::string_view name);
  // The host new outputs default to: PulseAudio when it answers, else Virtual.
  std::shared_ptr<Host> default_host();
  // How many hosts available() lists while every one answers; fewer means a
  // sound server is missing, which no host can report coming back.
  std::size_t host_count() const;
  // The host that owns an id text's host key, or null.
  std::shared_ptr<Host> host_for(const DeviceId& id);

  VirtualHost& virtual_host();

 private:
  std::shared_ptr<Host> pulse();

  Options options_;
  std::shared_ptr<VirtualHost> virtual_;
  std::mutex pulse_mutex_;
  std::shared_ptr<PulseHost> pulse_;
};

// Monotonic clock in nanoseconds, the clock of StreamInstants.
std::uint64_t monotonic_ns();

}  // namespace qv::platform::audio
