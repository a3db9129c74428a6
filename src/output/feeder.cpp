#include "output/feeder.h"

#include <concurrentqueue.h>
#include <lightweightsemaphore.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "output/output_errors.h"
#include "platform/log.h"
#include "platform/thread_priority.h"

namespace qv::output {

namespace {

// Frames of one decoded packet that the pending buffer holds without
// growing: FLAC's usual 4096-frame blocks and every MP3/AAC/PCM packet fit.
constexpr std::size_t kPendingFrames = 8192;

// One pass gives a track at most a sixteenth of its ring (about 190 ms of a
// 3 s ring), never less than this, so every track of a large cue is topped
// up soon after the start instead of waiting for the ones before it.
constexpr std::size_t kPassesPerRing = 16;
constexpr std::size_t kMinPassSamples = 4096;

// Tracks one feeder holds before its list grows, as many as the render
// routine keeps room for.
constexpr std::size_t kTrackRoom = 64;

class FileSource final : public PacketSource {
 public:
  explicit FileSource(dsp::AudioReader reader) : reader_(std::move(reader)) {}
  std::span<const float> read() override { return reader_.read(); }

 private:
  dsp::AudioReader reader_;
};

class SincConverter final : public PacketConverter {
 public:
  explicit SincConverter(dsp::Samplerate converter) : converter_(std::move(converter)) {}

  std::expected<std::span<const float>, std::string_view> process(
      std::span<const float> input) override {
    return text_on_error(converter_.process(input));
  }
  std::expected<std::span<const float>, std::string_view> flush() override {
    return text_on_error(converter_.process_last({}));
  }

 private:
  static std::expected<std::span<const float>, std::string_view> text_on_error(
      std::expected<std::span<const float>, dsp::SamplerateError> result) {
    if (!result) return std::unexpected(dsp::user_text(result.error()));
    return *result;
  }

