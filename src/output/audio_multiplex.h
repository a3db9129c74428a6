// One open output of the playback engine, on an audio device or on a "VST
// Bridge" plug-in instance: its command channel to the render routine, its
// feeder, and the values the real-time side shares with the control side
// (frame clock, dead flag, output latency, peaks, a bridge's health).
//
//   auto mux = AudioMultiplex::open(hosts, "PulseAudio", "pulse:out", 512, 48000);
//   auto plug = AudioMultiplex::open_bridge("6f1c…-…", bridges);  // blocks up to about 2 s
//   if (mux) (*mux)->commands().send_cancel(id);
//   mux->reset();  // logs, pauses (or stops the bridge thread), then releases
//
// A device stream's render callback runs the mixer's handle_tracks in the
// device's own sample type; a bridge output's thread runs it on f32 samples
// on the instance's beacons. Errors while either runs only log and set `dead`.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "mixer/commands.h"
#include "mixer/graveyard.h"
#include "output/bridge_session.h"
#include "output/device_stream.h"
#include "output/feeder.h"

namespace qv::output {

class AudioMultiplex {
 public:
  // Mix scratch is sized for this many device buffers per block; larger
  // blocks still work but grow it on the render thread.
  static constexpr std::uint32_t kScratchBuffers = 4;
  // An output that has sounded nothing and been sent nothing this long lets
  // its stream go quiet where that is exact (a Virtual device's clock
  // sleeps; a PulseAudio stream keeps running, since a corked one's wake
  // cannot be timed to the frame): idle, it costs this process no wake-up
  // per buffer. Any command wakes it; a GO wakes every output as it begins.
  // Longer than a file's open may take, so that a track joining its GO late
  // finds its output still running.
  static constexpr std::chrono::milliseconds kQuietAfter{12000};

  // Blocks until the stream plays or has failed (logged). Opening thread,
  // usually the runtime's blocking pool.
  static std::expected<std::unique_ptr<AudioMultiplex>, OutputError> open(
      platform::audio::Hosts& hosts, std::string_view host, std::string_view device,
      std::uint32_t buffer_frames, std::uint32_t preferred_rate_hz,
      std::chrono::milliseconds quiet_after = kQuietAfter);

  // Blocks until the bridge session runs or has failed (logged). Opening
  // thread, usually the runtime's blocking pool. `registry` must outlive the
  // output. Runs at the rate the instance reported, in 32-bit float.
  static std::expected<std::unique_ptr<AudioMultiplex>, BridgeError> open_bridge(
      std::string_view instance, const BridgeRegistry& registry);

  // Logs "dropping audio multiplex for device: …", pauses the stream (a
  // failed pause is logged) or stops and joins the bridge thread (a running
  // session sends Close first), and releases the fields in declaration order.
  ~AudioMultiplex();
  AudioMultiplex(const AudioMultiplex&) = delete;
  AudioMultiplex& operator=(const AudioMultiplex&) = delete;

  const std::string& device() const { return device_; }
  mixer::CommandChannel& commands() { return *commands_; }  // any thread
  const FeederSender& feeder() const { return feeder_; }    // any thread
  // Freed by the output's feeder thread; released tracks wait here.
  const std::shared_ptr<mixer::Graveyard>& graveyard() const { return graveyard_; }

  // Any thread, relaxed.
  std::uint64_t frame_clock() const { return shared_->frame_clock.load(std::memory_order_relaxed); }
  bool dead() const { return shared_->dead.load(std::memory_order_relaxed); }
  void mark_dead() { shared_->dead.store(true, std::memory_order_relaxed); }
  std::uint64_t output_latency_ns() const {
    return shared_->output_latency_ns.load(std::memory_order_relaxed);
  }
  std::span<std::atomic<std::uint32_t>> peaks() { return shared_->peaks; }
  // The frame a batch handed over now can start on soonest: the channel's
  // start margin after `clock`, the frame clock just read; or, on a stream
  // that can replace what it queued and has played only silence since, the
  // first frame still replaceable plus the channel's rewind margin (at
  // most 2 ms), or the clock if that is sooner, which request_rewind then
  // renders again. Any thread.
  std::uint64_t soonest_frame_base(std::uint64_t clock) const;
  // Any thread; never blocks: renders again from `frame` what can be.
  void request_rewind(std::uint64_t frame);
  // Any thread; never blocks: a quiet stream runs again (every command sent
  // does this too) and its quiet interval starts again.
  void wake();
  // Any thread: false while the stream is quiet or waking; a batch handed
  // over meanwhile can only be placed after what the stream still queues.
  bool awake() const { return !backend_ || backend_->awake(); }
  // A bridge output's health; null for an audio device. Any thread.
  const BridgeStatus* bridge_status() const { return bridge_ ? &bridge_->status() : nullptr; }

  std::uint32_t sample_rate_hz() const { return sample_rate_hz_; }
  DeviceSampleType sample_format() const { return sample_format_; }

 private:
  AudioMultiplex() = default;

  // Declaration order is release order; the destructor releases them
  // explicitly in this order.
  std::string device_;
  std::shared_ptr<mixer::CommandChannel> commands_;  // the routine keeps the other share
  FeederSender feeder_;                              // dropping it ends and joins the workers
  std::optional<DeviceStream> backend_;              // an audio device's stream, or
  std::unique_ptr<BridgeOutput> bridge_;             // a plug-in instance's session
  std::shared_ptr<mixer::Graveyard> graveyard_;
  std::shared_ptr<OutputShared> shared_;
  std::uint32_t sample_rate_hz_ = 0;
  DeviceSampleType sample_format_ = DeviceSampleType::f32;
};

}  // namespace qv::output
