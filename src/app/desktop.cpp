/*
 * Runs the desktop program from start to exit. run_desktop registers a single-instance
 * application; a second launch hands its file to the running one and returns, while the first
 * builds its objects in the shared Program and enters the GTK main loop. The main window's tree is
 * mounted when its page reports ready, and the tree's mounted hook then sets the ui_ready flag.
 * Until that flag is set, files opened from outside are queued; afterwards they go straight to the
 * main window. Once the main loop has started, the process ends through exit_now, without
 * destructors.
 */
#include "app/desktop.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/build_info.h"
#include "app/launch_files.h"
#include "app/logs_folder.h"
#include "app/terminate_handler.h"
#include "app/update/install_paths.h"
#include "app/update/release_key.h"
#include "app/update/update_flow.h"
#include "app/update/update_install.h"
#include "output/bridge_listener.h"
#include "platform/heap.h"
#include "platform/log.h"
#include "platform/shell/file_dialogs.h"
#include "platform/shell/notifications.h"
#include "platform/shell/page_window.h"
#include "project/settings_file.h"
#include "remote/server.h"
#include "runtime/blocking_pool.h"
#include "runtime/glib_context.h"
#include "runtime/task.h"
#include "show/session.h"
#include "state/confirmation_flows.h"
#include "state/global_store.h"
#include "state/heap_trim.h"
#include "ui/core/context.h"
#include "ui/core/renderer.h"
#include "ui/widgets/window_on_screen.h"
#include "ui/windows/main/app_menu.h"
#include "ui/windows/main/main_window.h"
#include "ui/windows/shell_windows.h"

