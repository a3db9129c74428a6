// The render routine of one output: once per device block it takes in the
// output's commands, starts every pending track in the block that holds its
// start frame, mixes the playing tracks, writes the device buffer, releases
// finished tracks and advances the output's frame clock.
//
//   RenderState state(max_block_frames, channels, graveyard);   // with the stream
//   handle_tracks(std::span<float>(buffer, samples), clock, state, channels,
//                 rate_hz, commands, peaks);                     // every block
//
// Everything here runs on the one thread that renders the output (device
// callback or bridge thread). It never locks, never waits and, in steady
// state, never allocates or frees: released tracks and replaced lists go to
// the Graveyard, which the output's feeder drains.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "mixer/commands.h"
#include "mixer/device_sample.h"
#include "mixer/graveyard.h"
#include "mixer/output_stage.h"
#include "mixer/track_entry.h"
#include "mixer/track_mix.h"
#include "model/fade_curve.h"

namespace qv::mixer {

// A pending track waits in `pending_tracks` (its only owner) under its
// playback id; the heap orders references to it by start frame. A heap
// reference whose serial no longer matches is dead (cancelled or replaced)
// and is skipped, so a cancel never searches the heap.
struct PendingTrack {
  std::uint64_t playback_id = 0;
  std::uint64_t serial = 0;
  std::unique_ptr<PendingTrackCore> core;
};
struct PendingRef {
  std::uint64_t start_frame = 0;
  std::uint64_t playback_id = 0;
  std::uint64_t serial = 0;
};

class RenderState {
 public:
  // Room before the lists grow on the render thread; more tracks are still
  // accepted, never refused.
  static constexpr std::size_t kTrackRoom = 64;
  // Timecode outputs per device before the lists grow; a device carries
  // one or two.
  static constexpr std::size_t kTimecodeRoom = 8;
  // Commands taken in per block at most, so a flooding sender cannot hold
  // the device; the rest waits for the next block.
  static constexpr std::size_t kMaxCommandsPerBlock = 1024;

  // Off the render thread. `max_block_frames` is the largest block expected;
  // a larger one still works but grows the buffers on the render thread.
  RenderState(std::size_t max_block_frames, std::size_t channels,
              std::shared_ptr<Graveyard> graveyard);
  // Off the render thread: releases pending and playing tracks without
  // marking them finished.
  ~RenderState();
  RenderState(const RenderState&) = delete;
  RenderState& operator=(const RenderState&) = delete;

  std::vector<PendingRef> pending_heap;
  std::vector<PendingTrack> pending_tracks;
  std::vector<AudioTrackState> active_tracks;
  std::vector<TimecodeChannel> tc_outputs;
  std::vector<TimecodeChannel> tc_spare;        // the next list is built here
  std::unique_ptr<TimecodeOutputList> tc_list;  // owns what tc_outputs point to
  MixState mix;
  std::uint64_t next_serial = 1;
  // The end of the last block that held a track or timecode: every frame
  // rendered since is silence, which a rewind may render again.
  std::uint64_t sounded_until = 0;
  // Whether the output has anything to sound: a playing or pending track,
  // or a running timecode output. A dropout of an output that has nothing
  // cuts no sound.
  bool sounds() const noexcept;
  std::shared_ptr<Graveyard> graveyard;
  Graveyard::Producer retired;
};

// Renders one block into `device` (interleaved, `channels` per frame; a
// trailing partial frame is left silent). `frame_clock` holds the output
// frame of the block's first frame and advances by the block's frames as
// the last action. `peaks` holds one f32 bit pattern per device channel,
// raised to the block's peaks; the meter reader takes them by exchange.
// Render thread only.
template <DeviceSampleType T>
void handle_tracks(std::span<T> device, std::atomic<std::uint64_t>& frame_clock, RenderState& state,
                   std::size_t channels, std::uint32_t rate_hz, CommandChannel& commands,
                   std::span<std::atomic<std::uint32_t>> peaks) noexcept;

// Accounts for `frames` output frames the device played as silence because
// they were never delivered (the plug-in's ring ran dry while its clock ran
// on): takes in the commands, starts the tracks due in those frames, moves
// every track on by the frames it would have played there (its ring drops
// them as they come, without counting a ring underrun), runs stop fades over
// them, and advances `frame_clock` past them. Everything after the gap plays
// on its planned frame. Render thread only.
void skip_frames(std::uint64_t frames, std::atomic<std::uint64_t>& frame_clock, RenderState& state,
                 std::uint32_t rate_hz, CommandChannel& commands) noexcept;

// Moves `frame_clock` back towards `frame` over the last frames rendered, so
// the next blocks render them again and tracks handed over meanwhile start
// on them: no further back than the last `replaceable` frames (those the
// device has not taken yet) nor into a block that sounded. Returns how many
// frames the clock moved back. Render thread only.
std::uint64_t rewind_silence(std::atomic<std::uint64_t>& frame_clock, const RenderState& state,
                             std::uint64_t frame, std::uint64_t replaceable) noexcept;

}  // namespace qv::mixer
