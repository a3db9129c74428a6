// Whether the window a tree renders into is on the screen: shown, not
// minimised and not wholly covered (platform::shell::Window::is_on_screen).
// The window's owner provides it as context and sets it as the window
// reports; a view that redraws on its own (the meters) keeps still while it
// is false and catches up as it turns true. A tree without one counts as on
// the screen.
//
//   auto screen = std::make_shared<WindowOnScreen>();
//   scope.provide(screen);
//   window.on_screen_changed([screen](bool on) { screen->shown.set(on); });
//
// UI thread only.
#pragma once

#include "reactive/signal.h"

namespace qv::ui::widgets {

struct WindowOnScreen {
  reactive::Signal<bool> shown{true};
};

}  // namespace qv::ui::widgets
