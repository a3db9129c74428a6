#include "ui/windows/window_centring.h"

#include <chrono>

#include "runtime/timer.h"

namespace qv::ui::windows {

runtime::Task<void> move_once_framed(platform::shell::Window& window, FramedTarget target_of,
                                     std::stop_token stop) {
  using namespace std::chrono_literals;
  // Bounded by time, not by polls: on a loaded machine the polls come late
  // and the window manager frames late, and a move counted before the frame
  // is off by the title bar.
  const auto give_up = std::chrono::steady_clock::now() + kFrameWait;
  while (std::chrono::steady_clock::now() < give_up) {
    if (stop.stop_requested() || window.is_closed()) co_return;
    auto frame = window.frame_extents();
    if (frame && frame->top > 0) break;
    if (!co_await runtime::sleep_for(20ms, stop)) co_return;
  }
  if (stop.stop_requested()) co_return;
  if (window.is_closed()) co_return;
  auto target = target_of();
  if (!target) co_return;
  platform::shell::PhysicalPoint asked = *target;
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto at = window.outer_position();
    if (!at || *at == *target) co_return;
    if (attempt > 0) asked = {asked.x + target->x - at->x, asked.y + target->y - at->y};
    window.move(asked);
    if (!co_await runtime::sleep_for(100ms, stop) || window.is_closed()) co_return;
  }
}

}  // namespace qv::ui::windows