  dsp::Samplerate converter_;
};

}  // namespace

std::unique_ptr<PacketSource> file_source(dsp::AudioReader reader) {
  return std::make_unique<FileSource>(std::move(reader));
}

std::unique_ptr<PacketConverter> sinc_converter(dsp::Samplerate converter) {
  return std::make_unique<SincConverter>(std::move(converter));
}

FeederTrack::FeederTrack(std::string track_id, std::unique_ptr<PacketSource> source,
                         std::unique_ptr<PacketConverter> converter,
                         std::shared_ptr<mixer::SpscRing> ring, std::size_t channels, double ratio)
    : converter_(std::move(converter)),
      track_id_(std::move(track_id)),
      source_(std::move(source)),
      ring_(std::move(ring)) {
  const double growth = std::isfinite(ratio) && ratio > 1.0 ? std::ceil(ratio) : 1.0;
  const double wanted = static_cast<double>(std::max<std::size_t>(channels, 1)) *
                        static_cast<double>(kPendingFrames) * growth;
  // Never more than the ring holds: a packet larger than that is rare
  // enough to grow the buffer when it comes.
  pending_.reserve(static_cast<std::size_t>(std::min(wanted, double(ring_->capacity()))));
}

void fill(FeederTrack& track, std::size_t budget_samples) {
  mixer::SpscRing& ring = *track.ring_;
  if (ring.stop_requested() || ring.finished()) return;

  const auto take = [&track](std::span<const float> samples) {
    track.pending_.assign(samples.begin(), samples.end());
    track.pending_read_ = 0;
  };

  for (;;) {
    while (track.pending_samples() > 0 && budget_samples > 0) {
      const std::size_t free = ring.writable();
      if (free == 0) return;  // full: pending keeps its samples
      const std::size_t n = std::min({free, track.pending_samples(), budget_samples});
      ring.write(std::span<const float>(track.pending_).subspan(track.pending_read_, n));
      track.pending_read_ += n;
      budget_samples -= n;
    }
    if (budget_samples == 0) {
      if (track.pending_samples() == 0 && track.ended_) ring.mark_finished();
      return;
    }

    // Pending is empty here. Decode only while the ring has room, so a
    // full ring costs one comparison per pass.
    while (track.pending_samples() == 0 && !track.ended_) {
      if (ring.writable() == 0) return;
      std::span<const float> packet = track.source_->read();
      if (!packet.empty() && track.skip_samples_ > 0) {
        const std::size_t lead = std::min(track.skip_samples_, packet.size());
        track.skip_samples_ -= lead;
        packet = packet.subspan(lead);
        if (packet.empty()) continue;
      }
      if (packet.empty()) {
        track.ended_ = true;
        if (track.converter_) {
          // A failed flush only loses the filter's tail.
          if (auto tail = track.converter_->flush()) take(*tail);
        }
      } else if (track.converter_) {
        auto converted = track.converter_->process(packet);
        if (converted) {
          take(*converted);
        } else {
          log::warn("resampler failed; ending track early",
                    {{"track", track.track_id_}, {"err", converted.error()}});
          track.ended_ = true;
        }
      } else {
        take(packet);
      }
    }
    if (track.pending_samples() == 0) {
      ring.mark_finished();  // ended with nothing left to write
      return;
    }
  }
}

bool FeederTrack::needs_urgent_fill() const {
  const mixer::SpscRing& ring = *ring_;
  if (ring.stop_requested() || ring.finished()) return false;
  if (ended_ && pending_samples() == 0) return false;  // nothing more to give
  return ring.capacity() - ring.writable() < urgent_samples_ / 2;
}

std::size_t pass_budget_samples(const mixer::SpscRing& ring) {
  return std::max<std::size_t>(ring.capacity() / kPassesPerRing, kMinPassSamples);
}

FeederPass serve_tracks(std::vector<std::unique_ptr<FeederTrack>>& tracks, std::string_view device,
                        FeederFill how) {
  FeederPass result = FeederPass::settled;
  // A top-up pass stops filling once some ring needs the urgent pass; the
  // rest of the list is still checked for stops and underruns.
  bool filling = true;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    FeederTrack& track = *tracks[i];
    // A late start is told before a stopped track goes: a track shorter than
    // a block can be taken in, play and end between two passes.
    const bool stopped = track.ring_->stop_requested();
    if (!track.late_start_reported_) {
      if (const std::uint64_t late = track.ring_->late_start_frames(); late > 0) {
        log::warn("track started late", {{"track", track.track_id_},
                                         {"late_frames", late},
                                         {"start", track.ring_->late_start_skipped()
                                                       ? "planned frame, missed frames skipped"
                                                       : "moved with its cue"}});
        track.late_start_reported_ = true;
      }
    }
    if (stopped) {
      tracks[i].reset();  // closes the file, drops the converter and our share of the ring
      continue;
    }
    if (how == FeederFill::urgent) {
      const std::size_t held = track.ring_->capacity() - track.ring_->writable();
      if (held < track.urgent_samples_) fill(track, track.urgent_samples_ - held);
    } else if (filling) {
      const std::size_t before = track.ring_->write_position();
      fill(track, pass_budget_samples(*track.ring_));
      // Only a fill that took time can have let another ring run low.
      if (track.ring_->write_position() != before)
        filling = std::ranges::none_of(tracks, [](const std::unique_ptr<FeederTrack>& t) {
          return t && t->needs_urgent_fill();
        });
    }
    if (!track.ring_->finished() && track.ring_->writable() > 0) result = FeederPass::more_to_fill;
    const std::uint64_t episodes = track.ring_->underrun_episodes();
    if (episodes > track.seen_underruns_) {
      log::warn("audio ring underrun: playback gap, decode/disk too slow",
                {{"track", track.track_id_},
                 {"episodes", episodes},
                 {"missed_samples", track.ring_->missed_samples()}});
      note_output_error(device, OutputErrorKind::disk,
                        static_cast<std::uint32_t>(episodes - track.seen_underruns_));
      track.seen_underruns_ = episodes;
    }
    if (kept != i) tracks[kept] = std::move(tracks[i]);
    ++kept;
  }
  tracks.erase(tracks.begin() + static_cast<std::ptrdiff_t>(kept), tracks.end());
  return result;
}

std::string_view user_text(FeederSendError error) {
  switch (error) {
    case FeederSendError::closed:
      return "sending on a closed channel";
  }
  return "sending on a closed channel";
}

// A null entry is the sender's close mark: it queues behind every track
// sent before it, so nothing sent is skipped.
struct FeederChannel {
  // Without `wake`, the channel has a signal of its own.
  explicit FeederChannel(std::shared_ptr<moodycamel::LightweightSemaphore> wake_with = nullptr)
      : wake(wake_with ? std::move(wake_with)
                       : std::make_shared<moodycamel::LightweightSemaphore>()) {}

