/*
 * Builds a text field and a button around one local flag. Each render reads the flag once for the
 * field's type and the button's icon and hint, so these agree, and a click flips it.
 */
#include "ui/widgets/password_input.h"

#include "ui/widgets/button.h"
#include "ui/widgets/icons.h"
#include "ui/widgets/text_input.h"

namespace qv::ui::widgets {

core::VNode render_password_input(const PasswordInputProps& props) {
  // Affects only how the text is drawn; the text itself stays with the caller.
  const core::OwnedSignal<bool> shown = core::use_signal(false);
  const bool visible = shown.get();
  return core::el("div")
      .attr("class", "horizontal fill")
      .child(text_input(TextInputProps{
          .value = props.value,
          .oninput = [&props](const std::string& text) { props.oninput(text); },
          .class_name = "fill",
          .input_type = visible ? "text" : "password",
      }))
      .child(default_button(DefaultButtonProps{
          .icon = visible ? icons::MASK_TEXT : icons::REVEAL_TEXT,
          .hint = visible ? "Hide password" : "Show password",
          .onclick = [shown](const core::PageEvent&) { shown.set(!shown.peek()); },
      }));
}

}  // namespace qv::ui::widgets
