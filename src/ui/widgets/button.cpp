/*
 * Builds a button element from its props: the class string from look and flags, the listeners,
 * then the children in the order icon, caption, arrow. The listeners share a hovered flag and the
 * window's tooltip store. Pointer enter sets the flag and spawns the task that shows the hint,
 * pointer leave clears the flag and hides it, and unmounting hides it if the flag is still set.
 * Press, click and blur are handed to the caller's callbacks.
 */
#include "ui/widgets/button.h"

#include <memory>
#include <utility>

#include "ui/widgets/icons.h"
#include "ui/widgets/tooltip.h"

namespace qv::ui::widgets {
namespace {

std::string_view look_class(ButtonType type) {
  switch (type) {
    case ButtonType::Flat:
      return "flat";
    case ButtonType::Mini:
      return "flat mini";
    case ButtonType::Default:
      break;
  }
  return "";
}

std::string_view align_class(ButtonTextAlign align) {
  switch (align) {
    case ButtonTextAlign::Left:
      return "text-left";
    case ButtonTextAlign::Right:
      return "text-right";
    case ButtonTextAlign::Center:
      break;
  }
  return "text-center";
}

core::VNode icon_image(std::string_view url) {
  // Images are draggable by default in HTML; turning that off keeps a press on the icon from
  // starting the browser's own image drag.
  return core::el("img").attr("draggable", "false").attr("src", std::string(url));
}

}  // namespace

// An unset flag still leaves its blank, which a class list ignores: Flat, toggled, with a hint and
// no fill gives "button horizontal toggled flat hint ".
std::string button_class(ButtonType type, bool toggled, bool has_hint, bool fill) {
  std::string text = "button horizontal ";
  text += toggled ? "toggled" : "";
  text += ' ';
  text += look_class(type);
  text += ' ';
  text += has_hint ? "hint" : "";
  text += ' ';
  text += fill ? "fill" : "";
  return text;
}

std::string button_caption_class(ButtonTextAlign align) {
  return "label no-min-width nowrap-elipsis fill " + std::string(align_class(align));
}

core::VNode render_default_button(const DefaultButtonProps& props) {
  const std::shared_ptr<TooltipStore> tooltip = core::use_context<TooltipStore>();
  const core::ElementRef element = core::use_first([] { return core::ElementRef(); });
  core::TaskScope& tasks = core::use_tasks();
  // A button removed under the pointer (its popup closed by its own click)
  // never gets the pointer leave, so it hides the hint it showed as it goes.
  const auto& hovered = core::use_first([] { return std::make_shared<bool>(false); });
  // Both pointers are captured by value, so the flag and any store live until this cleanup has
  // run.
  core::use_unmount([tooltip, hovered] {
    if (*hovered) hide_tooltip(tooltip.get());
  });

  auto button = core::el("button").attr(
      "class", button_class(props.button_type, props.toggled, !props.hint.empty(), props.fill));
  // Each builder step takes the node as an rvalue and hands it back, so its result has to be
  // assigned to button again.
  if (props.disabled) button = std::move(button).attr("disabled", "");
  // With a store the title stays empty, so the browser does not draw a second tooltip beside the
  // window's.
  button = std::move(button).attr("title", tooltip ? std::string() : props.hint);
  // The element is kept only where the shared tooltip needs it.
  if (tooltip) button = std::move(button).ref(element);
  button =
      std::move(button)
          .on(core::EventType::pointerenter,
              [&props, tooltip, element, hovered, tasks = &tasks](const core::PageEvent&) {
                *hovered = true;
                std::optional<core::ElementRef> kept;
                if (tooltip && element.is_mounted()) kept = element;
                // The hint is copied, so the spawned function does not read props after this
                // handler has returned.
                tasks->spawn([tooltip, kept, hint = props.hint](std::stop_token stop) {
                  return show_tooltip(tooltip, kept, hint, stop);
                });
              })
          .on(core::EventType::pointerleave,
              [tooltip, hovered](const core::PageEvent&) {
                *hovered = false;
                hide_tooltip(tooltip.get());
              })
          .on(core::EventType::mousedown, [&props](const core::PageEvent& e) { props.ondrag(e); })
          .on(core::EventType::click, [&props](const core::PageEvent& e) { props.onclick(e); },
              {.stop_propagation = true})
          .on(core::EventType::blur, [&props](const core::PageEvent& e) { props.onblur(e); },
              {.stop_propagation = true});

  if (props.icon) button = std::move(button).child(icon_image(*props.icon));
  if (!props.text.empty() || props.dropdown) {
    button = std::move(button).child(core::el("div")
                                         .attr("class", button_caption_class(props.text_align))
                                         .child(core::text(props.text)));
  }
  if (props.dropdown) {
    button = std::move(button).child(core::el("img")
                                         .attr("draggable", "false")
                                         .attr("class", "padding-right")
                                         .attr("src", std::string(icons::DOWN)));
  }
  return button;
}

}  // namespace qv::ui::widgets
