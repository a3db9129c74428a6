// The mix bus of one output and what runs on it after the tracks: the output
// EQs with their sub-buses, the analyser tap, and the timecode (LTC)
// channels. Render thread only, except where a function says otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "dsp/eq_filter.h"
#include "mixer/graveyard.h"
#include "mixer/output_records.h"
#include "mixer/track_entry.h"
#include "timecode/ltc_encoder.h"

namespace qv::mixer {

// An output EQ in force: its record (owned by MixState::eq_list) and filter.
struct OutputEq {
  const EqOutput* output = nullptr;
  dsp::EqFilter filter{2};
};

// Where a running clock's LTC run began in the output's stream: the frame
// clock of its first block and when that block was written.
struct LtcRunOrigin {
  std::uint64_t device_frame = 0;
  std::uint64_t ns = 0;
};

struct TimecodeChannel {
  const TcOutput* output;  // owned by RenderState's timecode list
  timecode::LtcEncoder encoder;
  std::optional<LtcRunOrigin> run;  // none while the clock is stopped
};

// Scratch space and output-stage state of one output's blocks.
struct MixState {
  // Output EQs per device before their lists grow on the render thread.
  static constexpr std::size_t kEqRoom = 16;

  // Off the render thread: buffers for blocks of up to `frames` frames.
  MixState(std::size_t frames, std::size_t channels);
  ~MixState();  // off the render thread; gives up the analyser claim
  MixState(const MixState&) = delete;
  MixState& operator=(const MixState&) = delete;

  std::vector<float> bus;           // interleaved mix of the block
  std::vector<float> peak_scratch;  // per-channel peak of the block
  std::size_t bus_capacity;         // samples; each sub-bus gets as much

  // The first eq_count entries of `eqs` are in force; `spare_eqs` is where
  // the next list is built, so an update copies filters instead of making
  // them (making one allocates).
  std::vector<OutputEq> eqs;
  std::vector<OutputEq> spare_eqs;
  std::size_t eq_count = 0;
  std::unique_ptr<OutputEqList> eq_list;
  std::vector<std::vector<float>> eq_bufs;  // sub-bus per entry of eqs; empty = not in use
  dsp::EqFilter flat_filter{2};             // a new filter, copied in for new outputs

  std::vector<float> tap_pre;   // analyser, mono, before EQ
  std::vector<float> tap_post;  // analyser, mono, after EQ
  std::unique_ptr<RtaTapHandle> rta_tap;
  bool tap_fed = false;      // a track or an output fed the analyser this block
  bool tap_claimed = false;  // this output is the tap's producer
};

// SetOutputEqs: filters of outputs that stay keep their state; a changed EQ
// crossfades; a new output's EQ fades in. The old list goes to `retired`.
void set_output_eqs(MixState& mix, std::unique_ptr<OutputEqList> list, std::uint32_t rate_hz,
                    Graveyard::Producer& retired) noexcept;

// SetRtaTap: the new tap (or none) replaces the old one.
void set_rta_tap(MixState& mix, std::unique_ptr<RtaTapHandle> tap,
                 Graveyard::Producer& retired) noexcept;

// After command intake: zeroed analyser buffers and sub-buses for the block.
void prepare_output_stage(MixState& mix, std::size_t frames, std::size_t channels) noexcept;

// The buffer a track of `output_id` mixes into: its output's sub-bus when in
// use, else the bus.
std::span<float> track_destination(MixState& mix, std::string_view output_id) noexcept;

// True when the analyser watches this track; marks the analyser fed.
bool watches_track(MixState& mix, const AudioTrackEntry& entry) noexcept;

// After the track mix: runs the output EQs over their sub-buses, feeds the
// analyser from a watched output, and adds every sub-bus into the bus.
void run_output_eqs(MixState& mix, std::size_t frames, std::size_t channels) noexcept;

// After the bus went into the device buffer: the block's analyser values go
// into the tap's rings, as far as they have room.
void hand_over_analyser(MixState& mix) noexcept;

// SetTimecodeOutputs: an output equal in clock, channels and rate keeps its
// encoder, so its LTC runs on without a glitch.
void set_timecode_outputs(std::vector<TimecodeChannel>& channels,
                          std::vector<TimecodeChannel>& spare,
                          std::unique_ptr<TimecodeOutputList>& owned,
                          std::unique_ptr<TimecodeOutputList> list, std::uint32_t rate_hz,
                          Graveyard::Producer& retired) noexcept;

}  // namespace qv::mixer
