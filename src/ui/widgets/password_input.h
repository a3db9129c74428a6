// A masked text field with a button that shows or masks the text again.
// The text is never shown unless asked for; it starts masked each time the
// field is created.
//
//   password_input({.value = settings.remote_password,
//                   .oninput = [](const std::string& text) { ... }})
//
// Layout: "horizontal fill" holding the text field (type "password" while
// masked, "text" while shown) and the button (hint "Show password" or
// "Hide password"). UI thread only.
#pragma once

#include <string>

#include "ui/core/component.h"
#include "ui/core/vnode.h"

namespace qv::ui::widgets {

struct PasswordInputProps {
  std::string value{};
  core::Callback<void(const std::string&)> oninput{};
  bool operator==(const PasswordInputProps&) const = default;
};

core::VNode render_password_input(const PasswordInputProps& props);
inline const core::FunctionComponent<PasswordInputProps> password_input{"password_input",
                                                                        render_password_input};

}  // namespace qv::ui::widgets
