// What the scheduler uses of one opened output device, its multiplex. The
// real one wraps an output::AudioMultiplex; tests put recording fakes in its
// place.
//
//   auto device_mux = std::make_shared<DeviceMultiplex>(std::move(mux));
//   manager.multiplexes[device_key(output)] = device_mux;
//   device_mux->send_cancel(playback_id);
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mixer/output_records.h"
#include "model/duration.h"
#include "model/fade_curve.h"
#include "output/config_choice.h"
#include "output/track_preparation.h"
#include "platform/saturating.h"

namespace qv::output {
class AudioMultiplex;
}

namespace qv::playback {

// A plug-in bridge multiplex's health as its beacons last told it.
struct BridgeReading {
  std::uint64_t last_beacon_ms = 0;  // wall clock, Unix milliseconds
  std::uint32_t avg_fill_frames = 0;
  std::uint32_t target_fill_frames = 0;
  std::uint32_t resends = 0;  // ResendRequests served in the session
};

class Multiplex {
 public:
  virtual ~Multiplex() = default;

  // Any thread: atomics read relaxed.
  virtual bool dead() const = 0;
  virtual void mark_dead() = 0;
  virtual std::uint32_t sample_rate_hz() const = 0;
  virtual std::uint64_t frame_clock() const = 0;
  virtual std::uint64_t output_latency_ns() const = 0;
  // The device id text: the meters' row identifier and the key of the
  // device's error counters. Any thread.
  virtual const std::string& device() const = 0;
  virtual output::DeviceSampleType sample_format() const = 0;  // any thread
  // None for an audio device. Any thread.
  virtual std::optional<BridgeReading> bridge_status() const = 0;
  // UI thread, scheduler locked: each channel's largest absolute sample
  // since the previous call; every peak is reset to 0 as it is read.
  virtual std::vector<float> take_peaks() = 0;

  // Any thread; never block. A multiplex whose render side is gone drops them.
  virtual void send_cancel(std::uint64_t playback_id) = 0;
  virtual void send_fade_out(std::uint64_t playback_id, model::Duration fade,
                             model::FadeCurve curve) = 0;
  // How far ahead of the frame clock a GO places its frame base so that
  // the render routine takes the batch in before that frame; measured by
  // the multiplex's command channel. Any thread.
  virtual std::uint64_t start_margin_frames() const = 0;
  // The frame a GO's batch can start on soonest, `clock` being the frame
  // clock just read: the start margin after it, or sooner where the output
  // can render again audio it queued as silence. Any thread.
  virtual std::uint64_t soonest_frame_base(std::uint64_t clock) const {
    return platform::saturating_add(clock, start_margin_frames());
  }
  // Hands the prepared tracks of one GO on this multiplex over in one batch:
  // every feeder half, then one command the render routine takes in whole.
  virtual void start_tracks(std::vector<output::PreparedTrack> tracks,
                            const output::BatchPlacement& placement) = 0;
  // Any thread; never block. Each list or tap replaces the previous one.
  virtual void send_output_eqs(std::vector<mixer::EqOutput> outputs) = 0;
  virtual void send_rta_tap(std::shared_ptr<mixer::RtaTap> tap) = 0;  // null removes it
  virtual void send_timecode_outputs(std::vector<mixer::TcOutput> outputs) = 0;
  // The tracks started here that have not finished. Lock held.
  virtual std::vector<std::shared_ptr<mixer::AudioTrackEntry>> started_tracks() const { return {}; }
  // Any thread; never block. An output whose stream went quiet while it
  // sounded nothing runs again; every send does this too.
  virtual void wake() {}
  // Any thread: false while its stream is quiet or waking up, when a batch
  // could only be placed after the audio the stream still queues.
  virtual bool awake() const { return true; }
};

// The multiplex of a real output device. Dropping it closes the stream.
class DeviceMultiplex final : public Multiplex {
 public:
  explicit DeviceMultiplex(std::unique_ptr<output::AudioMultiplex> mux);
  ~DeviceMultiplex() override;

  bool dead() const override;
  void mark_dead() override;
  std::uint32_t sample_rate_hz() const override;
  std::uint64_t frame_clock() const override;
  std::uint64_t output_latency_ns() const override;
  const std::string& device() const override;
  output::DeviceSampleType sample_format() const override;
  std::optional<BridgeReading> bridge_status() const override;
  std::vector<float> take_peaks() override;
  void send_cancel(std::uint64_t playback_id) override;
  void send_fade_out(std::uint64_t playback_id, model::Duration fade,
                     model::FadeCurve curve) override;
  std::uint64_t start_margin_frames() const override;
  std::uint64_t soonest_frame_base(std::uint64_t clock) const override;
  void start_tracks(std::vector<output::PreparedTrack> tracks,
                    const output::BatchPlacement& placement) override;
  void send_output_eqs(std::vector<mixer::EqOutput> outputs) override;
  void send_rta_tap(std::shared_ptr<mixer::RtaTap> tap) override;
  void send_timecode_outputs(std::vector<mixer::TcOutput> outputs) override;
  std::vector<std::shared_ptr<mixer::AudioTrackEntry>> started_tracks() const override;
  void wake() override;
  bool awake() const override;

 private:
  std::unique_ptr<output::AudioMultiplex> mux_;
  // What was last sent of each: the reconcile sends them every pass, and
  // one equal to the last changes nothing in the render but would wake a
  // quiet output. UI thread, lock held.
  std::optional<std::vector<mixer::EqOutput>> sent_eqs_;
  std::optional<std::shared_ptr<mixer::RtaTap>> sent_tap_;
  std::optional<std::vector<mixer::TcOutput>> sent_timecode_;
  // What start_tracks handed over (lock held), so that the tracks of a
  // multiplex that goes away do not stay "playing" in silence.
  std::vector<std::weak_ptr<mixer::AudioTrackEntry>> started_;
};

}  // namespace qv::playback
