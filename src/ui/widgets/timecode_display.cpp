#include "ui/widgets/timecode_display.h"

#include <stop_token>
#include <utility>

#include "runtime/timer.h"
#include "state/show_registries.h"
#include "timecode/frame_count.h"
#include "ui/widgets/window_on_screen.h"

namespace qv::ui::widgets {
namespace {

constexpr const char* kTimecodeStopped = "--:--:--:--";

// Without the show's clocks every source reads as having no clock. While its
// window is off the screen a running timecode is not drawn, 25 times a
// second, for no one: the first poll back on the screen shows the frame.
runtime::Task<void> refresh_timecode(std::shared_ptr<const state::ShowRegistries> show,
                                     std::shared_ptr<const WindowOnScreen> screen,
                                     std::shared_ptr<std::string> source_id,
                                     core::OwnedSignal<std::string> shown, std::stop_token stop) {
  while (!stop.stop_requested()) {
    if (!screen || screen->shown.peek()) {
      auto clock = show ? show->clocks.state(*source_id) : nullptr;
      std::string now = timecode_display_text(clock.get());
      if (now != shown.peek()) shown.set(std::move(now));
    }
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
  auto show = core::use_context<state::ShowRegistries>();
  auto screen = core::use_context<WindowOnScreen>();
  core::use_first([&] {
    tasks.spawn([show, screen, source_id, shown](std::stop_token stop) {
      return refresh_timecode(show, screen, source_id, shown, stop);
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
