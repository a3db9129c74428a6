/*
 * Keeps one input stream running per wanted timecode source and anchors the source's clock with
 * the frames decoded from it. A reconcile pass first drops inputs that are unwanted, changed,
 * failed or stalled, then opens the missing ones, so a dropped input can come back in the same
 * pass. On the input thread, a stream's callback turns one channel into mono floats, pushes them
 * through the decoder and dates the frame by its capture time. Besides the clock, the two sides
 * share only the atomics in Cells, which the callbacks write and the pass reads.
 */
#include "timecode/ltc_input.h"

#include <algorithm>
#include <atomic>

#include "platform/log.h"
#include "timecode/ltc_decoder.h"

namespace qv::timecode {

namespace audio = platform::audio;

namespace {

// Frames the mono buffer holds from the start, so that ordinary buffers never
// make the callback allocate.
constexpr std::size_t kInitialMonoFrames = 16384;

std::uint64_t now_ms() {
  return now_ns() / 1'000'000;
}

// Changes whenever one of the parts that shape the stream or the decoder does.
std::string config_key(const model::TimecodeSource& s) {
  // The source's name is not in the key, so a rename leaves the stream running.
  return s.host + "|" + s.device + "|" + std::to_string(s.channel) + "|" +
         std::string(model::to_text(s.fps)) + "|" + std::to_string(s.freewheel.seconds()) + "." +
         std::to_string(s.freewheel.subsec_nanos());
}

// Shared between an open input and its stream's callbacks.
struct Cells {
  std::atomic<bool> failed{false};
  std::atomic<std::uint64_t> last_activity_ms{0};
};

// Owned by the data callback alone.
struct Feed {
  Feed(FrameRate fps, double rate_hz, std::uint16_t channel, std::uint16_t channels,
       std::shared_ptr<TcState> clock, std::shared_ptr<Cells> cells)
      : decoder(fps, rate_hz),
        rate_hz(rate_hz),
        channel(channel),
        channels(std::max<std::uint16_t>(channels, 1)),
        clock(std::move(clock)),
        cells(std::move(cells)) {
    mono.reserve(kInitialMonoFrames);
  }

  LtcDecoder decoder;
  double rate_hz;
  std::vector<float> mono;
  std::uint16_t channel;
  std::uint16_t channels;
  std::shared_ptr<TcState> clock;
  std::shared_ptr<Cells> cells;

  // Input thread.
  template <class T, class Convert>
  void take(std::span<const T> interleaved, std::uint64_t capture_ns, Convert convert) {
    // Stored for every buffer, whether or not it holds timecode: a stall means that callbacks
    // stopped, not that the signal did. Relaxed order is enough because the value guards no other
    // data.
    cells->last_activity_ms.store(now_ms(), std::memory_order_relaxed);
    mono.clear();
    // The last frame may be short; a missing sample reads as silence.
    for (std::size_t at = 0; at < interleaved.size(); at += channels) {
      // With 2 channels and channel 1 this reads samples 1, 3, 5. If only 5 samples came, index 5
      // is past the end and gives 0. The channel check keeps a channel the device lacks from
      // reading into the next frame.
      const std::size_t i = at + channel;
      mono.push_back(channel < channels && i < interleaved.size() ? convert(interleaved[i]) : 0.0f);
    }
    if (const std::optional<std::int64_t> frame = decoder.push(mono))
      clock->anchor_at(*frame, heard_ns(capture_ns, decoder.frame_offset()));
  }

  // When the frame's first sample was captured, on the clocks' time. A
  // callback that runs late (a loaded machine, a host handing over several
  // buffers at once) would otherwise date the frame late: the clock would
  // fall behind the signal and jump ahead at the next buffer, and a jump of
  // a few frames relocates the cues that follow it.
  std::uint64_t heard_ns(std::uint64_t capture_ns, std::size_t offset) const {
    // The capture time is on the audio clock and the result on the clocks' time, so only an age is
    // carried across. Offset 480 at 48000 Hz is 10 ms into the buffer; if the buffer was captured
    // 30 ms ago, the frame began 20 ms ago and the result is now - 20 ms.
    const std::uint64_t now = now_ns();
    // Without a capture time the moment of the callback is the best date there is.
    if (capture_ns == 0) return now;
    const auto into = static_cast<std::uint64_t>(static_cast<double>(offset) / rate_hz * 1e9);
    const std::uint64_t captured = capture_ns + into;
    const std::uint64_t monotonic = audio::monotonic_ns();
    // Unsigned subtraction would wrap for a capture time ahead of the clock, so that counts as age
    // 0.
    const std::uint64_t ago = monotonic > captured ? monotonic - captured : 0;
    return now > ago ? now - ago : 0;
  }

