// What the window tests need of the X display they run on (Xvfb under
// scripts/test.sh): GTK set up once, the main loop pumped until something
// holds, command-line X tools, and a window manager when focus, stacking or
// full screen is checked.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/asio.h"
#include "runtime/task.h"
#include "ui/core/dom_ops.h"

typedef struct _GtkWidget GtkWidget;

namespace qv::platform::shell::testing {

// Empty when GTK is ready; else why not.
std::optional<std::string> display_unavailable();
// Starts openbox unless a window manager already runs; the reason on failure.
std::optional<std::string> window_manager_unavailable();
bool under_ci();

// Like window_manager_unavailable, but the window manager is this process's
// own: openbox started here, in place of any other (one a crashed test left
// running), so that it can be paused.
std::optional<std::string> own_window_manager_unavailable();

// While one lives, this process's own window manager is stopped (SIGSTOP),
// as a loaded machine's is kept from running: a window shown meanwhile
// waits to be framed and placed, a move to be answered.
class PausedWindowManager {
 public:
  PausedWindowManager();
  ~PausedWindowManager();  // lets it run again
  PausedWindowManager(const PausedWindowManager&) = delete;
  PausedWindowManager& operator=(const PausedWindowManager&) = delete;
};

// The executor of the tests' UI tasks; pump_until runs it beside the GLib
// main loop, on the same thread.
runtime::asio::io_context& ui_context();

// Iterates the GLib main loop until `done` holds or `timeout` passes.
bool pump_until(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));
void pump_for(std::chrono::milliseconds duration);
// Has every shown window of this process drawn again and waits until the X
// server has the pixels, which a screenshot then shows: after a page's
// script saw two animation frames, the frame before is in the page's view.
// False if a window has not drawn within `timeout`.
bool painted(std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Runs `task` on ui_context() and pumps until it ends; empty if it has not
// ended within `timeout`, which is generous: a page's answer took over 10 s
// with three test runs at once on two cores. A task that ends later, on a
// later pump, writes into a result of its own: the caller's frame is gone
// by then.
template <class T>
std::optional<T> await_task(runtime::Task<T> task,
                            std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  auto result = std::make_shared<std::optional<T>>();
  runtime::asio::co_spawn(
      ui_context(),
      [result, t = std::move(task)]() mutable -> runtime::Task<void> {
        *result = co_await std::move(t);
      },
      runtime::asio::detached);
  pump_until([&] { return result->has_value(); }, timeout);
  return std::move(*result);
}

// Where a picture for a person to look at goes: <build>/screenshots/<name>.png
// (the folder is made).
std::filesystem::path screenshot_path(const std::string& name);
// Saves the whole screen there, or only the X window `window` (its inside,
// without the window manager's frame).
void screenshot(const std::string& name, unsigned long window = 0);

// Runs a shell command; its standard output.
std::string run(const std::string& command);

// A container with one button ("GO", node 2) whose clicks go to kClick.
inline constexpr ui::core::HandlerId kClick = 7;
ui::core::OpBatch button_page();
unsigned long xid(GtkWidget* window);
// The visible GTK file chooser of this process (without a portal,
// GtkFileChooserNative shows a GtkFileChooserDialog of its own), or null.
GtkWidget* file_chooser_dialog();

// A small window at a screen point that offers files as a drag, as a file
// manager does (text/uri-list). drag_to presses on it with the real pointer,
// moves in steps to a screen point and releases there, so the widget under
// that point gets a whole GTK drop: motion, drop, then its data.
class UriDragSource {
 public:
  UriDragSource(std::vector<std::string> uris, int x, int y);
  ~UriDragSource();
  UriDragSource(const UriDragSource&) = delete;
  UriDragSource& operator=(const UriDragSource&) = delete;

  // `taken` holds once the target has taken the drag at that point (a
  // page's dragover there): the release waits for it.
  void drag_to(int x, int y, const std::function<bool()>& taken);

 private:
  GtkWidget* window_ = nullptr;
  std::vector<std::string> uris_;
  int x_, y_;
};

}  // namespace qv::platform::shell::testing

// A test whose display or window manager is missing fails under CI and is
// skipped (with the reason) elsewhere.
#define QV_REQUIRE(reason_expr)                                             \
  do {                                                                      \
    if (auto qv_reason = (reason_expr)) {                                   \
      if (::qv::platform::shell::testing::under_ci()) FAIL() << *qv_reason; \
      GTEST_SKIP() << *qv_reason;                                           \
    }                                                                       \
  } while (false)
#define QV_REQUIRE_DISPLAY() QV_REQUIRE(::qv::platform::shell::testing::display_unavailable())
#define QV_REQUIRE_WINDOW_MANAGER() \
  QV_REQUIRE_DISPLAY();             \
  QV_REQUIRE(::qv::platform::shell::testing::window_manager_unavailable())
