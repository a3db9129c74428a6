// A window whose content is a page driven by the component tree: the native
// window, its WebKit page and the page's link (the PageHost the tree renders
// into, and the store's PageScripts handle).
//
//   auto w = std::make_unique<PageWindow>(WindowOptions{...});
//   w->link()->on_ready([&] { mount(*w->link()); w->window().show(); });
//   w->on_closed([&] { unmount(); });   // the tree and its tasks go with the window
//   w->load();
//
// When the native window closes, the link closes first (every channel reader
// ends, every await fails), then on_closed runs. UI thread only.
#pragma once

#include <functional>
#include <memory>

#include "platform/shell/page_link.h"
#include "platform/shell/web_page.h"
#include "platform/shell/window.h"

namespace qv::platform::shell {

class PageWindow {
 public:
  explicit PageWindow(WindowOptions options);
  ~PageWindow();

  void load();
  void on_closed(std::function<void()> callback);

  Window& window() { return window_; }
  WebPage& page() { return *page_; }
  const std::shared_ptr<PageLink>& link() const { return link_; }

 private:
  Window window_;
  std::shared_ptr<PageLink> link_;
  std::unique_ptr<WebPage> page_;
  std::function<void()> on_closed_;
};

}  // namespace qv::platform::shell
