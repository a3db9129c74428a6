/*
 * Opens secondary windows, each hosting a page with its own component tree, and keeps a record of
 * them until they close. create builds the page window, its desktop handle, the contexts and the
 * tree, then hooks up the callbacks and loads the page. When the native window closes, a task
 * posted to the UI executor makes forget drop the record. PageDesktop is the handle given to
 * callers; it refers to the window weakly, so its methods do nothing or return a default once the
 * window is gone.
 */
#include "ui/windows/shell_windows.h"

#include <algorithm>
#include <utility>

#include "platform/log.h"
#include "ui/core/context.h"
#include "ui/widgets/window_on_screen.h"
#include "ui/windows/window_root.h"

namespace qv::ui::windows {

bool PageDesktop::is_open() const {
  auto w = window_.lock();
  return w && !w->window().is_closed();
}

platform::shell::WindowGeometry PageDesktop::geometry() const {
  auto w = window_.lock();
  // A window that is gone gives a default geometry, not an error; is_open tells the two cases
  // apart.
  return w ? platform::shell::read_geometry(w->window()) : platform::shell::WindowGeometry{};
}

bool PageDesktop::is_fullscreen() const {
  auto w = window_.lock();
  return w && w->window().is_fullscreen();
}

void PageDesktop::leave_fullscreen() {
  if (auto w = window_.lock()) w->window().unfullscreen();
}

bool PageDesktop::is_visible() const {
  auto w = window_.lock();
  return w && w->window().is_visible();
}

bool PageDesktop::is_minimised() const {
  auto w = window_.lock();
  return w && w->window().is_iconified();
}

void PageDesktop::focus() {
  if (auto w = window_.lock()) w->window().focus();
}

void PageDesktop::close() {
  auto w = window_.lock();
  if (!w) return;
  // Removing the close check first means it is not asked, so this close cannot be refused by it.
  w->window().set_close_request(nullptr);
  w->window().request_close();
}

void PageDesktop::set_close_check(std::function<bool()> check) {
  if (auto w = window_.lock()) w->window().set_close_request(std::move(check));
}

void PageDesktop::set_keep_above(bool above) {
  if (auto w = window_.lock()) w->window().set_keep_above(above);
}

void PageDesktop::set_title(const std::string& title) {
  if (auto w = window_.lock()) w->window().set_title(title);
}

// One open window: its page window, its desktop handle, the context above
// its tree and the tree.
struct ShellWindowBackend::Open {
  // Members are destroyed in reverse order. The tree goes first, because it was mounted with a raw
  // pointer to the scope and on the link of the window.
  std::shared_ptr<platform::shell::PageWindow> window;
  std::shared_ptr<PageDesktop> desktop;
  std::unique_ptr<core::Scope> scope;
  std::unique_ptr<core::Root> root;
};

ShellWindowBackend::~ShellWindowBackend() {
  for (auto& open : open_) {
    open->root.reset();
    // The callback captures `this`, so it is removed before the backend is gone.
    open->window->on_closed(nullptr);
  }
}

std::shared_ptr<DesktopWindow> ShellWindowBackend::create(WindowHost& host, NewWindow request) {
  const WindowRule& rule = window_rule(request.kind);
  auto open = std::make_shared<Open>();
  open->window = std::make_shared<platform::shell::PageWindow>(std::move(request.options));
  open->desktop = std::make_shared<PageDesktop>(open->window);
  auto context = std::make_shared<WindowContext>(WindowContext{
      .host = host.shared_from_this(),
      .self = open->desktop,
  });
  open->scope = std::make_unique<core::Scope>();
  open->scope->provide(context);
  auto screen = std::make_shared<widgets::WindowOnScreen>();
  open->scope->provide(screen);
  open->window->window().on_screen_changed([screen](bool on) { screen->shown.set(on); });
  auto links = std::make_shared<const WindowRootLinks>(WindowRootLinks{
      .host = context->host,
      .context = context,
      .kind = request.kind,
      .props = std::move(request.props),
      .window = &open->window->window(),
      .centre_on = request.centre_on,
  });
  // Mounted after both contexts are provided, so that the first render can find them.
  open->root =
      renderer_.mount(open->window->link(), window_root(WindowRootProps{links}), open->scope.get());
  std::weak_ptr<Open> weak = open;
  // The first ready signal finds the flag false and sets it; a second one finds it true and closes
  // the window. The weak pointer avoids a cycle, as the record owns the window that holds this
  // callback.
  open->window->link()->on_ready([weak, reloaded = std::make_shared<bool>(false)] {
    if (std::exchange(*reloaded, true)) {
      // The tree's state lives in the store; the window is closed rather
      // than shown empty.
      log::error("secondary window page reloaded; closing it");
      if (auto o = weak.lock()) o->desktop->close();
    }
  });
  // The native window is gone; its tree and record go once the close signal
  // has returned.
  open->window->on_closed([this, weak, ui = host.ui] {
    runtime::asio::post(ui, [this, weak] {
      // Locks the record before touching `this`: if the backend was destroyed while the task was
      // queued, its records are gone and nothing runs.
      if (auto o = weak.lock()) forget(o.get());
    });
  });
  // Loading starts after the callbacks are in place, so neither signal can be missed.
  open->window->load();
  if (rule.reveal == Reveal::at_once) open->window->window().show();
  open_.push_back(open);
  return open->desktop;
}

platform::shell::WebPage* ShellWindowBackend::active_page() {
  // The page belongs to its window, so the pointer must not be kept past the window's closing.
  for (const auto& open : open_) {
    if (open->window->window().is_active()) return &open->window->page();
  }
  return nullptr;
}

void ShellWindowBackend::forget(const Open* open) {
  auto it = std::find_if(open_.begin(), open_.end(),
                         [open](const std::shared_ptr<Open>& o) { return o.get() == open; });
  if (it == open_.end()) return;
  // Taken out of the list before the tree is torn down, so code run by the teardown no longer
  // finds this window in open_, while `gone` keeps the record alive to the end.
  auto gone = std::move(*it);
  open_.erase(it);
  gone->root.reset();
}

}  // namespace qv::ui::windows
