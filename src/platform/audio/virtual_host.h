// The "Virtual" host: devices that need no sound server. It is the embedded
// default when no server answers, and what tests script: channel counts,
// configuration ranges in any sample type, pacing, capture and faults.
//
//   auto& v = hosts.virtual_host();
//   v.add_device({.uid = "a", .name = "A", .configs = {{2, 44100, 96000, SampleType::f32, 1,
//   8192}},
//                 .capture = Capture::memory});
//   … open a stream on "virtual:a" …
//   v.pump("a", 4096);                 // manual pacing: renders on this thread
//   auto got = v.captured("a").f32();  // what the stream wrote
//   v.feed("mic", bytes);              // scripted input: every recording stream gets it
//   v.remove_device("a");              // its streams report "Device disconnected"
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "platform/audio/audio_host.h"

namespace qv::platform::audio {

// real_time: a thread of the stream renders one buffer per buffer duration;
// while the stream's quiet callback says so it sleeps, until request_wake().
// manual: nothing renders until a caller pumps frames through.
enum class Pacing { real_time, manual };
enum class Capture { none, memory };

struct VirtualDeviceSpec {
  std::string uid = {};
  std::string name = {};
  bool output = true;
  bool input = false;
  std::vector<ConfigRange> configs = {};
  // What input streams record in (buffer_frames 0: any size is accepted).
  StreamConfig input_config = {2, 48000, 0, SampleType::f32};
  Pacing pacing = Pacing::manual;
  Capture capture = Capture::none;
  // Written as 32-bit float WAV when a stream on the device is released;
  // implies capture to memory.
  std::optional<std::filesystem::path> wav_path = std::nullopt;
  // Reported latency beyond the buffer's own duration.
  std::uint32_t latency_frames = 0;
  double volume = 1.0;
  bool volume_settable = true;
  // Called on the rendering thread right before and after each render, so a
  // test can watch what the render itself does (allocations, locks).
  std::function<void()> before_render = {};
  std::function<void()> after_render = {};

  // Faults.
  bool id_fails = false;
  bool description_fails = false;
  std::optional<AudioError> configs_error = std::nullopt;
  std::optional<AudioError> input_config_error = std::nullopt;
  std::optional<AudioError> build_error = std::nullopt;
  std::optional<AudioError> play_error = std::nullopt;
  std::optional<AudioError> pause_error = std::nullopt;
};

struct Captured {
  StreamConfig config;
  std::vector<std::byte> bytes;
  std::vector<float> f32() const { return to_f32(config.type, bytes); }
};

class VirtualHost final : public Host, public std::enable_shared_from_this<VirtualHost> {
 public:
  static constexpr std::string_view kName = "Virtual";
  static constexpr std::string_view kKey = "virtual";

  VirtualHost();
  ~VirtualHost() override;

  std::string_view name() const override { return kName; }
  std::expected<std::vector<std::shared_ptr<Device>>, AudioError> devices() override;
  std::shared_ptr<Device> default_output_device() override;
  std::shared_ptr<Device> default_input_device() override;
  std::shared_ptr<Device> find_device(const DeviceId& id) override;
  std::expected<double, AudioError> device_volume(std::string_view uid) override;
  std::expected<void, AudioError> set_device_volume(std::string_view uid, double volume) override;
  // Called by the scripting calls that change devices, defaults or enumeration.
  std::unique_ptr<HostWatch> watch(std::function<void()> on_change) override;

  // Scripting, any thread.
  void add_device(VirtualDeviceSpec spec);   // replaces a device with the same uid
  void remove_device(std::string_view uid);  // its open streams report device_disconnected
  void set_default_output(std::optional<std::string> uid);
  void set_default_input(std::optional<std::string> uid);
  void fail_enumeration(std::optional<AudioError> error);
  // Every open stream of the device reports `error` (from the calling thread).
  void inject_error(std::string_view uid, AudioError error);
  void set_latency_frames(std::string_view uid, std::uint32_t frames);

  // Manual pacing: renders whole buffers covering at least `frames` frames on
  // the calling thread. Returns the frames rendered; 0 when no stream plays.
  std::size_t pump(std::string_view uid, std::size_t frames);
  // The scripted input signal: hands `interleaved` (samples of the device's
  // input type) to every playing input stream of the device, on the calling
  // thread. Returns the number of streams that got it.
  std::size_t feed(std::string_view uid, std::span<const std::byte> interleaved);
  // What the last stream on the device wrote, when it captures.
  Captured captured(std::string_view uid) const;
  // Streams built on the device, output and input, and not yet released.
  std::size_t open_streams(std::string_view uid) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  HostWatchers watchers_;
};

}  // namespace qv::platform::audio
