// Mounts one secondary window's content under its window root on a
// headless page, with a window that counts its closes, for the batch edit,
// import and multitrack tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ui/core/headless_page.h"
#include "ui/core/renderer.h"
#include "ui/windows/quiet_store.h"
#include "ui/windows/window_host.h"
#include "ui/windows/window_root.h"

namespace qv::ui::windows::window_tests {

// Puts one window's content on a headless page and drives it by hand. open() builds the host, the
// context and the root, then click(), choose() and key() feed input in and settle the page before
// they return, so a test can check the result at once. Work on the io_context runs when it is
// polled, not on a thread of its own. The window here counts as open until the first close() and
// keeps counting after it, so a test can tell one close from two.
struct ClosingWindow final : DesktopWindow {
  int closes = 0;
  bool is_open() const override { return closes == 0; }
  platform::shell::WindowGeometry geometry() const override { return {}; }
  bool is_fullscreen() const override { return false; }
  void leave_fullscreen() override {}
  bool is_visible() const override { return true; }
  bool is_minimised() const override { return false; }
  void focus() override {}
  void close() override { ++closes; }
  void set_keep_above(bool) override {}
};

// The host needs a backend to be constructed, but the window under test is handed over in its
// context, so create() has none to give and returns null.
struct NoBackend final : WindowBackend {
  std::shared_ptr<DesktopWindow> create(WindowHost&, NewWindow) override { return nullptr; }
};

// Members are built in this order and destroyed in reverse: the renderer takes its executor from
// `io`, and the host gets `backend`, so both are declared ahead of their users.
struct FormWindowFixture : ::testing::Test {
  runtime::asio::io_context io;
  core::Renderer renderer{io.get_executor()};
  std::shared_ptr<core::HeadlessPage> page = std::make_shared<core::HeadlessPage>();
  std::shared_ptr<state::GlobalStore> store = quiet_store();
  NoBackend backend;
  std::shared_ptr<ClosingWindow> window = std::make_shared<ClosingWindow>();
  std::shared_ptr<WindowHost> host;
  std::unique_ptr<core::Root> root;

  // Unmounts while the page, the renderer and the members of a derived fixture are still alive;
  // TearDown() runs before any destructor.
  void TearDown() override { root.reset(); }

  // Repeats because a handler may cause a render and a render may post more work. poll() runs what
  // is ready and does not wait for timers.
  void settle() {
    for (int i = 0; i < 10; ++i) {
      // An io_context that has run out of work is stopped, and poll() would then return at once
      // without this.
      io.restart();
      io.poll();
      renderer.flush();
    }
  }
  void open(WindowKind kind, WindowContents contents, WindowProps props) {
    host = std::make_shared<WindowHost>(store, io.get_executor(), backend, std::move(contents));
    auto links = std::make_shared<const WindowRootLinks>(WindowRootLinks{
        .host = host,
        .context = std::make_shared<WindowContext>(WindowContext{host, window}),
        .kind = kind,
        .props = std::move(props),
        .window = nullptr,
        .centre_on = {},
    });
    root = renderer.mount(page, window_root(WindowRootProps{links}));
    settle();
  }
  std::vector<core::NodeId> buttons_reading(std::string_view label) const {
    std::vector<core::NodeId> out;
    // The whole text must match, so "Add" does not find a button reading "Add all".
    for (auto b : page->query("button")) {
      if (page->text_content(b) == label) out.push_back(b);
    }
    return out;
  }
  core::NodeId button(std::string_view label) const {
    auto found = buttons_reading(label);
    if (found.empty()) {
      // Records the failure and goes on, since an ASSERT cannot leave a function that returns a
      // value.
      ADD_FAILURE() << "no button " << label;
      return 0;
    }
    return found.front();
  }
  bool has_button(std::string_view label) const { return !buttons_reading(label).empty(); }
  std::string class_of(core::NodeId node) const {
    return page->attribute(node, "class").value_or("");
  }
  bool active(core::NodeId node) const {
    return class_of(node).find("toggled") != std::string::npos;
  }
  bool disabled(core::NodeId node) const { return page->attribute(node, "disabled").has_value(); }
  void click(core::NodeId node) {
    page->fire(node, core::EventType::click, core::PointerEvent{});
    settle();
  }
  void click(std::string_view label) { click(button(label)); }
  // The form row whose label reads `label` ("Loop cue").
  core::NodeId row(std::string_view label) const {
    for (auto r : page->query(".import-row")) {
      for (auto l : page->query_within(r, ".label")) {
        if (page->text_content(l) == label) return r;
      }
    }
    ADD_FAILURE() << "no row " << label;
    return 0;
  }
  // The row's last button (a dropdown's, or the one after a duration field).
  core::NodeId row_button(std::string_view label) const {
    auto found = page->query_within(row(label), "button");
    if (found.empty()) {
      ADD_FAILURE() << "no button in row " << label;
      return 0;
    }
    return found.back();
  }
  // Opens the row's dropdown and picks the entry `choice`.
  void choose(std::string_view label, std::string_view choice) {
    open_list(label);
    for (auto entry : page->query(".dropdown-link")) {
      if (page->text_content(entry) == choice) return click(entry);
    }
    ADD_FAILURE() << "no entry " << choice;
  }
  void open_list(std::string_view label) {
    auto container = page->query_within(row(label), ".dropdown-container");
    // On failure this leaves open_list() only; choose() carries on and reports its missing entry
    // as well.
    ASSERT_FALSE(container.empty()) << label;
    // The rectangle and the script answer must be in place before the click, which settles the
    // page and so runs the opening code.
    page->set_rect(container.front(), core::Rect{10, 10, 100, 30});
    page->queue_eval_answer(nlohmann::json::array({1280, 800}));
    click(page->query_within(container.front(), "button").front());
  }
  std::vector<std::string> entries_of_open_list() const {
    std::vector<std::string> out;
    for (auto entry : page->query(".dropdown-link")) out.push_back(page->text_content(entry));
    return out;
  }
  void key(const char* code) {
    // Sends the key to each open channel it reaches. Closed ones among the first four are skipped;
    // from index 4 on, the first closed one ends the loop. With 0, 2 and 5 open, 0 and 2 get the
    // key and 5 is not reached.
    for (std::size_t i = 0; page->channel_open(i) || i < 4; ++i) {
      if (page->channel_open(i)) {
        page->send_on_channel(
            i,
            nlohmann::json{{"type", "keydown"}, {"code", code}, {"ctrl", false}, {"shift", false}});
      }
    }
    settle();
  }
};

}  // namespace qv::ui::windows::window_tests