namespace qv::app {
namespace {

// Everything the running program holds, for the life of the process.
struct Program {
  // Set from the command line before the window is built and read when the window asks for its
  // startup file.
  std::optional<std::filesystem::path> argument;
  GApplication* application = nullptr;
  std::unique_ptr<runtime::GlibContext> ui;
  std::unique_ptr<ui::core::Renderer> renderer;
  std::unique_ptr<runtime::BlockingPool> pool;
  std::unique_ptr<runtime::BlockingPool> update_pool;  // the update's network and file work
  std::shared_ptr<const update::UpdateLinks> updates;
  std::shared_ptr<state::GlobalStore> store;
  std::unique_ptr<state::HeapTrimAfterLoad> heap_trim;
  std::shared_ptr<show::ShowSession> session;
  std::shared_ptr<platform::shell::PageWindow> window;
  std::unique_ptr<platform::shell::GtkFileDialogs> native_dialogs;
  std::unique_ptr<platform::shell::FileDialogTasks> dialogs;
  std::unique_ptr<ui::windows::ShellWindowBackend> window_backend;
  std::shared_ptr<ui::windows::WindowHost> windows;
  // Held by value; the window links keep its address, so it has to stay in place as long as they
  // do.
  platform::shell::DbusNotifications desktop_notices;
  std::shared_ptr<ui::windows::MainWindowLinks> links;
  std::unique_ptr<ui::windows::AppMenu> menu;
  std::unique_ptr<ui::core::Scope> scope;  // what the main window's tree finds above it
  // Empty until the first mount. The ready handler tests it to tell a first load from a reloaded
  // page.
  std::unique_ptr<ui::core::Root> root;
};

// The GApplication callbacks are connected without user data and reach the program's state through
// here.
Program& program() {
  static Program* p = new Program();  // never destroyed: the process exits from inside
  return *p;
}

// A missing folder or a failed start of the log silences logging instead of stopping the program.
// Runs at start, and is also handed to the update installer as its way to start the log again.
void install_log() {
  auto folder = log_dir();
  if (!folder || !log::install_app_log({.folder = *folder})) log::silence();
}

// Files handed over by a second launch or the desktop.
void on_open(GApplication*, GFile** files, int count, const char*, gpointer) {
  Program& p = program();
  for (int i = 0; i < count; ++i) {
    char* uri = g_file_get_uri(files[i]);
    auto path = path_from_file_uri(uri != nullptr ? uri : "");
    g_free(uri);
    // A file without a usable path is skipped; the others in the same request are still opened.
    if (!path) continue;
    log::info("open requested", {{"path", path->string()}});
    // The acquire pairs with the release store in the mounted hook, so a reader that sees true
    // also sees what was written before it. Before that the main window cannot take the file, so
    // it waits in the queue.
    if (!ui_ready().load(std::memory_order_acquire)) {
      queue_opened_file(*path);
    } else if (p.links && p.links->open_file) {
      p.links->open_file(*path);
    }
  }
  // Raised once after all files, and only when the interface is mounted.
  if (p.window && ui_ready().load(std::memory_order_acquire)) p.window->window().present();
}

void on_activate(GApplication*, gpointer) {
  Program& p = program();
  if (p.window && ui_ready().load(std::memory_order_acquire)) p.window->window().present();
}

[[noreturn]] void exit_now() {
  log::info("exiting");
  log::flush_and_stop(std::chrono::seconds(1));
  // _Exit need not write out stdio buffers, so stdout is flushed by hand. The log is flushed just
  // above for the same reason.
  std::fflush(stdout);
  // Playback threads still run: the process ends without running destructors.
  std::_Exit(0);
}

// Hands the file (or a plain activation) to the primary instance.
int forward_to_primary(GApplication* application,
                       const std::optional<std::filesystem::path>& file) {
  if (file) {
    // The running instance has its own working directory, so the path is made absolute:
    // show.qvproject started from /shows is handed over as /shows/show.qvproject.
    GFile* f = g_file_new_for_path(std::filesystem::absolute(*file).c_str());
    g_application_open(application, &f, 1, "");
    g_object_unref(f);
  } else {
    g_application_activate(application);
  }
  // The request travels over D-Bus asynchronously and this process is about to end. Without the
  // flush it could exit before the message has left.
  if (GDBusConnection* bus = g_application_get_dbus_connection(application)) {
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  }
  log::info("handed over to the running instance",
            {{"path", file ? file->string() : std::string()}});
  log::flush_and_stop(std::chrono::seconds(1));
  return 0;
}

// The menu bar on the main window; its items act once the window has
// mounted. Its shortcuts reach every window, so the Edit items act on the
// page of the window that has the focus, the main window's otherwise.
void install_menu(Program& p) {
  p.menu = std::make_unique<ui::windows::AppMenu>(
      version(),
      [&p](std::string_view id) {
        // menu_item is looked up at each click because it starts empty when the links are built; a
        // click before it is filled in does nothing.
        if (p.links && p.links->menu_item) p.links->menu_item(id);
      },
      [&p](platform::shell::EditCommand command) {
        platform::shell::WebPage* page =
            p.window_backend ? p.window_backend->active_page() : nullptr;
        if (page == nullptr && p.window) page = &p.window->page();
        if (page != nullptr) page->execute_editing_command(editing_command_name(command));
      });
  // Writes into p.links, so the links have to exist before the menu is installed.
  p.links->recent_projects_changed = [&p](const std::vector<std::filesystem::path>& paths) {
    p.menu->update_recent_menu(paths);
  };
  p.window->window().set_menu_bar(p.menu->widget());
}

// Builds the objects in dependency order: the executor first, then the store, session, window,
// dialogs and update links, and last the window links that tie them together. Many of these
// receive raw pointers or references to earlier ones, which stay valid because Program is never
// destroyed. Moving a step up can hand out a null pointer.
void open_main_window(Program& p) {
  p.ui = std::make_unique<runtime::GlibContext>();
  p.renderer = std::make_unique<ui::core::Renderer>(p.ui->get_executor());
  p.pool = std::make_unique<runtime::BlockingPool>(1, "ui-jobs");
  p.store =
      state::GlobalStore::create(std::make_shared<remote::HttpRemoteServer>(),
                                 state::SettingsPlace::file(project::SettingsFile::in_user_data()));
  p.heap_trim = std::make_unique<state::HeapTrimAfterLoad>(*p.store, p.ui->get_executor(),
                                                           platform::trim_heap);
  p.session = std::make_shared<show::ShowSession>(
      p.store, p.ui->get_executor(),
      show::SessionOptions{.tick_start = show::TickStart::after_first_output_pass,
                           .bridge_listener = output::BridgeListenerOptions{}});
  p.window = std::make_shared<platform::shell::PageWindow>(platform::shell::WindowOptions{
      .title = "Quorvelle", .inner_size = {1240, 800}, .min_size = {1124, 640}, .position = {}});
  p.native_dialogs = std::make_unique<platform::shell::GtkFileDialogs>(p.window->window().native());
  p.dialogs = std::make_unique<platform::shell::FileDialogTasks>(*p.native_dialogs);
  p.window_backend = std::make_unique<ui::windows::ShellWindowBackend>(*p.renderer);
  // A pool of its own, so that a long download does not occupy the one that serves the windows.
  p.update_pool = std::make_unique<runtime::BlockingPool>(1, "update");
  p.updates = std::make_shared<const update::UpdateLinks>(update::UpdateLinks{
      .ui = p.ui->get_executor(),
      .pool = p.update_pool.get(),
      .version_text = kVersionText,
      .release_time = static_cast<std::uint64_t>(kReleaseTime),
      .check_limits = {},
      .service_url = update::server_url,
      .save_first =
          [&p](std::shared_ptr<state::AlertStore> alerts,
               std::function<runtime::Task<void>()> go_on) {
            // p.links is created further down, so it is looked up when the update asks, not
            // captured here. Without links the update does not go on.
            if (!p.links) return;
            state::confirm_save_before(ui::windows::project_links(*p.links), *alerts, "Update",
                                       std::move(go_on));
          },
      .packaged_install =
          [] {
            auto program = update::running_program();
            // Both must hold: the running program's path could be found, and it belongs to a
            // packaged install.
            return program && update::is_packaged_install(*program, update::writable_folder);
          },
      .install =
          [&p](update::UpdateInfo info) {
            return update::download_and_install(
                *p.update_pool, std::move(info),
                update::InstallOptions{.download = {.public_key = update::kReleasePublicKey},
                                       .restart_log = [] { install_log(); }});
          },
  });
  // go_links shares ownership of the session and asks it anew at each call; the other members are
  // plain pointers to objects that Program owns.
  auto services = std::make_shared<const ui::windows::WindowServices>(ui::windows::WindowServices{
      .go_links = [session = p.session] { return session->go_links(); },
      .playback = &p.session->playback_control(),
      .dialogs = p.dialogs.get(),
      .pool = p.pool.get(),
      .scheduler = &p.session->scheduler(),
  });
  p.windows =
      std::make_shared<ui::windows::WindowHost>(p.store, p.ui->get_executor(), *p.window_backend,
                                                ui::windows::program_window_contents(services));
  p.windows->registries = p.session->registries();
  // Hooks set to {} start empty. recent_projects_changed is filled by install_menu below, and
  // open_file and menu_item are tested before they are called. The mounted hook is what ends the
  // queueing in on_open.
  p.links = std::make_shared<ui::windows::MainWindowLinks>(ui::windows::MainWindowLinks{
      .store = p.store,
      .session = p.session,
      .window = p.window,
      .ui = p.ui->get_executor(),
      .dialogs = p.dialogs.get(),
      .pool = p.pool.get(),
      .desktop_notices = &p.desktop_notices,
      .take_startup_file = [&p] { return take_startup_file(p.argument); },
      .mounted = [] { ui_ready().store(true, std::memory_order_release); },
      .windows = p.windows,
      .open_file = {},
      .main_desktop = {},
      .exit = [] { exit_now(); },
      .file_dialog = p.dialogs.get(),
      .open_logs_folder = [] { open_logs_folder(); },
      .menu_item = {},
      .recent_projects_changed = {},
      .check_for_updates =
          [&p](std::shared_ptr<state::AlertStore> alerts, bool manual) {
            // The check runs as a task on the UI executor. The lambda captures the update links
            // and alerts by shared pointer, so they outlive this call while the task is running.
            runtime::spawn(p.ui->get_executor(),
                           [updates = p.updates, alerts, manual](std::stop_token) {
                             return update::check_for_updates(
                                 updates, alerts,
                                 manual ? update::CheckKind::manual : update::CheckKind::automatic);
                           });
          },
  });
  // Needs both p.links and p.window, so it comes after them.
  install_menu(p);
  // The window asks before it closes; should it go some other way, the
  // program goes with it.
  p.window->on_closed([] { exit_now(); });
  p.window->link()->on_ready([&p] {
    if (p.root) {
      // A reloaded page after a crash: the tree's state lives on in the
      // store, so a fresh mount would start the show a second time.
      log::error("main window page reloaded; restart the program to see it again");
      return;
    }
    auto screen = std::make_shared<ui::widgets::WindowOnScreen>();
    // The current state is read once here, since the callback on the next line reports only later
    // changes.
    screen->shown.set(p.window->window().is_on_screen());
    p.window->window().on_screen_changed([screen](bool on) { screen->shown.set(on); });
    p.scope = std::make_unique<ui::core::Scope>();
    p.scope->provide(screen);
    // The tree gets a raw pointer to the scope, so the scope is kept in p and filled before the
    // mount. Storing the root is what makes a later ready event count as a reload.
    p.root = p.renderer->mount(p.window->link(),
                               ui::windows::main_window(ui::windows::MainWindowProps{p.links}),
                               p.scope.get());
  });
  // Loading comes last, so that the ready and closed handlers are in place before the page can
  // report anything.
  p.window->load();
}

}  // namespace

// Returns 0 after handing over to a running instance and 1 when there is no display. Otherwise it
// ends in exit_now and does not return.
int run_desktop(const Launch& launch) {
  // The log comes first so that everything after it, including a failure during start, can be
  // recorded.
  install_log();
  install_terminate_handler();
  log::info("starting", {{"version", std::string(version())}});

  Program& p = program();
  p.argument = launch.project;

  // The argument stays out of GApplication: take_startup_file decides.
  p.application = g_application_new(kApplicationId, G_APPLICATION_HANDLES_OPEN);
  // Connected before registering, so that a request from a second launch finds its handlers.
  g_signal_connect(p.application, "open", G_CALLBACK(on_open), nullptr);
  g_signal_connect(p.application, "activate", G_CALLBACK(on_activate), nullptr);
  GError* error = nullptr;
  // A failed registration is only a warning: the program carries on as a lone instance, since a
  // show matters more than the check.
  if (!g_application_register(p.application, nullptr, &error)) {
    log::warn("running without a single-instance check",
              {{"error", error != nullptr ? error->message : "unknown"}});
    if (error != nullptr) g_error_free(error);
  } else if (g_application_get_is_remote(p.application)) {
    return forward_to_primary(p.application, launch.project);
  } else if (g_application_get_dbus_connection(p.application) == nullptr) {
    // Without a session bus GLib registers a lone primary and says nothing.
    log::warn("running without a single-instance check", {{"error", "no session bus"}});
  }
  g_application_hold(p.application);

  // Checked after the hand-over branch, so a second launch can pass on its file even when it
  // cannot open a display itself.
  if (!gtk_init_check(nullptr, nullptr)) {
    log::error("cannot open the display");
    std::fprintf(stderr, "quorvelle: cannot open the display\n");
    log::flush_and_stop(std::chrono::seconds(1));
    return 1;
  }
  open_main_window(p);
  // The plain GTK loop runs instead of g_application_run, so this launch gets no activate signal
  // of its own; that is why the window is opened directly above.
  gtk_main();
  exit_now();
}

}  // namespace qv::app
