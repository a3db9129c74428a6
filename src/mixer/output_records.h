// What the scheduler hands an output's render routine besides tracks: the
// output EQs of the device, the analyser tap of the EQ window and the
// timecode outputs routed to the device. Each list arrives whole in one
// command and replaces the previous one.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mixer/graveyard.h"
#include "mixer/spsc_ring.h"
#include "model/equalizer.h"
#include "model/frame_rate.h"
#include "timecode/clock.h"

namespace qv::mixer {

// The EQ of one project output on this device, over the device channels
// [first_channel, first_channel + channel_count).
struct EqOutput {
  std::string output_id;
  std::shared_ptr<const model::Equalizer> eq;  // a change is told by a new object
  std::size_t first_channel = 0;
  std::size_t channel_count = 2;
};

struct OutputEqList : Retirable {
  std::vector<EqOutput> outputs;
};

enum class TapTarget : std::uint8_t { Output, Track };

// The EQ window's analyser feed: mono samples of one output or track before
// and after its EQ. The render thread writes the rings, the window reads.
struct RtaTap {
  // The EQ window makes its rings this large.
  static constexpr std::size_t kRingSamples = 16384;

  RtaTap(TapTarget kind, std::string id)
      : target_kind(kind),
        target_id(std::move(id)),
        post_ring(SpscRing::create(kRingSamples)),
        pre_ring(SpscRing::create(kRingSamples)) {}

  TapTarget target_kind;
  std::string target_id;
  std::shared_ptr<SpscRing> post_ring;
  std::shared_ptr<SpscRing> pre_ring;
  // The render state currently writing the rings. A target can play on two
  // devices at once (a track and its audible backup twin); the rings take
  // one producer, so a device feeds only while it holds this claim.
  std::atomic<const void*> producer{nullptr};
};

struct RtaTapHandle : Retirable {
  std::shared_ptr<RtaTap> tap;
};

// LTC of one timecode source on the device channels
// [first_channel, first_channel + channel_count).
struct TcOutput {
  std::shared_ptr<const timecode::TcState> clock;
  std::size_t first_channel = 0;
  std::size_t channel_count = 1;
  model::FrameRate frame_rate = model::FrameRate::Fps25;
};

struct TimecodeOutputList : Retirable {
  std::vector<TcOutput> outputs;
};

}  // namespace qv::mixer
