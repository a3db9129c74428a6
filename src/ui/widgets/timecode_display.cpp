#include "ui/widgets/timecode_display.h"

#include <stop_token>
#include <utility>

#include "runtime/timer.h"
#include "timecode/frame_count.h"

namespace qv::ui::widgets {
namespace {

constexpr const char* kTimecodeStopped = "--:--:--:--";

runtime::Task<void> refresh_timecode(std::shared_ptr<std::string> source_id,
                                     core::OwnedSignal<std::string> shown, std::stop_token stop) {
  while (!stop.stop_requested()) {
    auto clock = timecode::clocks().state(*source_id);
    std::string now = timecode_display_text(clock.get());
    if (now != shown.peek()) shown.set(std::move(now));
    runtime::Result<void> slept = co_await runtime::sleep_for(kTimecodeDisplayPeriod, stop);
    if (!slept) co_return;
  }
}

core::VNode render_timecode_display(const TimecodeDisplayProps& props) {
  auto shown = core::use_signal(std::string(kTimecodeStopped));
  // The loop reads the id through this copy, so a new id takes effect on
  // its next turn.
  auto& source_id = core::use_first([&] { return std::make_shared<std::string>(); });
  *source_id = props.source_id;
  auto& tasks = core::use_tasks();
  core::use_first([&] {
    tasks.spawn([source_id, shown](std::stop_token stop) {
      return refresh_timecode(source_id, shown, stop);
    });
    return true;
  });
  return core::el("div").attr("class", "timecode-display").child(core::text(shown.get()));
}

}  // namespace

const core::FunctionComponent<TimecodeDisplayProps> timecode_display{"timecode_display",
                                                                     render_timecode_display};

std::string timecode_display_text(const timecode::TcState* clock) {
  if (clock == nullptr) return kTimecodeStopped;
  if (auto frames = clock->now_frames()) return timecode::format(clock->fps(), *frames);
  if (clock->fps() == timecode::FrameRate::Fps2997Df) return "--:--:--;--";
  return kTimecodeStopped;
}

}  // namespace qv::ui::widgets
