// Shows a window created hidden once its page is styled, so nobody sees it
// unstyled: the page's body has its theme class (dark or light) and every
// linked stylesheet has loaded. The page checks at once and then every
// 16 ms, and reports once; the window is shown on that report, on an
// evaluation error, or after kRevealLimit at the latest.
//
//   ui.spawn([&](std::stop_token stop) {
//     return reveal_window_when_styled(page, window, Focus::take, stop);
//   });
//
// UI task. The window must outlive the task; abort the task (stop) when it
// closes first.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>

#include "platform/shell/window.h"
#include "runtime/task.h"
#include "ui/core/page_host.h"

namespace qv::platform::shell {

inline constexpr std::chrono::milliseconds kRevealLimit{1500};

// Only the main and EQ windows take the keyboard focus when shown.
enum class Focus : std::uint8_t { leave, take };

// The page script: sends true once the page is styled.
std::string styled_page_script();

runtime::Task<void> reveal_window_when_styled(std::shared_ptr<ui::core::PageHost> page,
                                              Window& window, Focus focus,
                                              std::stop_token stop = {});

}  // namespace qv::platform::shell
