// Moving a shown window once the window manager has framed it: before that
// its title bar is unknown, so a position counted from its content would be
// off by the title bar's height.
//
//   co_await move_once_framed(window, [&] { return popup_position_on_main(...); }, stop);
//
// Waits up to kFrameWait for the frame, then moves the window to the target and
// checks where it landed: a window manager that reads a move of a mapped
// window relative to its frame (openbox) gets the difference it made taken
// off, up to three times. UI task; the window must outlive it.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>

#include "platform/shell/window.h"
#include "runtime/asio.h"

namespace qv::ui::windows {

// A window manager frames a new window within milliseconds when the machine
// is idle; on a loaded machine it has taken more than a second.
inline constexpr std::chrono::seconds kFrameWait{5};

// The target outer position, read once the frame is known; none: stay.
using FramedTarget = std::function<std::optional<platform::shell::PhysicalPoint>()>;

runtime::Task<void> move_once_framed(platform::shell::Window& window, FramedTarget target,
                                     std::stop_token stop);

}  // namespace qv::ui::windows
