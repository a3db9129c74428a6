/*
 * Renders the common frame around each secondary window's content. The first render builds the
 * window's own stores, starts the task that shows and places the window, and installs one listener
 * for the page's events. The stores go down the tree as contexts, and the content is made last,
 * from the host's factory for the kind. The listener and the content share one WindowMessages
 * object, so a handler set later, as use_floating_window does, is found when the next message
 * arrives.
 */
#include "ui/windows/window_root.h"

#include <string>
#include <utility>
#include <vector>

#include "platform/shell/placement.h"
#include "platform/shell/reveal.h"
#include "state/alert_store.h"
#include "ui/widgets/alert.h"
#include "ui/widgets/app_styles.h"
#include "ui/widgets/dropdown.h"
#include "ui/widgets/eq_opener.h"
#include "ui/widgets/theme.h"
#include "ui/widgets/tooltip.h"
#include "ui/widgets/window_events.h"
#include "ui/windows/eq/eq_window.h"
#include "ui/windows/window_centring.h"

namespace qv::ui::windows {
namespace {

using core::el;
using core::VNode;

// What one window's root keeps between renders. `tooltip` stays null for windows with native
// hints, `output_eq` is null without a context or host, and `events` is empty until the listener
// is installed.
struct RootState {
  std::shared_ptr<state::AlertStore> alerts;
  std::shared_ptr<widgets::TooltipStore> tooltip;
  std::shared_ptr<WindowMessages> messages;
  std::optional<widgets::WindowEvents> events;
  std::shared_ptr<widgets::OutputEqOpener> output_eq;
};

// Reveals first, then places. The links and the page are held by value so that they last through
// the suspensions, and the window pointer in the links must not be null.
runtime::Task<void> show_and_place(std::shared_ptr<const WindowRootLinks> links,
                                   std::shared_ptr<core::PageHost> page, std::stop_token stop) {
  const WindowRule& rule = window_rule(links->kind);
  platform::shell::Window& window = *links->window;
  if (rule.reveal == Reveal::when_styled) {
    co_await platform::shell::reveal_window_when_styled(page, window, rule.focus, stop);
  }
  if (rule.sizing == Sizing::fixed) {
    // Where the window manager put it, unless that leaves part of it off
    // the screen's work area.
    FramedTarget inside = [links]() -> std::optional<platform::shell::PhysicalPoint> {
      // Read inside the callback, so the position comes from the window's geometry at the time of
      // the call and not from before its frame was there.
      auto area = links->window->work_area();
      if (!area) return std::nullopt;
      return platform::shell::position_inside_area(platform::shell::read_geometry(*links->window),
                                                   *area);
    };
    co_await move_once_framed(window, std::move(inside), stop);
    co_return;
  }
  // Without a living parent there is nothing to centre on, and the window stays where it is.
  if (links->centre_on.expired()) co_return;
  FramedTarget over_parent = [links]() -> std::optional<platform::shell::PhysicalPoint> {
    auto parent = links->centre_on.lock();
    // The parent may have closed while the task waited, so it is looked up again here and held
    // strongly only for the calculation.
    if (!parent || !parent->is_open()) return std::nullopt;
    return platform::shell::popup_position_on_main(platform::shell::read_geometry(*links->window),
                                                   parent->geometry());
  };
  co_await move_once_framed(window, std::move(over_parent), stop);
}

VNode render_window_root(const WindowRootProps& props) {
  auto links = props.links;
  auto store = links->host->store;
  auto page = core::use_page();
  auto& tasks = core::use_tasks();
  auto dropdowns = widgets::use_dropdown_host();

  auto& state = core::use_first([&] {
    RootState s;
    s.alerts = std::make_shared<state::AlertStore>(links->host->ui);
    // Without a tooltip store below it a button shows its hint as the
    // native title.
    if (window_rule(links->kind).hints == Hints::shared_tooltip) {
      s.tooltip = std::make_shared<widgets::TooltipStore>();
    }
    s.messages = std::make_shared<WindowMessages>();
    s.output_eq = output_eq_opener(links->context);
    return s;
  });

  core::provide_context(store);
  core::provide_context(links->host->registries);
  core::provide_context(state.alerts);
  if (state.tooltip) core::provide_context(state.tooltip);
  core::provide_context(state.messages);
  core::provide_context(links->host);
  core::provide_context(links->context);
  core::provide_context(state.output_eq);

  // Reading the settings inside the effect ties it to them: a change of theme or size is applied
  // to the page again.
  core::use_effect([store, page] {
    const auto& settings = store->settings.get();
    widgets::handle_dark_mode_change(*page, settings.dark_mode, settings.ui_size);
    return core::Cleanup{};
  });

  core::use_first([&] {
    // show_and_place dereferences the window, so a tree rendered without one skips it; the events
    // below are installed either way.
    if (links->window != nullptr) {
      tasks.spawn(
          [links, page](std::stop_token stop) { return show_and_place(links, page, stop); });
    }
    state.events = widgets::install_window_events(
        page, links->host->ui,
        [alerts = state.alerts, messages = state.messages, dropdowns](const nlohmann::json& m) {
          if (m.value("type", "") == "keydown") {
            auto code = m.find("code");
            // A key code that is missing or not a string becomes "", since get<std::string> would
            // throw on a number. The dialog is still offered such a key.
            std::string key = code != m.end() && code->is_string() ? code->get<std::string>() : "";
            if (alerts->consume_keydown_when_modal(key)) return;
            // Only an open list takes Escape here: with a popup panel or
            // context menu open it still closes the window.
            if (key == "Escape" && widgets::close_open_dropdown(dropdowns.get())) return;
          }
          // Reached by messages other than keydown and by keys nobody above took. The test is
          // needed because calling an empty std::function throws.
          if (messages->handler) messages->handler(m);
        });
    return true;
  });
  core::use_unmount([&state] {
    if (state.events) widgets::remove_window_events(*state.events);
  });

  std::vector<VNode> top;
  top.push_back(window_stylesheets());
  if (state.tooltip) top.push_back(widgets::global_tooltip(widgets::GlobalTooltipProps{}));
  top.push_back(widgets::alert_popup({}).key("alert"));
  top.push_back(widgets::global_dropdown({}).key("dropdown"));
  // When the host makes nothing for the kind, the window still gets its stylesheets, dialog and
  // dropdown.
  if (auto content = links->host->contents.make(links->kind, links->props)) {
    top.push_back(std::move(*content).key("content"));
  }
  return core::fragment(std::move(top));
}

}  // namespace

std::shared_ptr<widgets::OutputEqOpener> output_eq_opener(std::shared_ptr<WindowContext> context) {
  if (!context || !context->host) return nullptr;
  return std::make_shared<widgets::OutputEqOpener>(
      widgets::OutputEqOpener{[context](const std::string& output_id) {
        // The task may run after the click handler has returned, so it owns copies of the context
        // pointer and the id; a reference to `output_id` could dangle.
        runtime::spawn(context->host->ui, [context, output_id](std::stop_token) {
          return open_eq_window(*context, state::EqTarget::output(output_id));
        });
      }});
}

const core::FunctionComponent<WindowRootProps> window_root{"window_root", render_window_root};

VNode window_stylesheets() {
  std::vector<VNode> links;
  for (std::string_view url : widgets::kStylesheets) {
    links.push_back(
        el("link").key(std::string(url)).attr("rel", "stylesheet").attr("href", std::string(url)));
  }
  return core::fragment(std::move(links));
}

// Takes over the window's single message handler, so content calling this must not set one of its
// own: the later assignment would replace the earlier. Without a context `self` is empty, and both
// the key handler and the effect leave every window alone.
void use_floating_window(const std::shared_ptr<state::GlobalStore>& store) {
  auto messages = core::use_context<WindowMessages>();
  auto context = core::use_context<WindowContext>();
  std::weak_ptr<DesktopWindow> self = context ? context->self : std::weak_ptr<DesktopWindow>{};

  core::use_first([&] {
    if (messages) {
      // Keys the dialog did not take; only Escape acts here.
      messages->handler = [self](const nlohmann::json& m) {
        if (m.value("type", "") != "keydown") return;
        auto code = m.find("code");
        if (code == m.end() || !code->is_string() || *code != "Escape") return;
        // Locked only for the call; a strong pointer stored in the handler would keep the window
        // alive.
        if (auto window = self.lock()) window->close();
      };
    }
    return true;
  });
  core::use_effect([store, self] {
    // Follows the main window's focus both ways: gaining it pins this window above, losing it
    // lifts the pin.
    bool above = store->main_window_focused.get();
    if (auto window = self.lock()) window->set_keep_above(above);
    return core::Cleanup{};
  });
}

}  // namespace qv::ui::windows
