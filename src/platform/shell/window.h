// One native top-level window (GtkWindow) holding a content widget, usually
// a page's web view below an optional menu bar.
//
//   Window w({.title = "Quorvelle", .inner_size = {1240, 800}, .min_size = {800, 500}});
//   w.set_content(view);               // created hidden
//   w.set_close_request([] { return ask_first(); });  // false keeps the window
//   w.show();
//
// Sizes are logical pixels (GTK's units); positions and frame extents are
// physical pixels (logical × scale factor), as the placement rules count.
// Reads that need the window system return nothing when it cannot answer
// (not yet realized, already closed). UI thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _GtkAccelGroup GtkAccelGroup;

namespace qv::platform::shell {

struct LogicalSize {
  int width = 0;
  int height = 0;
  bool operator==(const LogicalSize&) const = default;
};

struct PhysicalPoint {
  int x = 0;
  int y = 0;
  bool operator==(const PhysicalPoint&) const = default;
};

// Width of the window manager's frame on each side, physical pixels.
struct FrameExtents {
  int left = 0;
  int right = 0;
  int top = 0;
  int bottom = 0;
  bool operator==(const FrameExtents&) const = default;
};

// A rectangle of the screen, physical pixels.
struct PhysicalRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const PhysicalRect&) const = default;
};

struct Monitor {
  int x = 0;  // origin in logical pixels
  int y = 0;
  int scale = 1;
  int physical_width = 0;
  int physical_height = 0;
};

struct WindowOptions {
  std::string title;
  LogicalSize inner_size;
  LogicalSize min_size;
  std::optional<PhysicalPoint> position;  // outer position; none leaves it to the window manager
};

class Window {
 public:
  explicit Window(WindowOptions options);
  ~Window();  // destroys the native window unless it is already closed
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // The widget below the menu bar; the window holds a reference.
  void set_content(GtkWidget* content);
  void set_menu_bar(GtkWidget* menu_bar);
  void add_accel_group(GtkAccelGroup* group);

  void set_title(const std::string& title);
  void show();
  // Shows the window without taking the keyboard focus from the one that
  // has it: the window manager is told no user action mapped it.
  void show_without_focus();
  void present();  // shows, raises and asks for the focus
  void focus();    // only once visible

  // Called on the close button and on request_close. Returning false keeps
  // the window open; no callback means close.
  void set_close_request(std::function<bool()> callback);
  // The window manager's close path (gtk_window_close), so the close-request
  // callback decides.
  void request_close();
  // Called once when the native window is gone, whichever way it closed.
  void on_closed(std::function<void()> callback);
  // Called with the new state whenever the window becomes active or stops
  // being active. On activation the content widget gets the keyboard focus.
  void on_focus_changed(std::function<void(bool)> callback);
  // Adds a listener called with the new state whenever is_on_screen changes;
  // listeners are called in the order added and kept while the window lives.
  void on_screen_changed(std::function<void(bool)> listener);

  std::optional<LogicalSize> inner_size() const;
  std::optional<PhysicalPoint> inner_position() const;
  std::optional<PhysicalPoint> outer_position() const;
  std::optional<FrameExtents> frame_extents() const;
  std::optional<int> scale_factor() const;
  // The work area (the screen less panels and docks) of the monitor the
  // window is on, else of the primary one.
  std::optional<PhysicalRect> work_area() const;

  void move(PhysicalPoint outer);
  void set_keep_above(bool above);
  bool is_visible() const;
  bool is_active() const;
  bool is_fullscreen() const;
  bool is_iconified() const;
  // The X server has mapped it: under a window manager, once the manager
  // has taken it (framed it and placed it), which on a loaded machine can
  // be seconds after show.
  bool is_mapped() const { return mapped_; }
  // Shown, not minimised and not wholly covered by other windows. Covering
  // is what the X server reports without a compositor; with one (or another
  // window system) a shown window counts as on the screen.
  bool is_on_screen() const { return on_screen_; }
  void fullscreen();
  void unfullscreen();
  bool is_closed() const { return window_ == nullptr; }

  GtkWindow* native() const { return window_; }

 private:
  struct Signals;
  void closed();
  void update_on_screen();

  GtkWindow* window_ = nullptr;
  GtkWidget* box_ = nullptr;
  GtkWidget* content_ = nullptr;
  std::function<bool()> close_request_;
  std::function<void()> on_closed_;
  std::function<void(bool)> on_focus_;
  int window_state_ = 0;  // GdkWindowState bits from the last window-state-event
  bool mapped_ = false;
  bool covered_ = false;  // fully obscured, from the last visibility-notify-event
  bool on_screen_ = false;
  std::vector<std::function<void(bool)>> screen_listeners_;
};

// The process's shortcut group (menu accelerators). Every Window joins it,
// so a menu's shortcuts work in whichever window has the focus.
GtkAccelGroup* shortcut_group();

// The primary monitor, else monitor 0; none without a display.
std::optional<Monitor> primary_monitor();

}  // namespace qv::platform::shell
