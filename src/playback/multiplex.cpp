/*
 * Forwards the scheduler's calls to one opened output's AudioMultiplex and adds the bookkeeping
 * that object is not asked for. Commands go out through its command channel, while clocks, rate
 * and the dead flag are read straight from it. start_tracks remembers weakly what it hands over,
 * and started_tracks later reads that list back to find what still plays. The EQ, analyser tap and
 * timecode sends each keep a copy of their last value and return early when the new one equals it.
 */
#include "playback/multiplex.h"

#include <algorithm>
#include <bit>
#include <utility>

#include "output/audio_multiplex.h"

namespace qv::playback {

DeviceMultiplex::DeviceMultiplex(std::unique_ptr<output::AudioMultiplex> mux)
    : mux_(std::move(mux)) {}

// Defaulted here because the header only forward-declares AudioMultiplex, and unique_ptr needs the
// complete type to delete it.
DeviceMultiplex::~DeviceMultiplex() = default;

bool DeviceMultiplex::dead() const {
  return mux_->dead();
}
void DeviceMultiplex::mark_dead() {
  mux_->mark_dead();
}
std::uint32_t DeviceMultiplex::sample_rate_hz() const {
  return mux_->sample_rate_hz();
}
std::uint64_t DeviceMultiplex::frame_clock() const {
  return mux_->frame_clock();
}
std::uint64_t DeviceMultiplex::output_latency_ns() const {
  return mux_->output_latency_ns();
}

const std::string& DeviceMultiplex::device() const {
  return mux_->device();
}
output::DeviceSampleType DeviceMultiplex::sample_format() const {
  return mux_->sample_format();
}
// The four loads are separate and relaxed, so one reading can mix values from two updates.
std::optional<BridgeReading> DeviceMultiplex::bridge_status() const {
  const output::BridgeStatus* status = mux_->bridge_status();
  if (status == nullptr) return std::nullopt;
  return BridgeReading{status->last_beacon_ms.load(std::memory_order_relaxed),
                       status->avg_fill.load(std::memory_order_relaxed),
                       status->target_fill.load(std::memory_order_relaxed),
                       status->resends.load(std::memory_order_relaxed)};
}

std::vector<float> DeviceMultiplex::take_peaks() {
  auto words = mux_->peaks();
  std::vector<float> peaks(words.size());
  // Each word holds a float's bit pattern, and all-zero bits are 0.0f. The exchange reads and
  // resets in one step, so a peak stored meanwhile is kept for the next call; a load followed by a
  // store could wipe it unread.
  for (std::size_t c = 0; c < words.size(); ++c)
    peaks[c] = std::bit_cast<float>(words[c].exchange(0, std::memory_order_relaxed));
  return peaks;
}

void DeviceMultiplex::send_cancel(std::uint64_t playback_id) {
  mux_->commands().send_cancel(playback_id);
}

void DeviceMultiplex::send_fade_out(std::uint64_t playback_id, model::Duration fade,
                                    model::FadeCurve curve) {
  mux_->commands().send_fade_out(playback_id, fade, curve);
}

std::uint64_t DeviceMultiplex::start_margin_frames() const {
  return mux_->commands().start_margin_frames();
}

std::uint64_t DeviceMultiplex::soonest_frame_base(std::uint64_t clock) const {
  return mux_->soonest_frame_base(clock);
}

void DeviceMultiplex::start_tracks(std::vector<output::PreparedTrack> tracks,
                                   const output::BatchPlacement& placement) {
  // Expired and finished entries go first, so the list does not grow with every batch over a long
  // session.
  std::erase_if(started_, [](const std::weak_ptr<mixer::AudioTrackEntry>& weak) {
    auto entry = weak.lock();
    return !entry || entry->finished.load(std::memory_order_relaxed);
  });
  // Must run before send_batch, which is given the vector by move. Tracks without a core or an
  // entry are sent but not remembered.
  for (const output::PreparedTrack& track : tracks) {
    if (track.core && track.core->entry) started_.push_back(track.core->entry);
  }
  output::send_batch(*mux_, std::move(tracks), placement);
}

std::vector<std::shared_ptr<mixer::AudioTrackEntry>> DeviceMultiplex::started_tracks() const {
  std::vector<std::shared_ptr<mixer::AudioTrackEntry>> tracks;
  for (const auto& weak : started_) {
    auto entry = weak.lock();
    if (entry && !entry->finished.load(std::memory_order_relaxed)) tracks.push_back(entry);
  }
  return tracks;
}

namespace {

// Compares position by position, so the same outputs in another order count as a change.
bool same_eqs(const std::vector<mixer::EqOutput>& a, const std::vector<mixer::EqOutput>& b) {
  return std::ranges::equal(a, b, [](const mixer::EqOutput& x, const mixer::EqOutput& y) {
    return x.output_id == y.output_id && x.eq == y.eq && x.first_channel == y.first_channel &&
           x.channel_count == y.channel_count;
  });
}

bool same_timecode(const std::vector<mixer::TcOutput>& a, const std::vector<mixer::TcOutput>& b) {
  return std::ranges::equal(a, b, [](const mixer::TcOutput& x, const mixer::TcOutput& y) {
    return x.clock == y.clock && x.first_channel == y.first_channel &&
           x.channel_count == y.channel_count && x.frame_rate == y.frame_rate;
  });
}

}  // namespace

void DeviceMultiplex::send_output_eqs(std::vector<mixer::EqOutput> outputs) {
  // An empty optional means nothing was sent yet, so the first list goes out even when it is
  // empty.
  if (sent_eqs_ && same_eqs(*sent_eqs_, outputs)) return;
  sent_eqs_ = outputs;
  mux_->commands().send_output_eqs(std::move(outputs));
}

void DeviceMultiplex::send_rta_tap(std::shared_ptr<mixer::RtaTap> tap) {
  // Compares the pointer, not the tap's contents. A null already sent differs from never having
  // sent one, so a first null still goes out and a second does not.
  if (sent_tap_ && *sent_tap_ == tap) return;
  sent_tap_ = tap;
  mux_->commands().send_rta_tap(std::move(tap));
}

void DeviceMultiplex::send_timecode_outputs(std::vector<mixer::TcOutput> outputs) {
  if (sent_timecode_ && same_timecode(*sent_timecode_, outputs)) return;
  sent_timecode_ = outputs;
  mux_->commands().send_timecode_outputs(std::move(outputs));
}

void DeviceMultiplex::wake() {
  mux_->wake();
}

bool DeviceMultiplex::awake() const {
  return mux_->awake();
}

}  // namespace qv::playback
