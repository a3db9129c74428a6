/*
 * Draws the modal dialog from the store's current view and sends each answer back through
 * AlertStore::emit. render_alert_popup builds the card from top to bottom, adding only the parts
 * the view has set, and lays it on a backdrop that answers too. The handlers here neither hide the
 * dialog nor keep an answer themselves; the popup goes away once the view is no longer visible.
 * Handlers hold the store by shared pointer, so it lives at least as long as they do.
 */
#include "ui/widgets/alert.h"

#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "ui/widgets/button.h"
#include "ui/widgets/text_input.h"

namespace qv::ui::widgets {
namespace {

using core::EventType;
using core::PageEvent;
using state::AlertResult;

core::VNode alert_button(const std::shared_ptr<state::AlertStore>& alerts, std::string label,
                         AlertResult result) {
  return default_button(DefaultButtonProps{
      .button_type = ButtonType::Flat,
      .text = std::move(label),
      .onclick = [alerts, result](const PageEvent&) { alerts->emit(result); },
  });
}

core::VNode answer_row(const std::shared_ptr<state::AlertStore>& alerts,
                       const state::AlertView& view) {
  auto row = core::el("div").attr("class", "horizontal space-between");
  // The empty div stands in for a missing Cancel, so that space-between still pushes the
  // right-hand group to the right edge.
  row.append(view.cancel ? alert_button(alerts, "Cancel", AlertResult::Cancel) : core::el("div"));
  auto right = core::el("div").attr("class", "horizontal");
  if (view.no) right.append(alert_button(alerts, *view.no, AlertResult::No));
  right.append(core::el("div")
                   .attr("class", std::string(alert_yes_class(view.yes_variant)))
                   .child(alert_button(alerts, view.yes, AlertResult::Yes)));
  return std::move(row).child(std::move(right));
}

}  // namespace

std::string_view alert_yes_class(state::AlertButtonVariant variant) {
  switch (variant) {
    case state::AlertButtonVariant::Danger:
      return "alert-button-danger";
    case state::AlertButtonVariant::Submit:
      return "alert-button-submit";
    case state::AlertButtonVariant::Default:
      // Leaves the switch for the shared return, which also covers a value outside the
      // enumeration.
      break;
  }
  return "";
}

core::VNode render_alert_popup(const AlertPopupProps&) {
  const std::shared_ptr<state::AlertStore> alerts = core::use_context<state::AlertStore>();
  if (!alerts) return core::VNode();
  const state::AlertView& view = alerts->view.get();
  if (!view.visible) return core::VNode();

  // The two empty handlers exist for their stop_propagation option: without the first, a press
  // inside the card would bubble to the backdrop and answer Cancel.
  auto card =
      core::el("div")
          .attr("class", "alert-card vertical")
          .on(EventType::mousedown, [](const PageEvent&) {}, {.stop_propagation = true})
          .on(EventType::click, [](const PageEvent&) {}, {.stop_propagation = true})
          .child(core::el("div").attr("class", "alert-title label").child(core::text(view.title)));
  if (view.content) {
    card.append(
        core::el("div").attr("class", "alert-content label").child(core::text(*view.content)));
  }
  // Independent of the plain content above: a view with both set shows both, the plain text first.
  if (view.content_html) {
    card.append(core::el("div")
                    .attr("class", "alert-content label")
                    .inner_html(core::sanitize_html(*view.content_html)));
  }
  if (view.input) {
    card.append(text_input(TextInputProps{
        .value = *view.input,
        .oninput =
            [alerts](const std::string& text) {
              // Typed text goes straight into the store's view, so the field's value survives a
              // redraw and is in place before Return emits Yes.
              alerts->view.update([&](state::AlertView& v) { v.input = text; });
            },
        .class_name = "fill",
        .autofocus = true,
        .onreturn = [alerts] { alerts->emit(AlertResult::Yes); },
    }));
  }
  // While busy there is no yes or no to press, and Cancel is offered only when the view carries a
  // cancel flag.
  if (view.busy) {
    if (view.cancel_flag) {
      card.append(core::el("div")
                      .attr("class", "horizontal space-between")
                      .child(alert_button(alerts, "Cancel", AlertResult::Cancel))
                      .child(core::el("div")));
    }
  } else {
    card.append(answer_row(alerts, view));
  }

  return core::el("div")
      .attr("class", "alert-background")
      .on(EventType::mousedown,
          [alerts](const PageEvent& e) {
            // get_if gives null when the event holds another kind of detail, so the button is read
            // only from a real pointer event.
            const auto* pointer = std::get_if<core::PointerEvent>(&e.detail);
            if (pointer && pointer->button == 0) alerts->emit(AlertResult::Cancel);
          })
      .child(std::move(card));
}

}  // namespace qv::ui::widgets
