// The "PulseAudio" host over libpulse (PipeWire's pulse server serves it too).
//
// Devices are the server's sinks (output) and its sources (input only, sink
// monitors included), named "pulse:" + the sink or source name. The host
// keeps one control connection for enumeration and volume, subscribed to the
// server's sink, source and server events so that watches learn of changes
// without asking. Every output
// stream opens its own connection and threaded main loop; once the stream
// runs, no other thread takes that loop's lock, so the render in the write
// callback never waits on another thread. Streams never follow the desktop to
// another sink: a sink that goes away fails its streams (device_disconnected).
// An output stream runs from play() to its end and ignores a quiet
// callback: the server keeps what a corked stream queued and its wake cannot
// be timed to the frame, so a GO onto a stream just woken lost the first
// milliseconds of its tracks.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/audio/audio_host.h"

namespace qv::platform::audio {

class PulseConnection;

class PulseHost final : public Host, public std::enable_shared_from_this<PulseHost> {
 public:
  static constexpr std::string_view kName = "PulseAudio";
  static constexpr std::string_view kKey = "pulse";
  // Each device offers these rates in every format; the server converts.
  static constexpr std::uint32_t kMinRateHz = 8000;
  static constexpr std::uint32_t kMaxRateHz = 192000;
  // The server refuses stream buffers above 4 MiB; a device buffer is half the
  // stream's target length.
  static constexpr std::uint32_t kMaxBufferBytes = 2 * 1024 * 1024;

  // Connects the control connection; none when no server answers in time.
  static std::shared_ptr<PulseHost> connect(std::optional<std::string> server,
                                            std::string client_name);
  ~PulseHost() override;

  // False once the server has gone away (the connection is not reopened).
  bool connected() const;

  std::string_view name() const override { return kName; }
  std::expected<std::vector<std::shared_ptr<Device>>, AudioError> devices() override;
  std::shared_ptr<Device> default_output_device() override;
  std::shared_ptr<Device> default_input_device() override;
  std::shared_ptr<Device> find_device(const DeviceId& id) override;
  std::expected<double, AudioError> device_volume(std::string_view uid) override;
  std::expected<void, AudioError> set_device_volume(std::string_view uid, double volume) override;
  // Called on the control connection's thread when a sink or source comes or
  // goes, when the server's defaults change and when the server is lost.
  std::unique_ptr<HostWatch> watch(std::function<void()> on_change) override;

  const std::optional<std::string>& server() const { return server_; }
  const std::string& client_name() const { return client_name_; }

 private:
  PulseHost(std::unique_ptr<PulseConnection> control, std::optional<std::string> server,
            std::string client_name);
  // Asks the server for its events; false when it refuses.
  bool subscribe();

  // Before the connection: it is closed, and its calls end, first.
  HostWatchers watchers_;
  bool subscribed_ = false;
  std::unique_ptr<PulseConnection> control_;
  std::optional<std::string> server_;
  std::string client_name_;
};

}  // namespace qv::platform::audio
