/*
 * Wraps one GTK toplevel window with a vertical box inside it. GTK signals reach the static
 * handlers of Signals with the Window as user data; they update its state and run the stored
 * callbacks. Map, visibility and window-state events all feed update_on_screen(), which tells the
 * listeners only when the combined answer changes. When GTK destroys the window, whoever asked for
 * it, closed() clears window_, and from then on calls that need the native window do nothing or
 * return no value. The constructor realizes the window without showing it, so geometry can be read
 * before show().
 */
#include "platform/shell/window.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <cmath>
#include <utility>

namespace qv::platform::shell {

// Nested so that it can reach the private members of Window, and static so that each function fits
// the plain C callback GTK expects.
struct Window::Signals {
  static gboolean delete_event(GtkWidget*, GdkEvent*, gpointer self) {
    auto* w = static_cast<Window*>(self);
    // GTK reads FALSE as "carry on", and its default handling then destroys the window; TRUE stops
    // there. The callback's answer is therefore turned round: true (may close) becomes FALSE.
    if (!w->close_request_) return FALSE;
    // A copy: the callback may replace itself.
    auto callback = w->close_request_;
    return callback() ? FALSE : TRUE;
  }

  static void destroy(GtkWidget*, gpointer self) { static_cast<Window*>(self)->closed(); }

  static void is_active(GObject*, GParamSpec*, gpointer self) {
    auto* w = static_cast<Window*>(self);
    if (w->window_ == nullptr) return;
    bool active = gtk_window_is_active(w->window_) != FALSE;
    // The page's own focus event fires only when the view holds the focus.
    if (active && w->content_ != nullptr) gtk_widget_grab_focus(w->content_);
    if (w->on_focus_) {
      // Copied for the same reason as in delete_event: a callback that calls on_focus_changed
      // would otherwise replace the function while it runs.
      auto callback = w->on_focus_;
      callback(active);
    }
  }

  static gboolean window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    auto* w = static_cast<Window*>(self);
    // The event carries the full set of state bits, not just the changed ones, so it replaces the
    // old value.
    w->window_state_ = event->new_window_state;
    w->update_on_screen();
    return FALSE;
  }

  static gboolean mapped(GtkWidget*, GdkEvent*, gpointer self) {
    auto* w = static_cast<Window*>(self);
    w->mapped_ = true;
    w->update_on_screen();
    return FALSE;
  }

  static gboolean unmapped(GtkWidget*, GdkEvent*, gpointer self) {
    auto* w = static_cast<Window*>(self);
    w->mapped_ = false;
    w->covered_ = false;  // a window mapped again is told its visibility anew
    w->update_on_screen();
    return FALSE;
  }

  static gboolean visibility(GtkWidget*, GdkEventVisibility* event, gpointer self) {
    auto* w = static_cast<Window*>(self);
    // Only full cover counts; a window with any part showing stays on the screen.
    w->covered_ = event->state == GDK_VISIBILITY_FULLY_OBSCURED;
    w->update_on_screen();
    return FALSE;
  }
};

namespace {

int round_half_away(double v) {
  return static_cast<int>(std::lround(v));
}

// A window shown without the focus keeps the zero user time it was mapped
// with, and a window manager that guards against focus stealing (openbox,
// mutter) then refuses a present that carries no time. Bringing it forward
// on request is the user's own act, so it carries the X server's time, which
// also becomes the window's user time.
guint32 activation_time(GtkWindow* window) {
#ifdef GDK_WINDOWING_X11
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  // Checked at run time as well, because a GTK built with X11 support may be running on another
  // backend such as Wayland.
  if (gdk != nullptr && GDK_IS_X11_WINDOW(gdk)) {
    const guint32 now = gdk_x11_get_server_time(gdk);
    gdk_x11_window_set_user_time(gdk, now);
    return now;
  }
#endif
  return GDK_CURRENT_TIME;
}

}  // namespace

Window::Window(WindowOptions options) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  // Our own reference, so the pointer stays valid until closed() lets go.
  g_object_ref_sink(window_);
  gtk_window_set_title(window_, options.title.c_str());
  gtk_window_set_default_size(window_, options.inner_size.width, options.inner_size.height);
  // One positive side is enough to set the hint; the other is then passed on as it is.
  if (options.min_size.width > 0 || options.min_size.height > 0) {
    GdkGeometry hints{};
    hints.min_width = options.min_size.width;
    hints.min_height = options.min_size.height;
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  // The menu bar is packed from the start of this box and the content from its end, so the bar
  // stays on top in whichever order the two are set.
  box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window_), box_);
  gtk_widget_show(box_);

  // The handlers hold a bare pointer to this object, so they must be disconnected before it goes
  // away; closed() does that.
  g_signal_connect(window_, "delete-event", G_CALLBACK(Signals::delete_event), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(Signals::destroy), this);
  g_signal_connect(window_, "notify::is-active", G_CALLBACK(Signals::is_active), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(Signals::window_state), this);
  g_signal_connect(window_, "map-event", G_CALLBACK(Signals::mapped), this);
  g_signal_connect(window_, "unmap-event", G_CALLBACK(Signals::unmapped), this);
  // The X server tells a window without a compositor when other windows
  // cover it wholly, so its page can stop drawing what no one sees.
  gtk_widget_add_events(GTK_WIDGET(window_), GDK_VISIBILITY_NOTIFY_MASK | GDK_STRUCTURE_MASK);
  g_signal_connect(window_, "visibility-notify-event", G_CALLBACK(Signals::visibility), this);

  gtk_window_add_accel_group(window_, shortcut_group());
  // Realized but unmapped: position reads work before the window is shown.
  gtk_widget_realize(GTK_WIDGET(window_));
  // Comes after the window is created because move() needs its scale factor to turn physical
  // pixels into GTK's units.
  if (options.position) move(*options.position);
}

