#include "mixer/commands.h"

#include <new>

namespace qv::mixer {

namespace {

void free_payload(MultiplexCmd& command) {
  if (auto* track = std::get_if<TrackCmd>(&command)) delete track->core;
}

}  // namespace

CommandChannel::CommandChannel() = default;

CommandChannel::~CommandChannel() {
  MultiplexCmd command;
  while (queue_.try_dequeue(command)) free_payload(command);
}

void CommandChannel::send(const MultiplexCmd& command) {
  if (!queue_.enqueue(command)) throw std::bad_alloc();
}

void CommandChannel::send_track(std::unique_ptr<PendingTrackCore> core) {
  send(TrackCmd{core.get()});
  core.release();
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

}  // namespace qv::mixer