  // Input thread.
  void operator()(const audio::InputBuffer& buffer) {
    switch (buffer.type) {
      case audio::SampleType::f32:
        take(buffer.as<float>(), buffer.capture_ns, [](float s) { return s; });
        break;
      case audio::SampleType::i32:
        take(buffer.as<std::int32_t>(), buffer.capture_ns,
             [](std::int32_t s) { return static_cast<float>(static_cast<double>(s) * 0x1p-31); });
        break;
      case audio::SampleType::i16:
        take(buffer.as<std::int16_t>(), buffer.capture_ns,
             [](std::int16_t s) { return static_cast<float>(s) / 32767.0f; });
        break;
      default:
        break;  // refused before the stream was built
    }
  }
};

// Must list the same types as the switch in Feed: a type let through here but not handled there
// would never refresh the activity time, and its input would be reopened as stalled again and
// again.
bool accepted(audio::SampleType type) {
  return type == audio::SampleType::f32 || type == audio::SampleType::i32 ||
         type == audio::SampleType::i16;
}

}  // namespace

struct LtcInputs::Running {
  std::string key;
  std::shared_ptr<Cells> cells;
  std::unique_ptr<audio::InputStream> stream;  // released first: its callbacks stop
};

LtcInputs::LtcInputs(audio::Hosts& hosts, const ClockRegistry& clocks)
    : hosts_(hosts), clocks_(clocks) {}

// Defined here because destroying the map needs the complete Running type, which the header only
// declares.
LtcInputs::~LtcInputs() = default;

void LtcInputs::reconcile(std::vector<model::TimecodeSource> sources) {
  std::lock_guard lock(mutex_);
  // Of several sources with the same id the last one wins. A source whose device was emptied is
  // not wanted, so its open input is closed below.
  std::map<std::string, model::TimecodeSource> wanted;
  for (model::TimecodeSource& s : sources)
    if (s.kind == model::TimecodeKind::Input && !s.device.empty())
      wanted.insert_or_assign(s.id, std::move(s));
  const std::uint64_t now = now_ms();

  for (auto it = inputs_.begin(); it != inputs_.end();) {
    const auto source = wanted.find(it->first);
    if (source == wanted.end() || config_key(source->second) != it->second->key) {
      it = inputs_.erase(it);
      continue;
    }
    const std::uint64_t last = it->second->cells->last_activity_ms.load();
    // A callback may store a time later than `now` while this pass runs; without the check the
    // difference would wrap and look like a huge stall.
    const bool stalled = (now > last ? now - last : 0) > kStallMs;
    if (stalled || it->second->cells->failed.load()) {
      log::warn("ltc input lost, will retry",
                {{"source", source->second.name}, {"stalled", stalled ? "true" : "false"}});
      it = inputs_.erase(it);
      continue;
    }
    ++it;
  }

  for (const auto& [id, source] : wanted)
    if (!inputs_.contains(id)) open(source, now);
}

// Called with the mutex held. Each early return leaves the id out of the map, which is what makes
// the next pass try again.
void LtcInputs::open(const model::TimecodeSource& source, std::uint64_t now) {
  std::shared_ptr<TcState> clock = clocks_.state(source.id);
  if (!clock) return;
  auto cells = std::make_shared<Cells>();
  // Counts as activity, so a new stream gets the whole stall window to deliver its first buffer.
  cells->last_activity_ms.store(now);

  std::shared_ptr<audio::Host> host = hosts_.find(source.host);
  if (!host) return;
  auto devices = host->devices();
  if (!devices) return;
  std::shared_ptr<audio::Device> device;
  for (const std::shared_ptr<audio::Device>& d : *devices) {
    if (!d->supports_input()) continue;
    const auto id = d->id();
    // A device without an id compares as empty text and cannot match, since reconcile lets only
    // sources with a device name through.
    if ((id ? id->text() : std::string()) == source.device) {
      device = d;
      break;
    }
  }
  if (!device) return;

  const auto config = device->default_input_config();
  if (!config) {
    log::error("no default input config",
               {{"source", source.name}, {"err", audio::user_text(config.error())}});
    return;
  }
  if (source.channel >= config->channels)
    log::warn("ltc input channel not in the device's default config, reading silence",
              {{"source", source.name},
               {"channel", unsigned{source.channel}},
               {"channels", unsigned{config->channels}}});
  if (!accepted(config->type)) {
    log::error("unsupported input sample format",
               {{"source", source.name}, {"other", audio::text(config->type)}});
    return;
  }

  // The data callback shares ownership of the feed, which keeps the decoder, buffer and clock
  // alive as long as the stream can call it.
  auto feed = std::make_shared<Feed>(source.fps, static_cast<double>(config->rate_hz),
                                     source.channel, config->channels, clock, cells);
  auto stream = device->build_input_stream(
      *config, [feed](const audio::InputBuffer& buffer) { (*feed)(buffer); },
      [cells, name = source.name](audio::AudioError error) {
        log::error("ltc input stream error", {{"source", name}, {"err", audio::user_text(error)}});
        // Only raises the flag; closing the stream is left to the next reconcile pass.
        cells->failed.store(true);
      });
  if (!stream) {
    log::error("failed to open ltc input",
               {{"source", source.name}, {"err", audio::user_text(stream.error())}});
    return;
  }
  // On failure the local stream is destroyed on return, so the map holds only inputs that were
  // started.
  if (auto played = (*stream)->play(); !played) {
    log::error("failed to start ltc input",
               {{"source", source.name}, {"err", audio::user_text(played.error())}});
    return;
  }
  log::info("ltc input started", {{"source", source.name},
                                  {"rate", unsigned{config->rate_hz}},
                                  {"channels", unsigned{config->channels}}});
  inputs_.emplace(
      source.id, std::make_unique<Running>(Running{config_key(source), cells, std::move(*stream)}));
}

}  // namespace qv::timecode