Window::~Window() {
  if (window_ == nullptr) return;
  // Cleared first, so an owner that deletes the Window is not called back about a close it caused
  // itself.
  on_closed_ = nullptr;
  on_focus_ = nullptr;
  gtk_widget_destroy(GTK_WIDGET(window_));  // runs closed()
}

// The single end of the native window, reached through the "destroy" signal. window_ is cleared
// before anything else, so a second call returns at once and the callback already sees is_closed()
// as true.
void Window::closed() {
  if (window_ == nullptr) return;
  GtkWindow* gone = std::exchange(window_, nullptr);
  g_signal_handlers_disconnect_by_data(gone, this);
  box_ = nullptr;
  content_ = nullptr;
  close_request_ = nullptr;
  on_focus_ = nullptr;
  screen_listeners_.clear();
  // The callback is moved out first, so it runs at most once. After it only the local pointer
  // `gone` is used, no member, so the callback may delete this Window; the destructor then finds
  // window_ null and returns.
  if (auto callback = std::exchange(on_closed_, nullptr)) callback();
  g_object_unref(gone);
}

void Window::set_content(GtkWidget* content) {
  if (window_ == nullptr) return;
  if (content_ != nullptr) gtk_container_remove(GTK_CONTAINER(box_), content_);
  content_ = content;
  // Expand and fill are both on, so the content takes all the height the menu bar leaves.
  gtk_box_pack_end(GTK_BOX(box_), content, TRUE, TRUE, 0);
  gtk_widget_show(content);
}

void Window::set_menu_bar(GtkWidget* menu_bar) {
  if (window_ == nullptr) return;
  gtk_box_pack_start(GTK_BOX(box_), menu_bar, FALSE, FALSE, 0);
  // Shows the items inside the bar too, whereas set_content shows only the widget it is given.
  gtk_widget_show_all(menu_bar);
}

void Window::add_accel_group(GtkAccelGroup* group) {
  if (window_ != nullptr) gtk_window_add_accel_group(window_, group);
}

void Window::set_title(const std::string& title) {
  if (window_ != nullptr) gtk_window_set_title(window_, title.c_str());
}

void Window::show() {
  if (window_ != nullptr) gtk_widget_show(GTK_WIDGET(window_));
}

void Window::show_without_focus() {
  if (window_ == nullptr) return;
  // A toplevel maps within gtk_widget_show; the map carries a zero user
  // time, which window managers read as "do not focus".
  gtk_window_set_focus_on_map(window_, FALSE);
  gtk_widget_show(GTK_WIDGET(window_));
  // Set back at once, so that a later map asks for the focus as usual.
  gtk_window_set_focus_on_map(window_, TRUE);
}

void Window::present() {
  if (window_ != nullptr) gtk_window_present(window_);
}

void Window::focus() {
  // Presenting a hidden window would show it, so one that is not visible is left alone.
  if (window_ == nullptr || !is_visible()) return;
  gtk_window_present_with_time(window_, activation_time(window_));
  if (content_ != nullptr) gtk_widget_grab_focus(content_);
}

void Window::set_close_request(std::function<bool()> callback) {
  close_request_ = std::move(callback);
}

void Window::request_close() {
  // GTK sends the delete event later from the main loop, so the window is still open when this
  // returns.
  if (window_ != nullptr) gtk_window_close(window_);
}

void Window::on_closed(std::function<void()> callback) {
  on_closed_ = std::move(callback);
}

void Window::on_focus_changed(std::function<void(bool)> callback) {
  on_focus_ = std::move(callback);
}

// The listener is not told the present state on being added; a caller that needs it reads
// is_on_screen().
void Window::on_screen_changed(std::function<void(bool)> listener) {
  screen_listeners_.push_back(std::move(listener));
}

void Window::update_on_screen() {
  // All three must hold. Minimising a window in plain view sets the iconified bit and turns this
  // false; an unmap event after that changes nothing and is not reported again.
  const bool on = mapped_ && !covered_ && !is_iconified();
  if (on == on_screen_) return;
  on_screen_ = on;
  // A listener may add another; that one hears from the next change.
  for (std::size_t i = 0, n = screen_listeners_.size(); i < n; ++i) screen_listeners_[i](on);
}

