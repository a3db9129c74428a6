// The modal dialog of a window: draws the window's AlertStore (taken from
// the context) and turns the user's clicks into answers through it.
//
//   core::provide_context(alerts);           // std::shared_ptr<state::AlertStore>
//   ... alert_popup({}) on top of the window's content
//
// It draws nothing while the dialog is hidden (or without a store), so a
// window may place it always. Keys are not handled here: the window's key
// handler offers each key to AlertStore::consume_keydown_when_modal first.
//
// A primary-button press on the dark backdrop answers Cancel; presses and
// clicks inside the card stop at the card, so pressing inside and
// releasing outside cancels nothing. The HTML body goes through the
// allow-list sanitiser like every markup the page receives.
//
// UI thread only.
#pragma once

#include <string_view>

#include "state/alert_store.h"
#include "ui/core/component.h"
#include "ui/core/vnode.h"

namespace qv::ui::widgets {

// The class of the element around the yes button: "", "alert-button-danger"
// or "alert-button-submit".
std::string_view alert_yes_class(state::AlertButtonVariant variant);

struct AlertPopupProps {
  bool operator==(const AlertPopupProps&) const = default;
};

core::VNode render_alert_popup(const AlertPopupProps& props);
inline const core::FunctionComponent<AlertPopupProps> alert_popup{"alert_popup",
                                                                  render_alert_popup};

}  // namespace qv::ui::widgets
