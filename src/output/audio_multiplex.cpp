#include "output/audio_multiplex.h"

#include "mixer/render.h"
#include "platform/log.h"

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
    std::uint32_t buffer_frames, std::uint32_t preferred_rate_hz) {
  auto commands = std::make_shared<mixer::CommandChannel>();
  auto graveyard = std::make_shared<mixer::Graveyard>();
  auto stream = DeviceStream::open(
      hosts, host, device, buffer_frames, preferred_rate_hz,
      [&](const StreamFormat& format, OutputShared& shared) {
        return routine_for(format.type,
                           std::make_shared<RenderContext>(format, commands, graveyard, shared));
      });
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
