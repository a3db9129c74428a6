// A headless window for widget tests: a renderer on a plain io_context, a
// headless page and a window scope that may provide the tooltip store.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/asio.h"
#include "ui/core/context.h"
#include "ui/core/headless_page.h"
#include "ui/core/renderer.h"
#include "ui/widgets/tooltip.h"

namespace qv::ui::widgets::testing {

class WidgetPage : public ::testing::Test {
 protected:
  // Runs what is ready: flushes, effects and tasks whose answers are in.
  void settle() {
    for (int i = 0; i < 8; ++i) {
      io.restart();
      io.poll();
    }
  }

  std::unique_ptr<core::Root> mount(core::VNode node, bool with_tooltip = true) {
    if (with_tooltip) window.provide(tooltip);
    auto root = renderer.mount(page, std::move(node), &window);
    settle();
    return root;
  }

  core::NodeId one(std::string_view selector) const {
    auto id = page->query_one(selector);
    EXPECT_TRUE(id.has_value()) << selector;
    return id.value_or(0);
  }
  std::string attr(std::string_view selector, std::string_view name) const {
    return page->attribute(one(selector), name).value_or("<none>");
  }

  runtime::asio::io_context io;
  core::Renderer renderer{io.get_executor()};
  std::shared_ptr<core::HeadlessPage> page = std::make_shared<core::HeadlessPage>();
  core::Scope window;
  std::shared_ptr<TooltipStore> tooltip = std::make_shared<TooltipStore>();
};

// A fragment of the given nodes (an initializer list would copy them).
template <class... Nodes>
core::VNode nodes(Nodes... n) {
  std::vector<core::VNode> list;
  (list.push_back(std::move(n)), ...);
  return core::fragment(std::move(list));
}

// `text` with every occurrence of `from` replaced by `to`.
inline std::string replaced(std::string text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace qv::ui::widgets::testing
