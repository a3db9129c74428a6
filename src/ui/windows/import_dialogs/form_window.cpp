/*
 * Supplies the frame, the button bar and the Escape key for form windows. The closing function
 * comes from the window context; the key hook and the forms' buttons both use it, so they close
 * the window the same way. The key handler is kept in the shared WindowMessages object from the
 * first render until the component unmounts.
 */
#include "ui/windows/import_dialogs/form_window.h"

#include <memory>
#include <string>
#include <utility>

#include "ui/widgets/button.h"
#include "ui/windows/window_host.h"
#include "ui/windows/window_root.h"

namespace qv::ui::windows {

std::function<void()> use_close_window() {
  auto context = core::use_context<WindowContext>();
  // Only a weak pointer is captured, so a callback that outlives the window does nothing and
  // doesn't keep the window alive.
  std::weak_ptr<DesktopWindow> self = context ? context->self : std::weak_ptr<DesktopWindow>{};
  return [self] {
    if (auto window = self.lock()) window->close();
  };
}

void use_form_window_keys() {
  auto messages = core::use_context<WindowMessages>();
  auto close = use_close_window();
  core::use_first([&] {
    if (messages) {
      messages->handler = [close](const nlohmann::json& m) {
        if (!m.is_object()) return;
        auto type = m.find("type");
        auto code = m.find("code");
        // Both members must be present before they are dereferenced. A value that isn't a string
        // compares unequal, so such a message is ignored too.
        if (type == m.end() || code == m.end() || *type != "keydown") return;
        if (*code == "Escape") close();
      };
    }
    return true;
  });
  // Without this the shared object would keep calling a handler whose form has gone.
  core::use_unmount([messages] {
    if (messages) messages->handler = nullptr;
  });
}

core::VNode form_window_frame(core::VNode body) {
  return core::el("div").attr("class", "container import-window").child(std::move(body));
}

core::VNode form_window_buttons(std::function<void()> close, std::string submit_text, bool disabled,
                                std::function<void(const core::PageEvent&)> onsubmit) {
  return core::el("div")
      .attr("class", "horizontal space-between bottom-bar")
      .child(widgets::default_button(widgets::DefaultButtonProps{
          .text = "Cancel",
          .onclick = [close = std::move(close)](const core::PageEvent&) { close(); },
      }))
      .child(core::el("div")
                 .attr("class", "alert-button-submit")
                 .child(widgets::default_button(widgets::DefaultButtonProps{
                     .text = std::move(submit_text),
                     .disabled = disabled,
                     .onclick = std::move(onsubmit),
                 })));
}

}  // namespace qv::ui::windows
