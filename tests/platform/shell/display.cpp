#include "platform/shell/display.h"

#include <X11/extensions/XInput2.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace qv::platform::shell::testing {
namespace {

// See CMakeLists.txt: instantiates shared_ptr's release path in this object.
[[maybe_unused]] std::shared_ptr<int> uninstrumented_release = std::make_shared<int>(0);

GPid window_manager_pid = 0;

void stop_window_manager() {
  if (window_manager_pid > 0) {
    kill(window_manager_pid, SIGCONT);  // a paused one ends only once it runs
    kill(window_manager_pid, SIGTERM);
    waitpid(window_manager_pid, nullptr, 0);
    window_manager_pid = 0;
  }
}

// The window manager's check window, or empty when none runs: the root's
// check property outlives a window manager that exited; its window does not.
std::string check_window() {
  std::string root = run("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null");
  auto at = root.find("window id # ");
  if (at == std::string::npos) return {};
  std::string id = root.substr(at + 12);
  id.erase(id.find_last_not_of(" \n") + 1);
  if (run("xwininfo -id " + id + " 2>/dev/null").find("Map State") == std::string::npos) return {};
  return id;
}

bool window_manager_running() {
  return !check_window().empty();
}

// Starts openbox, with `replace` in place of the window manager running;
// why not, or empty once it has taken over.
std::optional<std::string> start_openbox(bool replace) {
  const std::string before = check_window();
  std::vector<gchar*> argv{const_cast<gchar*>("openbox"), const_cast<gchar*>("--sm-disable")};
  if (replace) argv.push_back(const_cast<gchar*>("--replace"));
  argv.push_back(nullptr);
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, argv.data(), nullptr,
                     GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                 G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                     nullptr, nullptr, &window_manager_pid, &error)) {
    std::string reason = std::string("openbox does not start: ") + error->message;
    g_error_free(error);
    return reason;
  }
  static const bool stopped_at_exit = std::atexit(stop_window_manager) == 0;
  (void)stopped_at_exit;
  for (int i = 0; i < 100; ++i) {
    const std::string now = check_window();
    if (!now.empty() && now != before) {
      pump_for(std::chrono::milliseconds(100));
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return "openbox did not take over the display";
}

}  // namespace

PausedWindowManager::PausedWindowManager() {
  if (window_manager_pid > 0) kill(window_manager_pid, SIGSTOP);
}

PausedWindowManager::~PausedWindowManager() {
  if (window_manager_pid > 0) kill(window_manager_pid, SIGCONT);
}

bool under_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

std::filesystem::path screenshot_path(const std::string& name) {
  const auto dir = std::filesystem::path(QV_BINARY_DIR) / "screenshots";
  std::filesystem::create_directories(dir);
  return dir / (name + ".png");
}

// Grabbed here rather than by ImageMagick's `import`, which took 1–3 s a
// picture on a loaded machine (a tenth of that here).
void screenshot(const std::string& name, unsigned long window) {
  GdkDisplay* display = gdk_display_get_default();
  GdkWindow* source = window == 0 ? gdk_get_default_root_window()
                                  : gdk_x11_window_foreign_new_for_display(display, window);
  if (source == nullptr) {
    ADD_FAILURE() << "no window " << window << " to picture for " << name;
    return;
  }
  GdkPixbuf* picture = gdk_pixbuf_get_from_window(source, 0, 0, gdk_window_get_width(source),
                                                  gdk_window_get_height(source));
  GError* error = nullptr;
  if (picture == nullptr) {
    ADD_FAILURE() << "the display gave no picture for " << name;
  } else if (!gdk_pixbuf_save(picture, screenshot_path(name).c_str(), "png", &error, "compression",
                              "1", nullptr)) {
    ADD_FAILURE() << "cannot save " << name << ": " << error->message;
    g_error_free(error);
  }
  if (picture != nullptr) g_object_unref(picture);
  if (window != 0) g_object_unref(source);
}

std::optional<std::string> display_unavailable() {
  static std::optional<std::string> reason = []() -> std::optional<std::string> {
    if (std::getenv("DISPLAY") == nullptr)
      return "no X display (DISPLAY is not set; run under xvfb-run)";
    if (!gtk_init_check(nullptr, nullptr)) return "GTK cannot open the display";
    return std::nullopt;
  }();
  return reason;
}

std::optional<std::string> window_manager_unavailable() {
  if (window_manager_running()) return std::nullopt;
  return start_openbox(false);
}

std::optional<std::string> own_window_manager_unavailable() {
  if (window_manager_pid > 0 && waitpid(window_manager_pid, nullptr, WNOHANG) == 0) {
    return std::nullopt;
  }
  window_manager_pid = 0;
  return start_openbox(true);
}

