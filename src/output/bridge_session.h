// An output that plays into a "VST Bridge" plug-in instance over UDP instead
// of an audio device.
//
//   auto out = BridgeOutput::open("6f1c…-…", bridges);  // blocks up to about 2 s
//   if (out) (*out)->commands().send_track(std::move(core));
//   out->reset();                                    // sends Close, joins the thread
//
// Opening agrees on a session with the instance (Open, answered by Format)
// and starts the thread "bridge-<instance id>". The instance's Beacons drive
// that thread: on each it renders, with the same render routine a device
// stream runs, just enough f32 frames to keep the instance's ring at the
// target depth (extra latency + host block) and sends them as Audio
// datagrams. It keeps the last 2 s it sent to answer ResendRequests, counts
// the instance's gap and underrun reports into the output error counters,
// and ends the session by itself (setting `dead`) when the instance goes
// silent, changes its address or format, restarts its timeline or closes.
//
// The protocol has no authentication: bridge outputs assume a trusted
// network. What the instance sends is still bounded here: formats outside
// sane limits are refused, and a Beacon or ResendRequest can make the thread
// render or resend at most 2 s of audio.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "mixer/commands.h"
#include "mixer/graveyard.h"
#include "output/bridge_registry.h"
#include "output/device_stream.h"

namespace qv::output {

enum class BridgeError : std::uint8_t {
  not_registered,
  bind_failed,
  handshake_timed_out,
  unusable_format,
  spawn_failed,
};

// The log texts of each failure: "bridge instance not in registry", …
std::string_view user_text(BridgeError error);

// Written by the bridge thread only; read by the scheduler. All relaxed.
struct BridgeStatus {
  std::atomic<std::uint64_t> last_beacon_ms{0};  // Unix ms of the latest Beacon; 0 before one
  std::atomic<std::uint32_t> avg_fill{0};        // running average of the Beacons' fill, frames
  std::atomic<std::uint32_t> target_fill{0};     // extra latency + host block, frames
  std::atomic<std::uint32_t> resends{0};         // ResendRequests served in this session
};

// Run by the bridge thread around each rendered chunk (render routine,
// history copy and send), on that thread; tests watch the render path with
// them. Empty ones are skipped.
struct BridgeRenderHooks {
  std::function<void()> before;
  std::function<void()> after;
};

class BridgeOutput {
  struct Private {};

 public:
  // A Format outside these is refused as unusable: buffers are sized from
  // it, and the history alone holds 2 s of every channel.
  static constexpr std::uint16_t kMaxChannels = 1024;
  static constexpr std::uint32_t kMinRateHz = 8000;
  static constexpr std::uint32_t kMaxRateHz = 768000;

  // Blocks for up to about 2 s; every failure is logged once. Opening
  // thread, usually the runtime's blocking pool. `registry` must outlive
  // the output.
  static std::expected<std::unique_ptr<BridgeOutput>, BridgeError> open(
      std::string_view instance, const BridgeRegistry& registry, BridgeRenderHooks hooks = {});

  BridgeOutput(Private, std::string instance, std::uint16_t channels, std::uint32_t rate_hz);
  // Owner's thread: asks the bridge thread to stop and joins it. A session
  // still running sends one Close first; this takes at most about 100 ms
  // plus the datagram in hand.
  ~BridgeOutput();
  BridgeOutput(const BridgeOutput&) = delete;
  BridgeOutput& operator=(const BridgeOutput&) = delete;

  const std::string& device() const { return device_; }     // the instance id
  mixer::CommandChannel& commands() { return *commands_; }  // any thread
  const std::shared_ptr<mixer::CommandChannel>& command_channel() const { return commands_; }
  // Freed by the output's feeder thread; released tracks wait here.
  const std::shared_ptr<mixer::Graveyard>& graveyard() const { return graveyard_; }
  const std::shared_ptr<OutputShared>& shared() const { return shared_; }

  // Any thread, relaxed.
  std::uint64_t frame_clock() const { return shared_->frame_clock.load(std::memory_order_relaxed); }
  bool dead() const { return shared_->dead.load(std::memory_order_relaxed); }
  std::span<std::atomic<std::uint32_t>> peaks() { return shared_->peaks; }
  const BridgeStatus& status() const { return *status_; }

  std::uint16_t channels() const { return channels_; }
  std::uint32_t sample_rate_hz() const { return sample_rate_hz_; }

 private:
  std::string device_;
  std::uint16_t channels_ = 0;
  std::uint32_t sample_rate_hz_ = 0;
  std::shared_ptr<mixer::CommandChannel> commands_;
  std::shared_ptr<mixer::Graveyard> graveyard_;
  std::shared_ptr<OutputShared> shared_;
  std::shared_ptr<BridgeStatus> status_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::thread thread_;
};

}  // namespace qv::output
