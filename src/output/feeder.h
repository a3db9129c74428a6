// The feeder of one output: a few worker threads that keep every playing
// track's sample ring decoded ahead, so the render routine never waits for a
// file.
//
//   FeederSender feeder = spawn_feeder(mux.device(), mux.graveyard());  // with the output
//   fill(*track, prefill_samples);            // preparation: 100 ms before the hand-over
//   feeder.send(std::move(track));            // from then on a worker tops it up
//   // dropping `feeder` ends the workers after their current pass or wait
//
// Who owns which ring: until the hand-over the preparing thread (a blocking
// pool thread) is a track's only producer and writes its prefill. `send`
// then gives the track to the worker holding the fewest tracks, and that one
// worker stays the ring's only producer until the track is dropped; the
// render thread is its only consumer. So each ring keeps one writer, and a
// large cue's first fills (and their rate conversion) run on several cores
// at once instead of one after the other on one thread.
//
// Each worker's pass tops its rings up, turns new ring underruns into the
// device's "disk" counter and drops tracks whose ring the render routine has
// stopped; the first worker also frees what the render routine retired. A
// pass gives each track at most a sixteenth of its ring, and passes follow
// each other without a wait until every ring is full: filling one ring
// completely before the next let tracks late in a large cue run dry at their
// start. Passes run at least every 20 ms while a worker holds tracks and at
// once when a track arrives; a worker that holds none sleeps until one comes
// or, for the first, until the render routine retires something.
//
// Only the urgent part of each ring is filled at real-time priority: a
// worker runs at nice -10 while every ring holds at least half its urgent
// horizon (100 ms from track preparation, what the prefill gives a ring
// before its hand-over), and raises itself for an urgent pass that brings
// every ring below its horizon back up to it as soon as one falls below
// that half. Filling whole rings at real-time priority after a cold GO took
// the UI thread's core for over a hundred milliseconds. At the default nice
// a worker could not see that half in time: beside two busy threads on
// every core it waited for a core for up to 1.9 s, and new tracks' rings ran
// dry before it took them or topped them up. A top-up
// pass looks for an urgent ring after each track it fills and leaves the
// rest of the pass to the urgent one. A
// pass over full rings takes no lock and allocates nothing; a pass that
// decodes and converts allocates nothing of its own either (the pending
// buffer, the reader's and the converter's output are kept from the track's
// first packets), though FFmpeg recycles its decoded frames under its own
// uncontended pool lock. Only the underrun report takes the table's lock
// and logs; a track that started late (the render routine notes it in the
// ring) is logged once too.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "dsp/audio_reader.h"
#include "dsp/sample_rate_converter.h"
#include "mixer/graveyard.h"
#include "mixer/spsc_ring.h"

namespace qv::output {

// Where a track's samples come from. Feeder thread (or the preparing thread
// before the hand-over).
class PacketSource {
 public:
  virtual ~PacketSource() = default;
  // The next packet of interleaved samples, valid until the next call;
  // empty at the end of the stream or after a read failure.
  virtual std::span<const float> read() = 0;
};

// The rate conversion of a track whose file rate differs from its output's.
class PacketConverter {
 public:
  virtual ~PacketConverter() = default;
  // Converted samples valid until the next call, or the converter's error text.
  virtual std::expected<std::span<const float>, std::string_view> process(
      std::span<const float> input) = 0;
  // End of input: what the filter still holds.
  virtual std::expected<std::span<const float>, std::string_view> flush() = 0;
};

std::unique_ptr<PacketSource> file_source(dsp::AudioReader reader);
std::unique_ptr<PacketConverter> sinc_converter(dsp::Samplerate converter);

enum class FeederPass {
  settled,      // every ring is full, finished or stopped
  more_to_fill  // some ring still has room and samples to come
};

// What a pass fills.
enum class FeederFill {
  urgent,  // each ring below its urgent horizon up to it, nothing beyond
  top_up   // each ring its pass share, until some ring needs an urgent fill
};

// One track as its feeder sees it: moved, never shared. Built and prefilled
// by track preparation, then owned by the feeder thread.
class FeederTrack {
 public:
  // `converter` may be null (equal rates). `channels` sizes the pending
  // buffer up front; `ratio` is output rate / file rate.
  FeederTrack(std::string track_id, std::unique_ptr<PacketSource> source,
              std::unique_ptr<PacketConverter> converter, std::shared_ptr<mixer::SpscRing> ring,
              std::size_t channels, double ratio);
  FeederTrack(const FeederTrack&) = delete;
  FeederTrack& operator=(const FeederTrack&) = delete;