runtime::asio::io_context& ui_context() {
  static runtime::asio::io_context context;
  return context;
}

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  using clock = std::chrono::steady_clock;
  const auto end = clock::now() + timeout;
  guint tick = g_timeout_add(
      5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool ok = false;
  auto next_check = clock::time_point{};
  while (true) {
    const auto now = clock::now();
    if (now >= next_check) {
      if (done()) {
        ok = true;
        break;
      }
      // A check that starts a process (xdotool, xprop) or waits for a page's
      // answer is spaced by three times what it took: checked back to back,
      // such checks took most of a core from the web process the test waits
      // for. A cheap check still runs on every turn of the loop.
      const auto checked = clock::now();
      next_check = checked + 3 * (checked - now);
    }
    if (clock::now() > end) {
      ok = done();
      break;
    }
    g_main_context_iteration(nullptr, TRUE);
    ui_context().restart();
    ui_context().poll();
  }
  g_source_remove(tick);
  return ok;
}

void pump_for(std::chrono::milliseconds duration) {
  auto end = std::chrono::steady_clock::now() + duration;
  pump_until([&] { return std::chrono::steady_clock::now() >= end; }, duration * 2);
}

bool painted(std::chrono::milliseconds timeout) {
  struct Drawn {
    GdkFrameClock* clock;
    gulong handler = 0;
    bool done = false;
  };
  std::vector<std::unique_ptr<Drawn>> windows;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* w = toplevels; w != nullptr; w = w->next) {
    auto* widget = static_cast<GtkWidget*>(w->data);
    GdkFrameClock* clock =
        gtk_widget_get_mapped(widget) ? gtk_widget_get_frame_clock(widget) : nullptr;
    if (clock == nullptr) continue;
    auto drawn = std::make_unique<Drawn>(Drawn{.clock = clock});
    drawn->handler = g_signal_connect_swapped(
        clock, "after-paint", G_CALLBACK(+[](Drawn* d) { d->done = true; }), drawn.get());
    windows.push_back(std::move(drawn));
    gtk_widget_queue_draw(widget);
  }
  g_list_free(toplevels);
  const bool ok = pump_until(
      [&] {
        for (const auto& d : windows)
          if (!d->done) return false;
        return true;
      },
      timeout);
  for (const auto& d : windows) g_signal_handler_disconnect(d->clock, d->handler);
  gdk_display_sync(gdk_display_get_default());
  return ok;
}

std::string run(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return {};
  std::string out;
  std::array<char, 512> buffer;
  while (auto n = std::fread(buffer.data(), 1, buffer.size(), pipe.get()))
    out.append(buffer.data(), n);
  return out;
}

ui::core::OpBatch button_page() {
  using namespace ui::core;
  return {{op::Create{1, "div", Namespace::html},
           op::SetAttr{1, "style", "padding: 40px; background: #203040; height: 300px"},
           op::Create{2, "button", Namespace::html},
           op::SetAttr{2, "style", "font-size: 24px; width: 160px; height: 60px"},
           op::CreateText{3, "GO"}, op::Insert{3, 2, kAppend}, op::Insert{2, 1, kAppend},
           op::Insert{1, kRootNode, kAppend}, op::Listen{2, "click", kClick, {}, ""}}};
}

unsigned long xid(GtkWidget* window) {
  return gdk_x11_window_get_xid(gtk_widget_get_window(window));
}

GtkWidget* file_chooser_dialog() {
  GList* toplevels = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* w = toplevels; w != nullptr; w = w->next) {
    auto* widget = static_cast<GtkWidget*>(w->data);
    if (GTK_IS_FILE_CHOOSER_DIALOG(widget) && gtk_widget_get_visible(widget)) found = widget;
  }
  g_list_free(toplevels);
  return found;
}

namespace {
constexpr int kSourceSize = 60;
}

UriDragSource::UriDragSource(std::vector<std::string> uris, int x, int y)
    : uris_(std::move(uris)), x_(x), y_(y) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), "Files");
  gtk_window_set_default_size(GTK_WINDOW(window_), kSourceSize, kSourceSize);
  gtk_window_move(GTK_WINDOW(window_), x, y);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window_), box);
  GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
  g_signal_connect(box, "drag-data-get",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint,
                                  gpointer self) {
                     auto& uris = static_cast<UriDragSource*>(self)->uris_;
                     std::vector<gchar*> list;
                     for (auto& u : uris) list.push_back(u.data());
                     list.push_back(nullptr);
                     gtk_selection_data_set_uris(data, list.data());
                   }),
                   this);
  gtk_widget_add_events(box, GDK_POINTER_MOTION_MASK);
  gtk_widget_show_all(window_);
  pump_until([&] {
    GdkWindow* w = gtk_widget_get_window(window_);
    return w != nullptr && gdk_window_is_viewable(w);
  });
  painted();
}

UriDragSource::~UriDragSource() {
  gtk_widget_destroy(window_);
}

