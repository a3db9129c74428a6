#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/shell/display.h"

namespace qv::ui::windows::testing {

// A page script that ends after two animation frames: what the page changed
// before it is then on the screen's next drawing.
inline constexpr const char* kTwoFrames =
    "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));";

// Waits until the page is on the screen in the theme asked for: its body has
// the theme's class, two frames have passed and every window has drawn again.
// `eval` runs a page script and gives its result.
template <class Eval>
void wait_drawn(Eval&& eval, bool dark) {
  const std::string theme = dark ? "dark" : "light";
  EXPECT_TRUE(platform::shell::testing::pump_until(
      [&] { return eval("return document.body.classList.contains('" + theme + "');") == true; }));
  eval(kTwoFrames);
  EXPECT_TRUE(platform::shell::testing::painted());
}

}  // namespace qv::ui::windows::testing
