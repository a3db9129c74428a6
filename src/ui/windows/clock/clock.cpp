/*
 * Shows the local time and keeps it current from a task of the component. The first render picks
 * the time source, reads it once for the initial text and spawns the task; from then on the task
 * sets the text signal, and each change renders the clock again.
 */
#include "ui/windows/clock/clock.h"

#include <array>
#include <memory>
#include <stop_token>
#include <utility>

#include "runtime/timer.h"

namespace qv::ui::windows {
namespace {

// Takes its arguments by value because the coroutine outlives the call that starts it; references
// could dangle after the first wait.
runtime::Task<void> tick(std::shared_ptr<const ClockTime> time, core::OwnedSignal<std::string> text,
                         std::stop_token stop) {
  for (;;) {
    std::string now = time->now();
    text.set(std::move(now));
    // A stop request makes the sleep fail, which is the loop's way out.
    runtime::Result<void> slept = co_await runtime::sleep_for(kClockPeriod, stop);
    if (!slept) co_return;
  }
}

core::VNode render_clock(const ClockProps&) {
  auto& time = core::use_first([]() -> std::shared_ptr<const ClockTime> {
    auto given = core::use_context<ClockTime>();
    // A provided ClockTime without a function is passed over, since calling an empty std::function
    // throws.
    if (given && given->now) return given;
    return std::make_shared<const ClockTime>(ClockTime{get_time});
  });
  // The time is read for the first render only; the task keeps it after.
  bool& mounted = core::use_first([] { return false; });
  auto text = core::use_signal(mounted ? std::string() : time->now());
  mounted = true;
  auto& tasks = core::use_tasks();
  core::use_first([&] {
    tasks.spawn([time, text](std::stop_token stop) { return tick(time, text, stop); });
    return true;
  });
  return core::el("div").attr("class", "text-auto-size").child(core::text(text.get()));
}

}  // namespace

const core::FunctionComponent<ClockProps> clock{"clock", render_clock};

std::string local_time_text(std::time_t t) {
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return {};
  // "HH:MM:SS" needs 8 characters and a terminator, so 16 is ample; strftime returns 8, without
  // the terminator.
  std::array<char, 16> out{};
  std::size_t n = std::strftime(out.data(), out.size(), "%H:%M:%S", &local);
  return std::string(out.data(), n);
}

std::string get_time() {
  return local_time_text(std::time(nullptr));
}

}  // namespace qv::ui::windows
