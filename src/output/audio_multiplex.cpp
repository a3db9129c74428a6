#include "output/audio_multiplex.h"

#include <algorithm>

#include "mixer/render.h"
#include "output/track_preparation.h"
#include "platform/log.h"
#include "platform/saturating.h"

namespace qv::output {

namespace audio = platform::audio;

namespace {

// What the render callback owns; touched by the render thread alone.
struct RenderContext {
  RenderContext(const StreamFormat& format, std::shared_ptr<mixer::CommandChannel> channel,
                std::shared_ptr<mixer::Graveyard> graveyard, OutputShared& values)
      : state(std::size_t{AudioMultiplex::kScratchBuffers} * format.buffer_frames, format.channels,
              std::move(graveyard)),
        commands(std::move(channel)),
        shared(values),
        channels(format.channels),
        rate_hz(format.rate_hz) {}

  mixer::RenderState state;
  std::shared_ptr<mixer::CommandChannel> commands;
  OutputShared& shared;  // outlives the routine: the stream callback holds it too
  std::size_t channels;
  std::uint32_t rate_hz;
};

template <class T>
RenderRoutine routine_for(std::shared_ptr<RenderContext> context) {
  return [context = std::move(context)](const audio::RenderBuffer& buffer) {
    RenderContext& c = *context;
    mixer::handle_tracks<T>(buffer.as<T>(), c.shared.frame_clock, c.state, c.channels, c.rate_hz,
                            *c.commands, c.shared.peaks);
    c.shared.sounded_until.store(c.state.sounded_until, std::memory_order_relaxed);
    c.shared.sounds.store(c.state.sounds(), std::memory_order_relaxed);
  };
}

// Takes the frame a hand-over asked for; back to it, or as near as the
// silence and the stream allow.
RewindRoutine rewind_for(std::shared_ptr<RenderContext> context) {
  return [context = std::move(context)](std::uint64_t replaceable) -> std::uint64_t {
    RenderContext& c = *context;
    const std::uint64_t frame =
        c.shared.rewind_to.exchange(OutputShared::kNoRewind, std::memory_order_relaxed);
    if (frame == OutputShared::kNoRewind) return 0;
    return mixer::rewind_silence(c.shared.frame_clock, c.state, frame, replaceable);
  };
}

RenderRoutine routine_for(DeviceSampleType type, std::shared_ptr<RenderContext> context) {
  switch (type) {
    case DeviceSampleType::i8:
      return routine_for<std::int8_t>(std::move(context));
    case DeviceSampleType::i16:
      return routine_for<std::int16_t>(std::move(context));
    case DeviceSampleType::i24:
      return routine_for<mixer::I24>(std::move(context));
    case DeviceSampleType::i32:
      return routine_for<std::int32_t>(std::move(context));
    case DeviceSampleType::i64:
      return routine_for<std::int64_t>(std::move(context));
    case DeviceSampleType::u8:
      return routine_for<std::uint8_t>(std::move(context));
    case DeviceSampleType::u16:
      return routine_for<std::uint16_t>(std::move(context));
    case DeviceSampleType::u24:
      return routine_for<mixer::U24>(std::move(context));
    case DeviceSampleType::u32:
      return routine_for<std::uint32_t>(std::move(context));
    case DeviceSampleType::u64:
      return routine_for<std::uint64_t>(std::move(context));
    case DeviceSampleType::f32:
      return routine_for<float>(std::move(context));
    case DeviceSampleType::f64:
      return routine_for<double>(std::move(context));
  }
  return routine_for<float>(std::move(context));
}

}  // namespace

std::expected<std::unique_ptr<AudioMultiplex>, OutputError> AudioMultiplex::open(
    audio::Hosts& hosts, std::string_view host, std::string_view device,
    std::uint32_t buffer_frames, std::uint32_t preferred_rate_hz,
    std::chrono::milliseconds quiet_after) {
  auto commands = std::make_shared<mixer::CommandChannel>();
  auto graveyard = std::make_shared<mixer::Graveyard>();
  auto stream = DeviceStream::open(
      hosts, host, device, buffer_frames, preferred_rate_hz,
      [&](const StreamFormat& format, OutputShared& shared) {
        auto context = std::make_shared<RenderContext>(format, commands, graveyard, shared);
        return RenderRoutines(routine_for(format.type, context), rewind_for(context));
      },
      quiet_after);
  if (!stream) return std::unexpected(stream.error());

  std::unique_ptr<AudioMultiplex> mux(new AudioMultiplex());
  mux->device_ = std::string(device);
  mux->commands_ = std::move(commands);
  mux->feeder_ = spawn_feeder(device, graveyard);
  mux->sample_rate_hz_ = stream->format().rate_hz;
  mux->sample_format_ = stream->format().type;
  mux->shared_ = stream->shared();
  mux->graveyard_ = std::move(graveyard);
  mux->backend_.emplace(std::move(*stream));
  // Senders reach the channel only through the multiplex, which outlives
  // their sends.
  mux->commands_->set_on_send([out = mux.get()] { out->wake(); });
  return mux;
}

std::expected<std::unique_ptr<AudioMultiplex>, BridgeError> AudioMultiplex::open_bridge(
    std::string_view instance, const BridgeRegistry& registry) {
  auto bridge = BridgeOutput::open(instance, registry);
  if (!bridge) return std::unexpected(bridge.error());

  std::unique_ptr<AudioMultiplex> mux(new AudioMultiplex());
  mux->device_ = std::string(instance);
  mux->commands_ = (*bridge)->command_channel();
  mux->feeder_ = spawn_feeder(instance, (*bridge)->graveyard());
  mux->sample_rate_hz_ = (*bridge)->sample_rate_hz();
  mux->sample_format_ = DeviceSampleType::f32;
  mux->shared_ = (*bridge)->shared();
  mux->graveyard_ = (*bridge)->graveyard();
  mux->bridge_ = std::move(*bridge);
  return mux;
}

std::uint64_t AudioMultiplex::soonest_frame_base(std::uint64_t clock) const {
  const std::uint64_t usual = platform::saturating_add(clock, commands_->start_margin_frames());
  const std::uint64_t lead = shared_->replaceable_lead_ns.load(std::memory_order_relaxed);
  // A quiet stream's timing is as old as its last render.
  if (!backend_ || lead == 0 || !backend_->awake()) return usual;
  // The frame heard `lead` from now: the first the stream may still replace.
  const std::int64_t since_origin = static_cast<std::int64_t>(audio::monotonic_ns() + lead) -
                                    shared_->heard_origin_ns.load(std::memory_order_relaxed);
  if (since_origin <= 0) return usual;
  const auto ns = static_cast<std::uint64_t>(since_origin);
  const std::uint64_t replaceable =
      ns / 1'000'000'000 * sample_rate_hz_ + ns % 1'000'000'000 * sample_rate_hz_ / 1'000'000'000;
  const std::uint64_t sounded = shared_->sounded_until.load(std::memory_order_relaxed);
  if (sounded >= clock) return usual;
  // What a rewind renders again it takes from the tracks' rings at once: at
  // most half their prefill, so the feeder keeps the other half's time to
  // top them up. The stream may ask for its next block right behind the
  // rewrite, before a feeder pass, so the rewrite also leaves two blocks of
  // the prefill: with 4096-frame blocks, half the prefill and a block ran
  // a ring dry 100 ms into a track on a busy machine.
  const std::uint64_t prefill = prefill_samples(1, sample_rate_hz_);
  const std::uint64_t block = backend_->format().buffer_frames;
  const std::uint64_t spare = prefill > 2 * block ? prefill - 2 * block : 0;
  const std::uint64_t deepest = clock - std::min({clock, prefill / 2, spare});
  // The measured rewind lag covers the loop thread's usual wake-up; one
  // beyond 2 ms is a stall, which covered would delay the next GOs as much.
  const std::uint64_t margin_after =
      std::min<std::uint64_t>(commands_->rewind_margin_frames(), sample_rate_hz_ / 500);
  const std::uint64_t frame = std::max({replaceable + margin_after, sounded, deepest});
  // Past the clock only when the stream's queue ran short: then the next
  // block is the soonest, and one rendered meanwhile is rendered again.
  return std::min(frame, clock);
}

void AudioMultiplex::request_rewind(std::uint64_t frame) {
  if (backend_) backend_->request_rewind(frame);
}

void AudioMultiplex::wake() {
  if (backend_) backend_->wake();
}

AudioMultiplex::~AudioMultiplex() {
  log::info("dropping audio multiplex for device: " + device_);
  if (backend_) {
    if (auto paused = backend_->pause(); !paused)
      log::error("failed to pause stream: " + std::string(audio::user_text(paused.error())));
  }
  bridge_.reset();  // sends Close while the session runs, then joins its thread
  device_.clear();
  commands_.reset();   // the routine then holds the channel's last share
  feeder_ = {};        // waits for the workers to end their current pass or wait
  backend_.reset();    // stops the stream for good; frees the routine and its state
  graveyard_.reset();  // what the routine retired is freed here at the latest
  shared_.reset();
}

}  // namespace qv::output
