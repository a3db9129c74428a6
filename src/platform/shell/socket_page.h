// A window's page served to a browser (headless Chromium in tests) over a
// WebSocket instead of a WebKit view: the same document, assets, patcher and
// JSON traffic, so every window can be checked in a real browser without a
// desktop.
//
//   SocketPage page(ui_executor);            // listens on 127.0.0.1, ephemeral port
//   page.link()->on_ready([&] { mount(*page.link()); });
//   open_in_browser(page.url());             // http://127.0.0.1:<port>/?token=<random>
//
// Only requests that carry the page's random token (in the query, or in the
// cookie the document sets) are answered; any other gets 403. One page at a
// time: a new WebSocket (a reload) replaces the old one, which counts as a
// lost page. Evaluated scripts run through Function(), so this document's
// policy adds 'unsafe-eval'.
//
// The server runs on a thread of its own; the link is used, and its ready
// and event callbacks run, on `ui` only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/shell/page_link.h"
#include "runtime/asio.h"

namespace qv::platform::shell {

class SocketPage {
 public:
  explicit SocketPage(runtime::Executor ui);
  ~SocketPage();  // stops the server; the link closes
  SocketPage(const SocketPage&) = delete;
  SocketPage& operator=(const SocketPage&) = delete;

  std::uint16_t port() const;
  const std::string& token() const;
  // The document's URL, token included.
  std::string url() const;
  const std::shared_ptr<PageLink>& link() const { return link_; }

 private:
  struct Server;
  std::shared_ptr<Server> server_;
  std::uint16_t port_ = 0;
  std::shared_ptr<PageLink> link_;
};

}  // namespace qv::platform::shell