  moodycamel::ConcurrentQueue<FeederTrack*> queue;
  // Signalled once per entry queued. The first worker's is its graveyard's
  // retire signal, so that one wait covers a new track and something to free.
  std::shared_ptr<moodycamel::LightweightSemaphore> wake;
  std::atomic<bool> receiver_gone{false};
  // A track was queued without waking the worker.
  std::atomic<bool> unwoken{false};
  // Tracks sent to this worker and not yet dropped by it: the sender's
  // measure of how busy the worker is. Relaxed: only a hint for balance.
  std::atomic<std::size_t> held{0};

  ~FeederChannel() {
    FeederTrack* left = nullptr;
    while (queue.try_dequeue(left)) delete left;
  }

  void put(FeederTrack* entry) {
    if (queue.enqueue(entry)) wake->signal();
  }
};

namespace {

// Waits for the channel's signal, for at most `limit` (none: however long it
// takes). Every signal given so far is taken at once: one pass serves them
// all.
void wait_for_wake(moodycamel::LightweightSemaphore& wake,
                   std::optional<std::chrono::microseconds> limit) {
  constexpr auto kAll = std::numeric_limits<moodycamel::LightweightSemaphore::ssize_t>::max();
  if (limit)
    wake.waitMany(kAll, limit->count());
  else
    wake.waitMany(kAll);
}

}  // namespace

FeederSender::FeederSender(std::shared_ptr<FeederChannel> channel) {
  channels_.push_back(std::move(channel));
}

FeederSender::FeederSender(std::vector<std::shared_ptr<FeederChannel>> channels,
                           std::vector<std::thread> workers)
    : channels_(std::move(channels)), workers_(std::move(workers)) {}

FeederSender& FeederSender::operator=(FeederSender&& other) noexcept {
  if (this != &other) {
    close();
    channels_ = std::move(other.channels_);
    workers_ = std::move(other.workers_);
  }
  return *this;
}

FeederSender::~FeederSender() {
  close();
}

void FeederSender::close() {
  for (const auto& channel : channels_) {
    if (!channel->receiver_gone.load(std::memory_order_acquire)) channel->put(nullptr);
  }
  channels_.clear();
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
}

std::expected<void, FeederSendError> FeederSender::send(std::unique_ptr<FeederTrack> track) const {
  auto queued = queue(std::move(track));
  wake();
  return queued;
}

void FeederSender::wake() const {
  for (const auto& channel : channels_)
    if (channel->unwoken.exchange(false, std::memory_order_acq_rel)) channel->wake->signal();
}

std::expected<void, FeederSendError> FeederSender::queue(std::unique_ptr<FeederTrack> track) const {
  FeederChannel* least = nullptr;
  for (const auto& channel : channels_) {
    if (channel->receiver_gone.load(std::memory_order_acquire)) continue;
    if (least == nullptr ||
        channel->held.load(std::memory_order_relaxed) < least->held.load(std::memory_order_relaxed))
      least = channel.get();
  }
  if (least == nullptr) return std::unexpected(FeederSendError::closed);
  if (!track) return {};
  FeederTrack* raw = track.release();
  least->held.fetch_add(1, std::memory_order_relaxed);
  if (!least->queue.enqueue(raw)) {  // only when memory for the queue ran out
    least->held.fetch_sub(1, std::memory_order_relaxed);
    delete raw;
    return std::unexpected(FeederSendError::closed);
  }
  least->unwoken.store(true, std::memory_order_release);
  return {};
}

FeederReceiver::FeederReceiver(std::shared_ptr<FeederChannel> channel)
    : channel_(std::move(channel)) {}

FeederReceiver::~FeederReceiver() {
  if (channel_) channel_->receiver_gone.store(true, std::memory_order_release);
}

FeederReceiver::Got FeederReceiver::try_receive(std::unique_ptr<FeederTrack>& out) {
  FeederTrack* raw = nullptr;
  if (!channel_->queue.try_dequeue(raw)) return Got::empty;
  if (raw == nullptr) return Got::closed;
  out.reset(raw);
  return Got::track;
}

