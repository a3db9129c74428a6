// Moving a shown window into place once the window manager has taken it:
// before that its title bar is unknown, so a position counted from its
// content would be off by the title bar's height, and the manager's own
// placement, when it comes, would undo the move.
//
//   co_await move_once_framed(window, [&] { return popup_position_on_main(...); }, stop);
//
// Waits until the window is mapped and framed, however long the window
// manager takes (up to kPlaceWithin), then asks for the target and waits
// for the manager's answer (again up to kPlaceWithin) before asking again:
// a window manager that reads a move of a mapped window relative to its
// frame (openbox) gets the difference it made taken off, and one that moves
// the window again on its own (a late placement) is answered with the
// target anew, until the window has stayed on the target for kSettled. UI
// task; the window must outlive it.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>

#include "platform/shell/window.h"
#include "runtime/asio.h"

namespace qv::ui::windows {

// A window manager frames a new window within milliseconds when the machine
// is idle; on a loaded machine it has taken seconds, and answers a move as
// late. Without a window manager (or under one that draws no frame) the
// window is moved once this has passed.
inline constexpr std::chrono::seconds kPlaceWithin{60};
// How long a window must stay on its target before it counts as placed.
inline constexpr std::chrono::milliseconds kSettled{500};

// The target outer position, read once the frame is known; none: stay.
using FramedTarget = std::function<std::optional<platform::shell::PhysicalPoint>()>;

runtime::Task<void> move_once_framed(platform::shell::Window& window, FramedTarget target,
                                     std::stop_token stop);

}  // namespace qv::ui::windows
