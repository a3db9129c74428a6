/*
 * Creates secondary windows through the backend and remembers them by slot. A popup request is
 * first turned into a window description, sized and placed from a parent when its rule is
 * relative, and then takes the same creation path as a description passed in directly. Slots hold
 * weak pointers, so they do not keep a window alive. Creation can suspend and then use the host
 * again, so the host must be kept alive until the task finishes.
 */
#include "ui/windows/window_host.h"

#include <utility>

#include "platform/log.h"
#include "runtime/timer.h"

namespace qv::ui::windows {

void WindowContents::set(WindowKind kind, ContentFactory factory) {
  factories_[static_cast<std::size_t>(kind)] = std::move(factory);
}

std::optional<core::VNode> WindowContents::make(WindowKind kind, const WindowProps& props) const {
  const auto& factory = factories_[static_cast<std::size_t>(kind)];
  if (!factory) return std::nullopt;
  return factory(props);
}

WindowHost::WindowHost(std::shared_ptr<state::GlobalStore> store, runtime::Executor ui,
                       WindowBackend& backend, WindowContents contents)
    : store(std::move(store)),
      ui(std::move(ui)),
      contents(std::move(contents)),
      backend_(backend) {}

std::shared_ptr<DesktopWindow> WindowHost::in_slot(WindowSlot slot) const {
  if (slot == WindowSlot::top_bar) return nullptr;
  // A closed window that someone still holds can be locked, so it must also report itself open to
  // count.
  auto window = slots_[static_cast<std::size_t>(slot)].lock();
  return window && window->is_open() ? window : nullptr;
}

void WindowHost::keep_in_slot(WindowSlot slot, const std::shared_ptr<DesktopWindow>& window) {
  if (slot == WindowSlot::top_bar) return;
  slots_[static_cast<std::size_t>(slot)] = window;
}

std::shared_ptr<DesktopWindow> WindowHost::desktop_for_popups(
    Parent parent, const std::shared_ptr<DesktopWindow>& calling) const {
  if (parent == Parent::main_window) {
    if (auto main = main_desktop.lock(); main && main->is_open()) return main;
  }
  // Returned unchecked: it may be null or already closed, so the caller has to test it.
  return calling;
}

runtime::Task<std::shared_ptr<DesktopWindow>> WindowHost::create_new_window(
    std::shared_ptr<DesktopWindow> calling, NewWindow window) {
  if (calling && calling->is_open() && calling->is_fullscreen()) {
    calling->leave_fullscreen();
    co_await runtime::sleep_for(kLeaveFullScreenWait);
  }
  const WindowRule& rule = window_rule(window.kind);
  // Copied before the move below hands the description to the backend, because the log line still
  // needs it.
  std::string title = window.options.title;
  auto created = backend_.create(*this, std::move(window));
  if (!created || !created->is_open()) co_return nullptr;
  keep_in_slot(rule.slot, created);
  log::info("window opened", {{"title", title}});
  co_return created;
}

runtime::Task<std::shared_ptr<DesktopWindow>> WindowHost::create_popup_window(
    PopupRequest request) {
  const WindowRule& rule = window_rule(request.kind);
  NewWindow window{
      .kind = request.kind,
      .options = {.title = window_title(own_title(rule, request.name)),
                  .inner_size = rule.size,
                  .min_size = rule.minimum,
                  .position = std::nullopt},
      .centre_on = {},
      .props = std::move(request.props),
  };
  // Without an open parent, a relative window keeps the rule's own size and gets no position.
  if (rule.sizing == Sizing::relative) {
    if (auto parent = desktop_for_popups(request.parent, request.calling);
        parent && parent->is_open()) {
      auto geometry = parent->geometry();
      window.options.inner_size =
          platform::shell::popup_inner_size_relative_to_main(geometry, rule.size);
      // Uses the size computed just above, not the rule's base size, or the offset would be worked
      // out for the wrong dimensions.
      window.options.position =
          platform::shell::popup_outer_position_at_create(geometry, window.options.inner_size);
      window.centre_on = parent;
    }
  }
  co_return co_await create_new_window(std::move(request.calling), std::move(window));
}

}  // namespace qv::ui::windows
