#include "platform/shell/reveal.h"

#include "runtime/timer.h"

namespace qv::platform::shell {

std::string styled_page_script() {
  // Polls until the body has a theme class and every linked sheet is
  // loaded; keeps polling after nobody waits, which costs nothing visible.
  return R"(
const styled = () => {
  if (!document.body || !/\b(dark|light)\b/.test(document.body.className)) return false;
  for (const link of document.querySelectorAll('link[rel=stylesheet]')) {
    if (!link.sheet) return false;
  }
  return true;
};
const check = () => { if (styled()) { send(true); } else { setTimeout(check, 16); } };
check();
)";
}

runtime::Task<void> reveal_window_when_styled(std::shared_ptr<ui::core::PageHost> page,
                                              Window& window, Focus focus, std::stop_token stop) {
  auto channel = page->eval_channel(styled_page_script());
  // Whatever ends the wait (the report, a failed evaluation, the limit),
  // the window is shown; only the caller's stop leaves it hidden.
  auto waiting = runtime::with_timeout(
      kRevealLimit, [&](std::stop_token s) { return channel.recv(s); }, stop);
  auto waited = co_await std::move(waiting);
  channel.close();
  if (stop.stop_requested()) co_return;
  (void)waited;
  if (window.is_closed()) co_return;
  if (focus == Focus::leave) {
    window.show_without_focus();
    co_return;
  }
  window.show();
  if (window.is_visible() && !window.is_iconified()) window.focus();
}

}  // namespace qv::platform::shell
