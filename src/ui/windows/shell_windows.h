// Secondary windows as native page windows: the backend the program's
// WindowHost creates them with, and the DesktopWindow over any page window
// (the main window's too).
//
//   ShellWindowBackend backend{renderer};
//   auto contents = program_window_contents(services);
//   auto host = std::make_shared<WindowHost>(store, ui, backend, contents);
//   host->main_desktop = main_desktop;  // a PageDesktop over the main window
//
// A created window has no menu bar (the application's shortcuts reach every
// window through the shared accelerator group) and its tree is the window
// root around the kind's content. The backend keeps each window until it
// closes; its tree is unmounted then. UI thread only.
#pragma once

#include <memory>
#include <vector>

#include "platform/shell/page_window.h"
#include "ui/core/renderer.h"
#include "ui/windows/window_host.h"

namespace qv::ui::windows {

class PageDesktop final : public DesktopWindow {
 public:
  explicit PageDesktop(std::weak_ptr<platform::shell::PageWindow> window)
      : window_(std::move(window)) {}

  bool is_open() const override;
  platform::shell::WindowGeometry geometry() const override;
  bool is_fullscreen() const override;
  void leave_fullscreen() override;
  bool is_visible() const override;
  bool is_minimised() const override;
  void focus() override;
  void close() override;
  void set_close_check(std::function<bool()> check) override;
  void set_keep_above(bool above) override;
  void set_title(const std::string& title) override;

 private:
  std::weak_ptr<platform::shell::PageWindow> window_;
};

class ShellWindowBackend final : public WindowBackend {
 public:
  explicit ShellWindowBackend(core::Renderer& renderer) : renderer_(renderer) {}
  ~ShellWindowBackend() override;

  std::shared_ptr<DesktopWindow> create(WindowHost& host, NewWindow window) override;

  // The page of the open window that has the keyboard focus, if one has:
  // where the Edit menu's commands act.
  platform::shell::WebPage* active_page();

 private:
  struct Open;
  void forget(const Open* open);

  core::Renderer& renderer_;
  std::vector<std::shared_ptr<Open>> open_;
};

}  // namespace qv::ui::windows
