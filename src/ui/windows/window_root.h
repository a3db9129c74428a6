// The root of every secondary window's tree: it gives the tree the store,
// the show's registries (the host's), the window's own dialog model, tooltip
// (only where the window's rule gives its hints a shared tooltip; elsewhere
// buttons show them as native titles) and dropdown host, the window host and
// the window itself (WindowContext);
// follows the theme and size settings; shows the window (at once, or hidden
// until its page is styled, as the window's rule says); centres a relative
// window over its parent again once framed; and offers every key to the
// dialog first and Escape to an open dropdown next (an open popup panel or
// context menu does not take it: Escape then closes the window).
// Messages neither takes go to the handler the content sets in
// WindowMessages.
//
//   auto messages = core::use_context<WindowMessages>();
//   core::use_first([&] { messages->handler = [](const nlohmann::json& m) {...}; return true; });
//
// Layout: the stylesheets, the tooltip, the dialog and the open dropdown
// (each drawn only while shown), then the content. UI thread only.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "platform/shell/window.h"
#include "state/global_store.h"
#include "ui/core/component.h"
#include "ui/widgets/eq_opener.h"
#include "ui/windows/window_host.h"

namespace qv::ui::windows {

// The content's share of the page's messages (keys and the rest).
struct WindowMessages {
  std::function<void(const nlohmann::json& message)> handler;
};

struct WindowRootLinks {
  std::shared_ptr<WindowHost> host;
  std::shared_ptr<WindowContext> context;
  WindowKind kind;
  WindowProps props;                          // what the kind's content is made from
  platform::shell::Window* window = nullptr;  // outlives the tree
  std::weak_ptr<DesktopWindow> centre_on;     // relative windows: the parent
};

struct WindowRootProps {
  std::shared_ptr<const WindowRootLinks> links;
  bool operator==(const WindowRootProps&) const = default;
};

extern const core::FunctionComponent<WindowRootProps> window_root;

// Opens the EQ window of an output from a widget of the window `context`
// names; null without a context.
std::shared_ptr<widgets::OutputEqOpener> output_eq_opener(std::shared_ptr<WindowContext> context);

// The links of every stylesheet the windows use.
core::VNode window_stylesheets();

// For the small windows that float over the show (clock, cue text viewer,
// meters): Escape closes the window once the dialog has had the key, and the
// window stays above the main window while that has the focus. Call from the
// content's render, under the window root.
void use_floating_window(const std::shared_ptr<state::GlobalStore>& store);

}  // namespace qv::ui::windows
