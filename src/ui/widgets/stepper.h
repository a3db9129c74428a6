// The numeric field with a minus button on its left and a plus button on its
// right. It owns no value and enforces no range: each press reports the value
// one step away, a committed edit reports the typed number, and the owner
// keeps what it accepts and passes it back.
//
// The field follows the value like the text field (text_input.h), except
// that a focused field is never written, not even after Enter. It shows the
// value with one decimal, so values closer than that show the same text and
// cause no page work. Ids are "stepper-input-N" from a counter of their own.
//
//   default_stepper({.value = gain_db, .step = 0.5, .onchange = set_gain})
//
// UI thread only.
#pragma once

#include <string>
#include <string_view>

#include "ui/core/component.h"
#include "ui/core/vnode.h"

namespace qv::ui::widgets {

struct DefaultStepperProps {
  double value = 0;
  double step = 1;
  // Greyed, with an empty field and buttons that do nothing.
  bool disabled = false;
  core::Callback<void(double)> onchange{};
  bool operator==(const DefaultStepperProps&) const = default;
};

// The field's text: `value` with one decimal ("3.0", "-0.8"); empty when
// disabled.
std::string stepper_text(double value, bool disabled);
// Writes `text` into the field unless it has the focus or holds it already.
std::string stepper_sync_script(std::string_view id, std::string_view text);

core::VNode render_default_stepper(const DefaultStepperProps& props);
inline const core::FunctionComponent<DefaultStepperProps> default_stepper{"default_stepper",
                                                                          render_default_stepper};

}  // namespace qv::ui::widgets