std::optional<LogicalSize> Window::inner_size() const {
  if (window_ == nullptr) return std::nullopt;
  LogicalSize size;
  gtk_window_get_size(window_, &size.width, &size.height);
  if (size.width <= 0 || size.height <= 0) return std::nullopt;
  return size;
}

std::optional<PhysicalPoint> Window::inner_position() const {
  if (window_ == nullptr) return std::nullopt;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  if (gdk == nullptr) return std::nullopt;
  int x = 0;
  int y = 0;
  gdk_window_get_origin(gdk, &x, &y);
  int scale = gdk_window_get_scale_factor(gdk);
  // GDK answers in logical pixels: an origin of (100, 50) at scale 2 becomes (200, 100).
  return PhysicalPoint{x * scale, y * scale};
}

std::optional<PhysicalPoint> Window::outer_position() const {
  if (window_ == nullptr) return std::nullopt;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  if (gdk == nullptr) return std::nullopt;
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gdk, &frame);
  int scale = gdk_window_get_scale_factor(gdk);
  return PhysicalPoint{frame.x * scale, frame.y * scale};
}

std::optional<FrameExtents> Window::frame_extents() const {
  if (window_ == nullptr) return std::nullopt;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  if (gdk == nullptr) return std::nullopt;
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gdk, &frame);
  int x = 0;
  int y = 0;
  gdk_window_get_origin(gdk, &x, &y);
  int width = gdk_window_get_width(gdk);
  int height = gdk_window_get_height(gdk);
  int s = gdk_window_get_scale_factor(gdk);
  // Each side is the gap between the outer frame and the inner window. With frame.x 100,
  // frame.width 810, x 105 and width 800, the left gap is 5 and the right is 100 + 810 - 105 - 800
  // = 5; at scale 2 both are 10 physical pixels.
  return FrameExtents{(x - frame.x) * s, (frame.x + frame.width - x - width) * s, (y - frame.y) * s,
                      (frame.y + frame.height - y - height) * s};
}

std::optional<int> Window::scale_factor() const {
  if (window_ == nullptr) return std::nullopt;
  return gtk_widget_get_scale_factor(GTK_WIDGET(window_));
}

std::optional<PhysicalRect> Window::work_area() const {
  if (window_ == nullptr) return std::nullopt;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  if (display == nullptr) return std::nullopt;
  GdkMonitor* monitor = nullptr;
  if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_))) {
    monitor = gdk_display_get_monitor_at_window(display, gdk);
  }
  // The desktop may name no primary monitor, so the first one is the last resort.
  if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return std::nullopt;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  if (area.width <= 0 || area.height <= 0) return std::nullopt;
  // The monitor's own scale, since the area is the monitor's and not the window's.
  int s = gdk_monitor_get_scale_factor(monitor);
  return PhysicalRect{area.x * s, area.y * s, area.width * s, area.height * s};
}

void Window::move(PhysicalPoint outer) {
  if (window_ == nullptr) return;
  // A double, so that the division keeps its fraction: 101 at scale 2 gives 50.5, which rounds to
  // 51, and -101 gives -51. GTK places whole logical pixels, so an odd physical position at scale
  // 2 cannot be met exactly.
  double scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  gtk_window_move(window_, round_half_away(outer.x / scale), round_half_away(outer.y / scale));
}

void Window::set_keep_above(bool above) {
  if (window_ != nullptr) gtk_window_set_keep_above(window_, above ? TRUE : FALSE);
}

// GTK's own visible flag, set by showing the widget; it stays true while the window is minimised
// or covered, unlike is_on_screen().
bool Window::is_visible() const {
  return window_ != nullptr && gtk_widget_get_visible(GTK_WIDGET(window_));
}

bool Window::is_active() const {
  return window_ != nullptr && gtk_window_is_active(window_);
}

bool Window::is_fullscreen() const {
  // Reads the last state event, so the answer changes only once the window system reports it, not
  // as soon as fullscreen() returns.
  return (window_state_ & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

bool Window::is_iconified() const {
  return (window_state_ & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

void Window::fullscreen() {
  if (window_ != nullptr) gtk_window_fullscreen(window_);
}

void Window::unfullscreen() {
  if (window_ != nullptr) gtk_window_unfullscreen(window_);
}

GtkAccelGroup* shortcut_group() {
  // Made on the first call and never released, so the same group lasts as long as the process.
  static GtkAccelGroup* group = gtk_accel_group_new();
  return group;
}

std::optional<Monitor> primary_monitor() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return std::nullopt;
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  int scale = gdk_monitor_get_scale_factor(monitor);
  // The origin stays in logical pixels while the size is scaled: a 1920 by 1080 geometry at scale
  // 2 gives 3840 by 2160. Unlike work_area(), this covers the whole monitor, panels included.
  return Monitor{area.x, area.y, scale, area.width * scale, area.height * scale};
}

}  // namespace qv::platform::shell