FeederReceiver::Got FeederReceiver::receive_for(std::unique_ptr<FeederTrack>& out,
                                                std::chrono::microseconds limit) {
  if (const Got got = try_receive(out); got != Got::empty) return got;
  wait_for_wake(*channel_->wake, limit);
  return try_receive(out);
}

FeederReceiver::Got FeederReceiver::receive(std::unique_ptr<FeederTrack>& out) {
  if (const Got got = try_receive(out); got != Got::empty) return got;
  wait_for_wake(*channel_->wake, std::nullopt);
  return try_receive(out);
}

void FeederReceiver::released(std::size_t tracks) {
  channel_->held.fetch_sub(tracks, std::memory_order_relaxed);
}

FeederChannelEnds feeder_channel() {
  auto channel = std::make_shared<FeederChannel>();
  return {FeederSender(channel), FeederReceiver(channel)};
}

void feeder_loop(FeederReceiver receiver, std::string device,
                 std::shared_ptr<mixer::Graveyard> graveyard) {
  std::vector<std::unique_ptr<FeederTrack>> tracks;
  tracks.reserve(kTrackRoom);
  std::unique_ptr<FeederTrack> incoming;
  platform::SwitchedPriority priority;
  for (;;) {
    FeederReceiver::Got got;
    while ((got = receiver.try_receive(incoming)) == FeederReceiver::Got::track)
      tracks.push_back(std::move(incoming));
    if (got == FeederReceiver::Got::closed) break;

    // One system call on a change of priority, none while it stays.
    const bool urgent = std::ranges::any_of(
        tracks, [](const std::unique_ptr<FeederTrack>& t) { return t->needs_urgent_fill(); });
    if (urgent)
      priority.raise();
    else
      priority.lower();
    const std::size_t held = tracks.size();
    const FeederPass pass =
        serve_tracks(tracks, device, urgent ? FeederFill::urgent : FeederFill::top_up);
    if (tracks.size() < held) receiver.released(held - tracks.size());
    if (graveyard) graveyard->drain();
    if (pass == FeederPass::more_to_fill) continue;  // no wait while a ring has room

    // A worker that holds no track has nothing to top up: it sleeps until a
    // track comes or, for the first, the render routine retires something.
    got = tracks.empty() ? receiver.receive(incoming)
                         : receiver.receive_for(incoming, kFeederPassInterval);
    if (got == FeederReceiver::Got::track) tracks.push_back(std::move(incoming));
    if (got == FeederReceiver::Got::closed) break;
  }
  tracks.clear();
}

std::size_t feeder_workers() {
  return std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 2, 4);
}

FeederSender spawn_feeder(std::string_view device, std::shared_ptr<mixer::Graveyard> graveyard,
                          std::size_t workers) {
  std::vector<std::shared_ptr<FeederChannel>> channels;
  std::vector<std::thread> threads;
  threads.reserve(std::max<std::size_t>(workers, 1));
  for (std::size_t w = 0; w < std::max<std::size_t>(workers, 1); ++w) {
    // The first worker frees what the routine retires: the graveyard's
    // signal wakes it too (sharing the graveyard's life).
    channels.push_back(w == 0 && graveyard ? std::make_shared<FeederChannel>(
                                                 std::shared_ptr<moodycamel::LightweightSemaphore>(
                                                     graveyard, &graveyard->retired()))
                                           : std::make_shared<FeederChannel>());
    FeederReceiver worker_end(channels.back());
    try {
      threads.emplace_back([receiver = std::move(worker_end), device = std::string(device),
                            graveyard = w == 0 ? graveyard : nullptr]() mutable {
        // Above the default, so that a worker woken for a new track, or one
        // decoding, still runs when every core is busy; the loop raises it
        // further only for urgent passes.
        platform::start_thread_as("audio-feeder " + device, platform::ThreadRole::audio_feed);
        // Nothing may escape a thread: the worker's tracks go (their rings
        // run dry and count as underruns), the output plays on.
        try {
          feeder_loop(std::move(receiver), device, std::move(graveyard));
        } catch (const std::exception& e) {
          log::error("audio feeder stopped: " + std::string(e.what()), {{"device", device}});
        }
      });
    } catch (const std::system_error& e) {
      // The receiver went down with the failed start, so no track goes there.
      log::error("failed to spawn audio feeder thread: " + e.code().message());
    }
  }
  return FeederSender(std::move(channels), std::move(threads));
}

}  // namespace qv::output
