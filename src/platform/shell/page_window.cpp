/*
 * Joins a native window, a web page and a link into one object. The link's transport evaluates
 * scripts in the page, and the page's messages and losses go back to the link.
 */
#include "platform/shell/page_window.h"

#include <utility>

namespace qv::platform::shell {

PageWindow::PageWindow(WindowOptions options) : window_(std::move(options)) {
  // These lambdas use page_, which is still null here; the link calls them only after a message
  // from the page.
  link_ = std::make_shared<PageLink>(PageTransport{
      .run_script =
          [this](std::uint64_t id, const std::string& script) {
            std::weak_ptr<PageLink> weak = link_;
            page_->evaluate(script, [weak, id](EvalResult result) {
              // Only failures are reported here; values arrive as page messages.
              if (result) return;
              if (auto link = weak.lock()) link->failed(id, result.error());
            });
          },
      .apply = [this](const std::string& batch) { page_->evaluate("__qv.apply(" + batch + ");"); },
      .take_dropped_paths = [this] { return page_->take_dropped_paths(); },
  });
  page_ = std::make_unique<WebPage>(WebPage::Callbacks{
      .on_message = [this](std::string_view message) { link_->receive(message); },
      .on_page_lost = [this] { link_->page_lost(); },
  });
  window_.set_content(page_->widget());
  // Waits for the page like any script; a reloaded page starts on the screen.
  window_.on_screen_changed([this](bool on) {
    link_->eval(on ? "__qv.setOnScreen(true);" : "__qv.setOnScreen(false);");
  });
  window_.on_closed([this] {
    link_->close();
    // Emptied before the call, so a second close does not run the callback again.
    if (auto callback = std::exchange(on_closed_, nullptr)) callback();
  });
}

PageWindow::~PageWindow() {
  // Others may still share the link, and its transport captures this; once closed, it sends
  // nothing more through it.
  link_->close();
  on_closed_ = nullptr;
}

void PageWindow::load() {
  page_->load();
}

void PageWindow::on_closed(std::function<void()> callback) {
  on_closed_ = std::move(callback);
}

}  // namespace qv::platform::shell
