// The command channel of one output: any thread sends, the output's render
// thread takes the commands in at the start of each block.
//
// Commands are small trivially destructible values; a heavy payload travels
// as an owning raw pointer that the render thread adopts (and later retires
// to the Graveyard). The channel frees the payloads of commands that were
// never taken in.
#pragma once

#include <concurrentqueue.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <variant>
#include <vector>

#include "mixer/output_records.h"
#include "mixer/track_entry.h"
#include "model/duration.h"
#include "model/fade_curve.h"

namespace qv::mixer {

struct SetTimecodeOutputsCmd {
  TimecodeOutputList* list;  // owned; never null
};
struct SetOutputEqsCmd {
  OutputEqList* list;  // owned; never null
};
struct SetRtaTapCmd {
  RtaTapHandle* tap;  // owned; null = no tap
};
struct TrackCmd {
  PendingTrackCore* core;  // owned by the command until the render thread adopts it
};
struct TrackBatchCmd {
  TrackBatch* batch;  // owned; never null
};
struct CancelCmd {
  std::uint64_t playback_id;
};
struct FadeOutCmd {
  std::uint64_t playback_id;
  model::Duration duration;
  model::FadeCurve curve;
};

using MultiplexCmd = std::variant<SetTimecodeOutputsCmd, SetOutputEqsCmd, SetRtaTapCmd, TrackCmd,
                                  TrackBatchCmd, CancelCmd, FadeOutCmd>;
static_assert(std::is_trivially_destructible_v<MultiplexCmd>);

class CommandChannel {
 public:
  CommandChannel();
  ~CommandChannel();  // frees payloads still queued
  CommandChannel(const CommandChannel&) = delete;
  CommandChannel& operator=(const CommandChannel&) = delete;

  // Any thread; never blocks. Each list replaces the previous one whole.
  void send_timecode_outputs(std::vector<TcOutput> outputs);
  void send_output_eqs(std::vector<EqOutput> outputs);
  void send_rta_tap(std::shared_ptr<RtaTap> tap);  // nullptr clears the tap
  void send_track(std::unique_ptr<PendingTrackCore> core);
  // The tracks of one GO on this output, taken in whole in one block.
  void send_batch(std::unique_ptr<TrackBatch> batch);
  void send_cancel(std::uint64_t playback_id);
  void send_fade_out(std::uint64_t playback_id, model::Duration duration, model::FadeCurve curve);

  // Called on the sending thread after each command is queued (the output
  // wakes a quiet stream with it). Set before the channel is shared; must
  // not block.
  void set_on_send(std::function<void()> on_send) { on_send_ = std::move(on_send); }

  // Render thread: the next command, oldest first per sender; false when
  // none is waiting. Does not allocate.
  bool try_receive(MultiplexCmd& out) noexcept;

  // Render thread: the length of each block, and how many output frames
  // after the sender's clock reading a batch was taken in.
  void note_block(std::uint64_t frames) noexcept;
  void note_intake_lag(std::uint64_t frames) noexcept;
  // Any thread: how far ahead of the clock a batch's frame base goes so
  // that it is taken in before that frame: the larger of the longest block
  // and the recent intake lags (a peak that decays by an eighth per batch).
  std::uint64_t start_margin_frames() const noexcept;
  // Render thread: how many frames after its frame base a batch placed on
  // frames rendered before was taken in, once the clock moved back as far
  // as it could (0: on its frame).
  void note_rewind_lag(std::uint64_t frames) noexcept;
  // Any thread: how far after the first frame still replaceable such a
  // batch goes so that the rewind reaches it: the recent rewind lags' peak,
  // decaying by an eighth per batch.
  std::uint64_t rewind_margin_frames() const noexcept;

  // A lag beyond this is a clock jump (a bridge following its host), not a
  // slow hand-over: about 1.4 s at 48 kHz.
  static constexpr std::uint64_t kMaxCountedLag = 65536;

 private:
  void send(const MultiplexCmd& command);
  moodycamel::ConcurrentQueue<MultiplexCmd> queue_;
  std::function<void()> on_send_;
  std::atomic<std::uint64_t> longest_block_{0};
  std::atomic<std::uint64_t> lag_peak_{0};
  std::atomic<std::uint64_t> rewind_lag_peak_{0};
};

}  // namespace qv::mixer
