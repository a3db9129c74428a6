// Windows without a display, for the opener tests: a FakeWindow records
// what is asked of it, and a FakeBackend makes one for each creation with
// the requested content size.
//
//   FakeBackend backend;
//   auto host = std::make_shared<WindowHost>(store, io.get_executor(), backend, WindowContents{});
//   co_await open_batch_edit(WindowContext{host, window_at({1240, 800})});
//   backend.made.back().created->visible = true;
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "ui/windows/window_host.h"

namespace qv::ui::windows::window_tests {

struct FakeWindow final : DesktopWindow {
  using Clock = std::chrono::steady_clock;

  bool open = true;
  bool fullscreen = false;
  bool visible = true;
  bool minimised = false;
  int focused = 0;
  std::optional<Clock::time_point> left_fullscreen_at;
  platform::shell::WindowGeometry g;

  bool is_open() const override { return open; }
  platform::shell::WindowGeometry geometry() const override { return g; }
  bool is_fullscreen() const override { return fullscreen; }
  void leave_fullscreen() override {
    fullscreen = false;
    left_fullscreen_at = Clock::now();
  }
  bool is_visible() const override { return visible; }
  bool is_minimised() const override { return minimised; }
  void focus() override { ++focused; }
  void close() override { open = false; }
  void set_keep_above(bool) override {}
  void set_title(const std::string& t) override { title = t; }
  std::string title;  // the last set_title
};

// A window at (100, 50) with a 30 px title bar and the given content size.
inline std::shared_ptr<FakeWindow> window_at(platform::shell::LogicalSize content) {
  auto w = std::make_shared<FakeWindow>();
  w->g.inner_position = platform::shell::PhysicalPoint{100, 80};
  w->g.outer_position = platform::shell::PhysicalPoint{100, 50};
  w->g.content = content;
  w->g.outer = {content.width, content.height + 30};
  return w;
}

struct FakeBackend final : WindowBackend {
  struct Made {
    NewWindow window;
    FakeWindow::Clock::time_point at;
    std::shared_ptr<FakeWindow> created;
  };
  std::vector<Made> made;
  bool close_at_once = false;  // the user closes it before the opener stores it

  std::shared_ptr<DesktopWindow> create(WindowHost&, NewWindow window) override {
    auto w = window_at(window.options.inner_size);
    if (close_at_once) w->open = false;
    made.push_back({std::move(window), FakeWindow::Clock::now(), w});
    return w;
  }
};

}  // namespace qv::ui::windows::window_tests
