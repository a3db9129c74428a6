/*
 * Keeps one output's EQs, analyser tap and timecode channels across list changes, and runs the EQ
 * and analyser steps of each block. prepare_output_stage decides which outputs get a sub-bus, and
 * an empty buffer tells the later steps that an output has none. Tracks then mix into the span
 * from track_destination, run_output_eqs filters the sub-buses and adds them to the bus, and
 * hand_over_analyser writes the rings last. Records are used through raw pointers into the current
 * list, so a list is retired only after its successor is in place.
 */
#include "mixer/output_stage.h"

#include <algorithm>

#include "dsp/equalizer.h"

namespace qv::mixer {

namespace {

dsp::EqCoeffs coeffs_of(const EqOutput& output, std::uint32_t rate_hz) noexcept {
  return output.eq ? dsp::coeffs(*output.eq, static_cast<float>(rate_hz)) : dsp::EqCoeffs{};
}

// A filter whose new coefficients have a count of 0 must still run until its crossfade ends, or
// switching an EQ off would cut instead of fade.
bool filter_active(const dsp::EqFilter& filter) noexcept {
  return filter.current().count > 0 || filter.crossfade_frames_left() > 0;
}

const std::string* output_target(const MixState& mix) noexcept {
  if (!mix.rta_tap || mix.rta_tap->tap->target_kind != TapTarget::Output) return nullptr;
  return &mix.rta_tap->tap->target_id;
}

// Does nothing unless this output holds the claim, since clearing the producer otherwise would
// take the rings from another device. tap_claimed implies that rta_tap is set.
void give_up_claim(MixState& mix) noexcept {
  if (!mix.tap_claimed) return;
  // Release: the next producer must see where this one left the rings.
  mix.rta_tap->tap->producer.store(nullptr, std::memory_order_release);
  mix.tap_claimed = false;
}

// Mean of the channel range of frame f.
float channel_mean(std::span<const float> buf, std::size_t f, std::size_t channels,
                   std::size_t first, std::size_t end) noexcept {
  float sum = 0.0f;
  for (std::size_t c = first; c < end; ++c) sum += buf[f * channels + c];
  // An empty range gives 0 / 1 = 0 instead of 0 / 0, which is NaN.
  return sum / static_cast<float>(std::max<std::size_t>(end - first, 1));
}

}  // namespace

MixState::MixState(std::size_t frames, std::size_t channels)
    : bus_capacity(frames * channels), eqs(kEqRoom), spare_eqs(kEqRoom) {
  bus.reserve(bus_capacity);
  peak_scratch.reserve(channels);
  eq_bufs.resize(kEqRoom);
  for (auto& buf : eq_bufs) buf.reserve(bus_capacity);
  tap_pre.reserve(frames);
  tap_post.reserve(frames);
}

MixState::~MixState() {
  // The tap is shared and can outlive this state; a claim left behind would keep other devices
  // from feeding it.
  give_up_claim(*this);
}

void set_output_eqs(MixState& mix, std::unique_ptr<OutputEqList> list, std::uint32_t rate_hz,
                    Graveyard::Producer& retired) noexcept {
  const std::size_t count = list->outputs.size();
  if (count > mix.spare_eqs.size()) {
    // More outputs than room: grows, allocating on this thread (rare).
    mix.spare_eqs.resize(count);
    mix.eqs.resize(count);
  }
  while (mix.eq_bufs.size() < count) {
    mix.eq_bufs.emplace_back().reserve(mix.bus_capacity);
  }
  // Taken after the resize above, which may move the entries.
  const std::span<const OutputEq> old(mix.eqs.data(), mix.eq_count);
  for (std::size_t i = 0; i < count; ++i) {
    const EqOutput& output = list->outputs[i];
    OutputEq& built = mix.spare_eqs[i];
    // Points into the list's heap object, so it stays valid when the unique_ptr is moved below.
    built.output = &output;
    const auto same = std::find_if(old.begin(), old.end(), [&output](const OutputEq& e) {
      return e.output->output_id == output.output_id;
    });
    if (same == old.end()) {
      built.filter = mix.flat_filter;
      built.filter.set_coeffs(coeffs_of(output, rate_hz));
    } else {
      built.filter = same->filter;
      // Compares the objects' addresses, not their settings. The old list still holds its
      // equalizer, so a new one cannot have the same address. With the same object the copied
      // filter goes on untouched, including a crossfade under way.
      if (same->output->eq != output.eq) built.filter.set_coeffs(coeffs_of(output, rate_hz));
    }
  }
  // Entries past eq_count and those in spare_eqs can now point into a retired list, so loops over
  // eqs must stop at eq_count.
  std::swap(mix.eqs, mix.spare_eqs);
  mix.eq_count = count;
  retired.retire(std::move(mix.eq_list));
  mix.eq_list = std::move(list);
}

void set_rta_tap(MixState& mix, std::unique_ptr<RtaTapHandle> tap,
                 Graveyard::Producer& retired) noexcept {
  // Must come before the tap is replaced, because the claim is cleared through the old tap.
  give_up_claim(mix);
  retired.retire(std::move(mix.rta_tap));
  mix.rta_tap = std::move(tap);
}

void prepare_output_stage(MixState& mix, std::size_t frames, std::size_t channels) noexcept {
  mix.tap_pre.clear();
  mix.tap_post.clear();
  mix.tap_fed = false;
  if (mix.rta_tap && frames > 0) {
    mix.tap_pre.assign(frames, 0.0f);
    mix.tap_post.assign(frames, 0.0f);
  }
  const std::string* target = output_target(mix);
  for (std::size_t i = 0; i < mix.eq_count; ++i) {
    auto& buf = mix.eq_bufs[i];
    buf.clear();
    const bool watched = target != nullptr && *target == mix.eqs[i].output->output_id;
    // A watched output needs a sub-bus even with an idle filter, because on the bus its signal
    // would be mixed with that of other outputs. The rest stay empty and their tracks go straight
    // to the bus.
    if (filter_active(mix.eqs[i].filter) || watched) buf.assign(frames * channels, 0.0f);
  }
}

// Valid only after prepare_output_stage has run for the block. An id that is not in the list gets
// the bus, and of two entries with one id the first wins.
std::span<float> track_destination(MixState& mix, std::string_view output_id) noexcept {
  for (std::size_t i = 0; i < mix.eq_count; ++i) {
    if (mix.eqs[i].output->output_id == output_id) {
      return mix.eq_bufs[i].empty() ? std::span<float>(mix.bus) : std::span<float>(mix.eq_bufs[i]);
    }
  }
  return mix.bus;
}

bool watches_track(MixState& mix, const AudioTrackEntry& entry) noexcept {
  if (!mix.rta_tap || mix.tap_pre.empty()) return false;
  const RtaTap& tap = *mix.rta_tap->tap;
  if (tap.target_kind != TapTarget::Track || tap.target_id != entry.track_id) return false;
  if (entry.standby.load(std::memory_order_relaxed)) return false;
  mix.tap_fed = true;
  return true;
}

void run_output_eqs(MixState& mix, std::size_t frames, std::size_t channels) noexcept {
  const std::string* target = output_target(mix);
  for (std::size_t i = 0; i < mix.eq_count; ++i) {
    std::span<float> buf = mix.eq_bufs[i];
    if (buf.empty()) continue;
    OutputEq& eq = mix.eqs[i];
    const std::size_t first = std::min(eq.output->first_channel, channels);
    // With 8 channels, a range of 4 from channel 6 becomes [6, 8); one that starts at channel 10
    // becomes the empty [8, 8).
    const std::size_t end =
        first + std::min(eq.output->channel_count, channels - first);  // no overflow
    const bool watched =
        target != nullptr && *target == eq.output->output_id && !mix.tap_pre.empty();
    // Read before the filter runs, which overwrites the sub-bus in place.
    if (watched) {
      for (std::size_t f = 0; f < frames; ++f) {
        mix.tap_pre[f] = channel_mean(buf, f, channels, first, end);
      }
    }
    if (filter_active(eq.filter)) {
      for (std::size_t f = 0; f < frames; ++f) {
        eq.filter.next_frame();
        for (std::size_t c = first; c < end; ++c) {
          float& sample = buf[f * channels + c];
          // The filter counts channels from the start of the range: an output on channels 4 and 5
          // uses 0 and 1.
          sample = eq.filter.process(c - first, sample);
        }
      }
    }
    if (watched) {
      for (std::size_t f = 0; f < frames; ++f) {
        mix.tap_post[f] = channel_mean(buf, f, channels, first, end);
      }
      mix.tap_fed = true;
    }
    // Adds the whole sub-bus, so what tracks put on channels outside the output's range still
    // reaches the bus, unfiltered.
    for (std::size_t j = 0; j < buf.size() && j < mix.bus.size(); ++j) mix.bus[j] += buf[j];
  }
}

void hand_over_analyser(MixState& mix) noexcept {
  if (!mix.rta_tap) return;
  RtaTap& tap = *mix.rta_tap->tap;
  if (!mix.tap_fed) {
    // Another device playing the same target may take over the rings.
    give_up_claim(mix);
    return;
  }
  if (!mix.tap_claimed) {
    const void* none = nullptr;
    // The address of mix only marks who holds the claim. Acquire pairs with the release in
    // give_up_claim. Once won, the claim is kept over blocks while the tap is fed; a lost attempt
    // is repeated in the next fed block.
    mix.tap_claimed = tap.producer.compare_exchange_strong(none, &mix, std::memory_order_acquire,
                                                           std::memory_order_relaxed);
    if (!mix.tap_claimed) return;  // fed by another device
  }
  tap.post_ring->write(mix.tap_post);
  tap.pre_ring->write(mix.tap_pre);
}

void set_timecode_outputs(std::vector<TimecodeChannel>& channels,
                          std::vector<TimecodeChannel>& spare,
                          std::unique_ptr<TimecodeOutputList>& owned,
                          std::unique_ptr<TimecodeOutputList> list, std::uint32_t rate_hz,
                          Graveyard::Producer& retired) noexcept {
  spare.clear();
  for (const TcOutput& output : list->outputs) {
    const auto same = std::find_if(channels.begin(), channels.end(), [&output](const auto& old) {
      // Clocks are compared by address. A change in any of the four values gives a new encoder and
      // a new run.
      return old.output->clock == output.clock &&
             old.output->first_channel == output.first_channel &&
             old.output->channel_count == output.channel_count &&
             old.output->frame_rate == output.frame_rate;
    });
    if (same != channels.end()) {
      // The run origin is copied with the encoder, so the LTC time counts on from the same first
      // block.
      spare.push_back({&output, same->encoder, same->run});
    } else {
      spare.push_back({&output, timecode::LtcEncoder(output.frame_rate, rate_hz), std::nullopt});
    }
  }
  std::swap(channels, spare);
  // Drops the old channels, which point into the old list, before that list is retired; the vector
  // keeps its capacity for the next update.
  spare.clear();
  retired.retire(std::move(owned));
  owned = std::move(list);
}

}  // namespace qv::mixer