  const std::string& track_id() const { return track_id_; }
  const std::shared_ptr<mixer::SpscRing>& ring() const { return ring_; }
  bool has_converter() const { return converter_ != nullptr; }
  // Nothing more will be decoded (end of stream, read or converter failure).
  bool ended() const { return ended_; }
  // Samples decoded but not yet in the ring.
  std::size_t pending_samples() const { return pending_.size() - pending_read_; }
  // Drops the first `samples` the source gives, before any conversion: the
  // lead between where a seek landed and where the track starts. Before the
  // first fill.
  void skip_source_samples(std::size_t samples) { skip_samples_ = samples; }
  // Samples the ring must hold for the track to be out of danger: below half
  // of it the worker raises itself and fills the ring back up to it. 0 (the
  // default): every fill of this track runs at the worker's own priority.
  // At most the ring's capacity.
  void set_urgent_horizon(std::size_t samples) {
    urgent_samples_ = std::min(samples, ring_->capacity());
  }
  std::size_t urgent_horizon() const { return urgent_samples_; }
  // The ring holds less than half its urgent horizon and more is to come.
  // The producer thread.
  bool needs_urgent_fill() const;

 private:
  friend void fill(FeederTrack& track, std::size_t budget_samples);
  friend FeederPass serve_tracks(std::vector<std::unique_ptr<FeederTrack>>& tracks,
                                 std::string_view device, FeederFill how);

  std::unique_ptr<PacketConverter> converter_;
  std::string track_id_;
  std::unique_ptr<PacketSource> source_;
  // One decoded (and converted) packet; the ring takes what fits and the
  // rest waits here. Reserved up front for a typical packet so steady
  // decoding reuses it; a larger packet grows it once.
  std::vector<float> pending_;
  std::size_t pending_read_ = 0;
  std::shared_ptr<mixer::SpscRing> ring_;
  std::uint64_t seen_underruns_ = 0;
  bool late_start_reported_ = false;
  std::size_t skip_samples_ = 0;
  std::size_t urgent_samples_ = 0;
  bool ended_ = false;
};

// No limit: the feeder thread tops rings up completely.
inline constexpr std::size_t kUnlimitedBudget = std::numeric_limits<std::size_t>::max();

// Writes at most `budget_samples` into the track's ring, decoding packets
// only while the ring has room, and marks the ring finished once the last
// sample (the converter's tail included) is in. Does nothing when the ring is
// stopped or finished. The track's single producer thread.
void fill(FeederTrack& track, std::size_t budget_samples);

// Samples one pass gives a track at most.
std::size_t pass_budget_samples(const mixer::SpscRing& ring);

// One service pass in list order: drops tracks whose ring was stopped, fills
// the others as `how` says and reports new underrun episodes (warning and
// the device's "disk" counter). A top-up pass that leaves a ring needing an
// urgent fill fills no further track. Feeder thread.
FeederPass serve_tracks(std::vector<std::unique_ptr<FeederTrack>>& tracks, std::string_view device,
                        FeederFill how = FeederFill::top_up);

enum class FeederSendError { closed };
// "sending on a closed channel".
std::string_view user_text(FeederSendError error);

struct FeederChannel;

// The sending end of a feeder's channels, one channel per worker. There is
// one, held by the output; dropping it closes the channels and waits for the
// workers it owns to end (after their current pass), so no worker outlives
// the output or logs after the program's log is gone.
class FeederSender {
 public:
  FeederSender() = default;  // no channel: every send fails
  explicit FeederSender(std::shared_ptr<FeederChannel> channel);
  explicit FeederSender(std::vector<std::shared_ptr<FeederChannel>> channels,
                        std::vector<std::thread> workers = {});
  FeederSender(FeederSender&&) noexcept = default;
  FeederSender& operator=(FeederSender&& other) noexcept;
  ~FeederSender();