namespace {

// What this process has taken of a drag so far: where the pointer was in
// the last motion from the X server (GDK handles each motion right after
// its filters have seen it), and the last position a drop target of this
// process was told of.
struct DragSeen {
  int x = -1, y = -1;
  int target_x = -1, target_y = -1;
};
DragSeen* drag_seen = nullptr;

GdkFilterReturn see_pointer(GdkXEvent* native, GdkEvent*, gpointer) {
  auto* event = static_cast<XEvent*>(native);
  if (event->type == MotionNotify) {
    drag_seen->x = event->xmotion.x_root;
    drag_seen->y = event->xmotion.y_root;
  } else if (event->type == GenericEvent && event->xcookie.evtype == XI_Motion &&
             event->xcookie.data != nullptr) {
    const auto* motion = static_cast<const XIDeviceEvent*>(event->xcookie.data);
    drag_seen->x = static_cast<int>(motion->root_x);
    drag_seen->y = static_cast<int>(motion->root_y);
  }
  return GDK_FILTER_CONTINUE;
}

void see_target(GdkEvent* event, gpointer) {
  if (event->type == GDK_DRAG_MOTION) {
    drag_seen->target_x = event->dnd.x_root;
    drag_seen->target_y = event->dnd.y_root;
  }
  gtk_main_do_event(event);
}

}  // namespace

void UriDragSource::drag_to(int x, int y, const std::function<bool()>& taken) {
  gint left = x_, top = y_;
  gdk_window_get_origin(gtk_widget_get_window(window_), &left, &top);
  const int from_x = left + kSourceSize / 2, from_y = top + kSourceSize / 2;
  GtkWidget* box = gtk_bin_get_child(GTK_BIN(window_));
  bool pressed = false, ended = false;
  const gulong on_press =
      g_signal_connect_swapped(box, "button-press-event", G_CALLBACK(+[](bool* p) {
                                 *p = true;
                                 return FALSE;
                               }),
                               &pressed);
  const gulong on_end =
      g_signal_connect_swapped(box, "drag-end", G_CALLBACK(+[](bool* e) { *e = true; }), &ended);
  DragSeen seen;
  drag_seen = &seen;
  gdk_window_add_filter(nullptr, see_pointer, nullptr);
  gdk_event_handler_set(see_target, nullptr, nullptr);
  // Each motion is sent once GTK has taken the last: the one past its
  // threshold begins the drag, which then holds the pointer, and motions
  // sent before that hold would reach the source's window instead.
  GdkDevice* pointer =
      gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
  GdkScreen* screen = gdk_screen_get_default();
  auto move = [&](int px, int py) {
    if (px == seen.x && py == seen.y) return;
    gdk_device_warp(pointer, screen, px, py);
    EXPECT_TRUE(pump_until([&] { return seen.x == px && seen.y == py; }))
        << "the pointer's motion to " << px << "," << py << " never arrived";
  };
  // Through a point beside it, unwaited: a pointer already at either point
  // makes no motion there.
  gdk_device_warp(pointer, screen, from_x - 1, from_y);
  move(from_x, from_y);
  run("xdotool mousedown 1");
  EXPECT_TRUE(pump_until([&] { return pressed; })) << "the press on the source never arrived";
  constexpr int kSteps = 12;
  for (int i = 1; i <= kSteps; ++i) {
    move(from_x + (x - from_x) * i / kSteps, from_y + (y - from_y) * i / kSteps);
  }
  // The source tells the target of a position only once the target has
  // answered the last one (WebKit asks its web process first), and drops
  // motions in between; WebKit answers the first ones only once it has the
  // drag's data. So the pointer moves by a pixel and back until the target
  // has taken the drag there, each time once the last position has arrived
  // or a frame's time has passed without it.
  using namespace std::chrono_literals;
  // Deadlines a loaded machine's web process meets: three test runs at once
  // on two cores took it past 10 s.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  for (int n = 0; !taken() && std::chrono::steady_clock::now() < deadline; ++n) {
    const int px = x + (n % 2 == 0 ? 1 : 0);
    move(px, y);
    pump_until([&] { return seen.target_x == px && seen.target_y == y; }, 16ms);
  }
  // Back from the pixel beside it, the target answers again: through its
  // web process, which on a loaded machine took over a second.
  if (seen.x != x) move(x, y);
  EXPECT_TRUE(pump_until(taken, 30s)) << "the target never took the drag at " << x << "," << y;
  run("xdotool mouseup 1");
  EXPECT_TRUE(pump_until([&] { return ended; })) << "the drag never ended";
  gdk_window_remove_filter(nullptr, see_pointer, nullptr);
  gdk_event_handler_set(
      +[](GdkEvent* event, gpointer) { gtk_main_do_event(event); }, nullptr, nullptr);
  drag_seen = nullptr;
  g_signal_handler_disconnect(box, on_press);
  g_signal_handler_disconnect(box, on_end);
}

}  // namespace qv::platform::shell::testing

// What the GUI libraries keep until exit (font caches, JavaScriptCore's
// heap, GTK's type data) is not ours to free.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libjavascriptcoregtk-4.1.so\n"
         "leak:libwebkit2gtk-4.1.so\n"
         "leak:libgtk-3.so\n"
         "leak:libgdk-3.so\n"
         "leak:libpango\n"
         "leak:libcairo.so\n"
         "leak:libatk\n"
         "leak:libdbus-1.so\n"
         // GTK's file chooser; the fast unwinder stops inside GLib, which
         // has no frame pointers, so only this frame is left to match.
         "leak:g_realloc\n"
         "leak:g_malloc\n"
         // Initialisers of modules GIO loads for the dialogs.
         "leak:_dl_init\n";
}
