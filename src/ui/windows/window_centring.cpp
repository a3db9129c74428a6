#include "ui/windows/window_centring.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "runtime/timer.h"

namespace qv::ui::windows {
namespace {

using Clock = std::chrono::steady_clock;
using platform::shell::PhysicalPoint;
using namespace std::chrono_literals;

// An unanswered move is asked again after this long, in case it was lost.
constexpr auto kAskAgain = 1s;
// Answers that still miss the target are corrected this many times at most.
constexpr int kCorrections = 3;

// Mapped means the window manager has taken the window; framed, that it has
// drawn its title bar around it.
bool framed(const platform::shell::Window& window) {
  auto frame = window.frame_extents();
  return window.is_mapped() && frame && frame->top > 0;
}

// Whether a difference stays within the frame's widths, as one between a
// position counted from the frame and one counted from the content does.
bool frame_sized(PhysicalPoint d, std::optional<platform::shell::FrameExtents> frame) {
  if (!frame) return false;
  return std::abs(d.x) <= frame->left + frame->right && std::abs(d.y) <= frame->top + frame->bottom;
}

PhysicalPoint minus(PhysicalPoint a, PhysicalPoint b) {
  return {a.x - b.x, a.y - b.y};
}

PhysicalPoint plus(PhysicalPoint a, PhysicalPoint b) {
  return {a.x + b.x, a.y + b.y};
}

}  // namespace

runtime::Task<void> move_once_framed(platform::shell::Window& window, FramedTarget target_of,
                                     std::stop_token stop) {
  // Bounded by time, not by polls: on a loaded machine the polls come late
  // and the window manager frames late.
  const auto give_up = Clock::now() + kPlaceWithin;
  auto poll = Clock::duration(20ms);
  while (!framed(window) && Clock::now() < give_up) {
    if (stop.stop_requested() || window.is_closed()) co_return;
    auto waited = runtime::sleep_for(poll, stop);
    if (!co_await std::move(waited)) co_return;
    poll = std::min<Clock::duration>(poll * 2, 250ms);
  }

  // The answers get as long as the frame had: a window manager that framed
  // late answers late too.
  const auto answer_by = Clock::now() + kPlaceWithin;
  // One move in flight at a time: asking again before the window manager
  // has answered, with a correction counted from where the window was
  // before, would send it past the target once the answers come.
  std::optional<PhysicalPoint> asked;  // the position last asked for
  PhysicalPoint asked_from;            // where the window was then
  Clock::time_point asked_at;
  std::optional<Clock::time_point> on_target_since;
  int corrections = 0;
  while (!stop.stop_requested() && !window.is_closed()) {
    const auto now = Clock::now();
    auto target = target_of();
    auto at = window.outer_position();
    if (!target || !at) co_return;
    if (*at == *target) {
      asked.reset();
      if (!on_target_since) on_target_since = now;
      if (now - *on_target_since >= kSettled) co_return;
    } else {
      on_target_since.reset();
      if (now >= answer_by) co_return;
      std::optional<PhysicalPoint> ask;
      if (!asked) {
        ask = *target;  // first, or the window was moved off the target since
      } else if (*at != asked_from) {
        // Moved, but not onto the target. Off by no more than the frame:
        // the window manager's reading of the move, whose difference is
        // taken off the next request. Further: moved by something else (a
        // late placement), so the target is asked anew.
        if (++corrections > kCorrections) co_return;
        ask = frame_sized(minus(*at, *asked), window.frame_extents())
                  ? plus(*asked, minus(*target, *at))
                  : *target;
      } else if (now - asked_at >= kAskAgain) {
        ask = asked;
      }
      if (ask) {
        asked = ask;
        asked_from = *at;
        asked_at = now;
        window.move(*ask);
      }
    }
    auto waited = runtime::sleep_for(50ms, stop);
    if (!co_await std::move(waited)) co_return;
  }
}

}  // namespace qv::ui::windows
