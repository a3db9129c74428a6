// What the scheduler uses of one open output engine. The real engine is an
// output::AudioMultiplex; tests put recording fakes in its place.
//
//   auto engine = std::make_shared<MultiplexEngine>(std::move(mux));
//   manager.multiplexes[device_key(output)] = engine;
//   engine->send_cancel(playback_id);
#pragma once

#include <cstdint>
#include <memory>

#include "model/duration.h"
#include <vector>

#include "mixer/output_records.h"
#include "model/fade_curve.h"
#include "output/track_preparation.h"

namespace qv::output {
class AudioMultiplex;
}

namespace qv::playback {

class OutputEngine {
 public:
  virtual ~OutputEngine() = default;

  // Any thread: atomics read relaxed.
  virtual bool dead() const = 0;
  virtual void mark_dead() = 0;
  virtual std::uint32_t sample_rate_hz() const = 0;
  virtual std::uint64_t frame_clock() const = 0;
  virtual std::uint64_t output_latency_ns() const = 0;

  // Any thread; never block. An engine whose render side is gone drops them.
  virtual void send_cancel(std::uint64_t playback_id) = 0;
  virtual void send_fade_out(std::uint64_t playback_id, model::Duration fade,
                             model::FadeCurve curve) = 0;
  // Hands a prepared track to the feeder and then to the render routine.
  virtual void start_track(output::PreparedTrack track) = 0;
  // Any thread; never block. Each list or tap replaces the engine's previous one.
  virtual void send_output_eqs(std::vector<mixer::EqOutput> outputs) = 0;
  virtual void send_rta_tap(std::shared_ptr<mixer::RtaTap> tap) = 0;  // null removes it
  virtual void send_timecode_outputs(std::vector<mixer::TcOutput> outputs) = 0;
};

// The engine of a real output device. Dropping it closes the stream.
class MultiplexEngine final : public OutputEngine {
 public:
  explicit MultiplexEngine(std::unique_ptr<output::AudioMultiplex> mux);
  ~MultiplexEngine() override;

  bool dead() const override;
  void mark_dead() override;
  std::uint32_t sample_rate_hz() const override;
  std::uint64_t frame_clock() const override;
  std::uint64_t output_latency_ns() const override;
  void send_cancel(std::uint64_t playback_id) override;
  void send_fade_out(std::uint64_t playback_id, model::Duration fade,
                     model::FadeCurve curve) override;
  void start_track(output::PreparedTrack track) override;
  void send_output_eqs(std::vector<mixer::EqOutput> outputs) override;
  void send_rta_tap(std::shared_ptr<mixer::RtaTap> tap) override;
  void send_timecode_outputs(std::vector<mixer::TcOutput> outputs) override;

  output::AudioMultiplex& multiplex() { return *mux_; }

 private:
  std::unique_ptr<output::AudioMultiplex> mux_;
};

}  // namespace qv::playback