  // Any thread; never blocks. Gives the track to the live worker holding the
  // fewest tracks and wakes it. Fails when every worker is gone; the track is
  // then dropped.
  std::expected<void, FeederSendError> send(std::unique_ptr<FeederTrack> track) const;
  // The same, but the worker is not woken until `wake`. A worker raised for
  // an urgent fill runs above the GO's thread, so a worker woken in the
  // middle of a batch could take the sender's core: a large cue's batch then
  // reached the render routine over a hundred milliseconds late.
  std::expected<void, FeederSendError> queue(std::unique_ptr<FeederTrack> track) const;
  // Wakes every worker given a track by `queue` since the last wake.
  void wake() const;

 private:
  void close();
  std::vector<std::shared_ptr<FeederChannel>> channels_;
  std::vector<std::thread> workers_;  // joined by close()
};

// The receiving end, used by the feeder thread alone.
class FeederReceiver {
 public:
  explicit FeederReceiver(std::shared_ptr<FeederChannel> channel);
  FeederReceiver(FeederReceiver&&) noexcept = default;
  ~FeederReceiver();  // later sends fail

  enum class Got { track, empty, closed };
  // Without waiting. Lock-free and allocation-free.
  Got try_receive(std::unique_ptr<FeederTrack>& out);
  // Waits up to `limit` for a track, the channel's close or its signal
  // (the first worker's is also given for every object retired: then
  // `empty` comes back early).
  Got receive_for(std::unique_ptr<FeederTrack>& out, std::chrono::microseconds limit);
  // The same, however long it takes.
  Got receive(std::unique_ptr<FeederTrack>& out);
  // The worker has dropped this many of the tracks it was sent, so the
  // sender counts it as that much less busy. Lock-free.
  void released(std::size_t tracks);

 private:
  std::shared_ptr<FeederChannel> channel_;
};

struct FeederChannelEnds {
  FeederSender sender;
  FeederReceiver receiver;
};
FeederChannelEnds feeder_channel();

// Longest wait between two passes of a worker that holds tracks.
inline constexpr std::chrono::milliseconds kFeederPassInterval{20};

// A worker's body: serves tracks until the channel closes; every track
// still held is dropped on the way out. `graveyard` (may be null) is drained
// after each pass. A worker that holds no track waits without a time limit
// for the channel's signal, which for the worker given the graveyard is the
// graveyard's retire signal. The calling thread is raised for each urgent
// pass and lowered back for the rest.
void feeder_loop(FeederReceiver receiver, std::string device,
                 std::shared_ptr<mixer::Graveyard> graveyard);

// Workers per output: half the cores, at least 2 and at most 4. One thread
// converts about 150 s of audio per second, so a 64-track cue of converted
// files needs more than one to fill its rings within a second or two; more
// than 4 would only compete with the other outputs and the render threads.
std::size_t feeder_workers();

// Starts `workers` threads "audio-feeder " + device at nice -10 where allowed (each
// raises itself as far as allowed for its urgent passes), owned by the sender: dropping it ends and
// joins them. The first drains `graveyard`. A thread that cannot start logs "failed to spawn audio
// feeder thread: …" and gets no tracks; when none starts, every send fails.
FeederSender spawn_feeder(std::string_view device, std::shared_ptr<mixer::Graveyard> graveyard,
                          std::size_t workers = feeder_workers());

}  // namespace qv::output
