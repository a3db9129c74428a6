// Opening one audio device's output stream: find the host and the device by
// its exact id text, pick a configuration and rate for the preferred rate,
// build the stream around a render routine made for that format, and start
// it. The stream's error callback logs and marks the output dead; the first
// render stores the output latency once; a device underrun (the sound
// server's buffer ran dry, a virtual device's render came late) adds to the
// device's "buffer" dropout counter, and to its "unheard" one while the
// output had nothing to sound, nor had in what its stream still queued; the
// dropout notices tell the rest.
//
//   auto stream = DeviceStream::open(hosts, "PulseAudio", "pulse:out", 512, 48000,
//       [](const StreamFormat& f, OutputShared& shared) { return make_routine(f, shared); });
//   if (!stream) … user_text(stream.error()) …   // already logged
//
// Every failure is logged (exact texts below) and leaves nothing running.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "output/config_choice.h"
#include "platform/audio/audio_host.h"

namespace qv::output {

enum class OutputError : std::uint8_t {
  host_not_found,
  enumeration_failed,
  device_not_found,
  configs_unavailable,
  no_configs,
  stream_build_failed,
  stream_play_failed,
};

// The log texts of each failure: "audio host not found", …
std::string_view user_text(OutputError error);

// Whether a device underrun may have cut sound: the output has something to
// sound, or it sounded (up to `sounded_until`) since the first frame the
// underrun cut. That is `from_frame` as the device says, and never later
// than the `queued` frames before `clock`; a starved sound server can say
// where it ran dry long after the output rendered on past it.
bool underrun_cut_sound(std::uint64_t from_frame, std::uint64_t clock, std::uint64_t queued,
                        std::uint64_t sounded_until, bool sounds);

// Values the output shares with its render and error callbacks. All relaxed.
struct OutputShared {
  static constexpr std::uint64_t kNoRewind = UINT64_MAX;

  explicit OutputShared(std::size_t channels) : peaks(channels) {}

  std::atomic<std::uint64_t> frame_clock{0};        // frames rendered since the start
  std::atomic<bool> dead{false};                    // only ever set to true
  std::atomic<std::uint64_t> output_latency_ns{0};  // 0 until the first render
  std::vector<std::atomic<std::uint32_t>> peaks;    // f32 bits, one per channel

  // Of a stream that can replace what it queued (set by its renders): when
  // frame 0 is heard on the monotonic clock, by the latest render's timing,
  // and how far ahead of the present queued audio stays replaceable (0: the
  // stream cannot replace any).
  std::atomic<std::int64_t> heard_origin_ns{0};
  std::atomic<std::uint64_t> replaceable_lead_ns{0};
  // The end of the last block that sounded; every frame since is silence.
  std::atomic<std::uint64_t> sounded_until{0};
  // Whether the output had anything to sound at its last block (a track,
  // playing or pending, or running LTC); a device underrun while it had
  // nothing, and had sounded nothing in what the stream still queued, is
  // counted as unheard too.
  std::atomic<bool> sounds{false};
  // The earliest frame a hand-over asked to be rendered again, until the
  // render thread takes it.
  std::atomic<std::uint64_t> rewind_to{kNoRewind};
  // Set by the render thread when the stream goes quiet, cleared by its
  // first render after a wake: meanwhile the frame clock stands still and
  // the stream's timing is not known.
  std::atomic<bool> quiet{false};
  // Set by a sender: the output's quiet interval starts again (a command
  // came); the render thread takes it.
  std::atomic<bool> rearm{false};
  // How long after its render the latest block is heard: what the stream
  // queues, which must have been heard before it goes quiet, and in which
  // an underrun may still cut sound.
  std::atomic<std::uint64_t> ahead_ns{0};
};

struct StreamFormat {
  std::uint16_t channels = 0;
  std::uint32_t rate_hz = 0;
  DeviceSampleType type = DeviceSampleType::f32;
  std::uint32_t buffer_frames = 0;
};

// Renders one device buffer, on the device's real-time thread.
using RenderRoutine = std::function<void(const platform::audio::RenderBuffer&)>;
// Moves the frame clock back over at most `frames` of the last frames
// rendered, which the next renders render again; how far it moved. On the
// device's real-time thread.
using RewindRoutine = std::function<std::uint64_t(std::uint64_t frames)>;
struct RenderRoutines {
  // Implicit: a factory whose output never rewinds returns its routine alone.
  RenderRoutines(RenderRoutine render_routine, RewindRoutine rewind_routine = {})  // NOLINT
      : render(std::move(render_routine)), rewind(std::move(rewind_routine)) {}
  RenderRoutine render;
  RewindRoutine rewind;
};
// Makes the routines once the format is known; called on the opening
// thread, so it may allocate everything they will need.
using RenderFactory = std::function<RenderRoutines(const StreamFormat&, OutputShared&)>;

class DeviceStream {
 public:
  // Used when the settings hold a preferred rate of 0.
  static constexpr std::uint32_t kFallbackRateHz = 48000;

  // Blocks until the stream plays or has failed. Opening thread. After
  // `quiet_after` in which the output sounded nothing (OutputShared::sounds
  // and sounded_until, as the routine leaves them) and no command came
  // (wake()), a stream whose host can goes quiet until the next wake();
  // zero keeps it running.
  static std::expected<DeviceStream, OutputError> open(
      platform::audio::Hosts& hosts, std::string_view host, std::string_view device,
      std::uint32_t buffer_frames, std::uint32_t preferred_rate_hz,
      const RenderFactory& make_render, std::chrono::milliseconds quiet_after = {});

  DeviceStream(DeviceStream&&) noexcept = default;
  DeviceStream& operator=(DeviceStream&&) noexcept = default;
  ~DeviceStream() = default;  // releases the stream, and with it the routine

  // Owner's thread. The stream keeps its routine until released.
  std::expected<void, platform::audio::AudioError> pause();
  // Any thread; never blocks: asks the stream to render again, from `frame`
  // on, audio it queued that was silence and is still replaceable, so that
  // tracks handed over for `frame` start there instead of after the queue.
  void request_rewind(std::uint64_t frame);
  // Any thread; never blocks: the quiet interval starts again, and a quiet
  // stream runs again within a round trip to its sound server.
  void wake();
  // Any thread: false from when the stream went quiet until its first render
  // after a wake, which times it again.
  bool awake() const { return !shared_->quiet.load(std::memory_order_seq_cst); }
  // Owner's thread: stops the stream for good and frees its render routine.
  void release() { stream_.reset(); }

  const StreamFormat& format() const { return format_; }
  const std::shared_ptr<OutputShared>& shared() const { return shared_; }

 private:
  DeviceStream(StreamFormat format, std::shared_ptr<OutputShared> shared,
               std::unique_ptr<platform::audio::OutputStream> stream)
      : format_(format), shared_(std::move(shared)), stream_(std::move(stream)) {}

  StreamFormat format_;
  std::shared_ptr<OutputShared> shared_;
  std::unique_ptr<platform::audio::OutputStream> stream_;
};

}  // namespace qv::output
