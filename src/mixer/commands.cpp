/*
 * Passes commands by value through a concurrent queue and keeps the render thread's timing peaks
 * for the threads that place batches. A sender with a payload holds it in a unique_ptr while the
 * raw pointer is queued and lets go only after send returns. From then on the pointer belongs to
 * whoever dequeues it: the caller of try_receive, or the destructor for commands left over.
 */
#include "mixer/commands.h"

#include <algorithm>
#include <new>
#include <type_traits>

namespace qv::mixer {

namespace {

// Destroying a MultiplexCmd frees nothing, so a command type that carries an owned pointer needs
// its own branch here. CancelCmd and FadeOutCmd match none, and deleting a null tap does nothing.
void free_payload(MultiplexCmd& command) {
  std::visit(
      [](auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, TrackCmd>) delete c.core;
        if constexpr (std::is_same_v<C, TrackBatchCmd>) delete c.batch;
        if constexpr (std::is_same_v<C, SetTimecodeOutputsCmd>) delete c.list;
        if constexpr (std::is_same_v<C, SetOutputEqsCmd>) delete c.list;
        if constexpr (std::is_same_v<C, SetRtaTapCmd>) delete c.tap;
      },
      command);
}

}  // namespace

CommandChannel::CommandChannel() = default;

CommandChannel::~CommandChannel() {
  MultiplexCmd command;
  while (queue_.try_dequeue(command)) free_payload(command);
}

void CommandChannel::send(const MultiplexCmd& command) {
  if (!queue_.enqueue(command)) throw std::bad_alloc();
  // Runs after the enqueue, so a thread woken by it finds the command waiting.
  if (on_send_) on_send_();
}

void CommandChannel::send_track(std::unique_ptr<PendingTrackCore> core) {
  // get, not release: if the enqueue fails and throws, the unique_ptr still frees the core.
  send(TrackCmd{core.get()});
  core.release();
}

void CommandChannel::send_batch(std::unique_ptr<TrackBatch> batch) {
  send(TrackBatchCmd{batch.get()});
  batch.release();
}

void CommandChannel::send_timecode_outputs(std::vector<TcOutput> outputs) {
  auto list = std::make_unique<TimecodeOutputList>();
  list->outputs = std::move(outputs);
  send(SetTimecodeOutputsCmd{list.get()});
  list.release();
}

void CommandChannel::send_output_eqs(std::vector<EqOutput> outputs) {
  auto list = std::make_unique<OutputEqList>();
  list->outputs = std::move(outputs);
  send(SetOutputEqsCmd{list.get()});
  list.release();
}

void CommandChannel::send_rta_tap(std::shared_ptr<RtaTap> tap) {
  std::unique_ptr<RtaTapHandle> handle;
  if (tap) {
    handle = std::make_unique<RtaTapHandle>();
    handle->tap = std::move(tap);
  }
  send(SetRtaTapCmd{handle.get()});
  handle.release();
}

void CommandChannel::send_cancel(std::uint64_t playback_id) {
  send(CancelCmd{playback_id});
}

void CommandChannel::send_fade_out(std::uint64_t playback_id, model::Duration duration,
                                   model::FadeCurve curve) {
  send(FadeOutCmd{playback_id, duration, curve});
}

bool CommandChannel::try_receive(MultiplexCmd& out) noexcept {
  return queue_.try_dequeue(out);
}

void CommandChannel::note_block(std::uint64_t frames) noexcept {
  if (frames > longest_block_.load(std::memory_order_relaxed)) {
    longest_block_.store(frames, std::memory_order_relaxed);
  }
}

void CommandChannel::note_intake_lag(std::uint64_t frames) noexcept {
  if (frames > kMaxCountedLag) return;
  const std::uint64_t peak = lag_peak_.load(std::memory_order_relaxed);
  // The old peak loses an eighth unless the new lag is larger: after 800, a lag of 100 stores 700
  // and one of 750 stores 750. Below 8 the integer division gives 0, so a peak of 7 stays.
  lag_peak_.store(std::max(frames, peak - peak / 8), std::memory_order_relaxed);
}

void CommandChannel::note_rewind_lag(std::uint64_t frames) noexcept {
  if (frames > kMaxCountedLag) return;
  const std::uint64_t peak = rewind_lag_peak_.load(std::memory_order_relaxed);
  rewind_lag_peak_.store(std::max(frames, peak - peak / 8), std::memory_order_relaxed);
}

std::uint64_t CommandChannel::rewind_margin_frames() const noexcept {
  return rewind_lag_peak_.load(std::memory_order_relaxed);
}

std::uint64_t CommandChannel::start_margin_frames() const noexcept {
  return std::max(longest_block_.load(std::memory_order_relaxed),
                  lag_peak_.load(std::memory_order_relaxed));
}

}  // namespace qv::mixer
