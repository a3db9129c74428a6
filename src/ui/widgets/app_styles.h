// The 21 stylesheets every window links, in link order: a later sheet wins
// over an earlier one at equal specificity. Each constant's text is the URL
// the page loads.
//
// Sizes and colours are design tokens (CSS custom properties): the sizes on
// the document root, overridden by the body classes "ui-small" and "ui-tiny";
// the colours under "body.dark" and "body.light" (see theme.h).
#pragma once

#include <array>
#include <string_view>

#include "ui/assets/urls.h"

namespace qv::ui::widgets {

inline constexpr std::string_view MAIN_CSS = assets::kStylesMainCss;
inline constexpr std::string_view LIGHT_CSS = assets::kStylesLightCss;
inline constexpr std::string_view DARK_CSS = assets::kStylesDarkCss;
inline constexpr std::string_view BUTTON_CSS = assets::kStylesButtonCss;
inline constexpr std::string_view TOOLTIP_CSS = assets::kStylesTooltipCss;
inline constexpr std::string_view CUETEXT_CSS = assets::kStylesCuetextCss;
inline constexpr std::string_view GRID_CSS = assets::kStylesGridCss;
inline constexpr std::string_view STEPPER_CSS = assets::kStylesStepperCss;
inline constexpr std::string_view DROPDOWN_CSS = assets::kStylesDropdownCss;
inline constexpr std::string_view SLIDER_CSS = assets::kStylesSliderCss;
inline constexpr std::string_view METER_CSS = assets::kStylesMeterCss;
inline constexpr std::string_view CUELIST_CSS = assets::kStylesCuelistCss;
inline constexpr std::string_view FOCUS_OVERLAY_CSS = assets::kStylesFocusOverlayCss;
inline constexpr std::string_view EDIT_CUE_TEXT_CSS = assets::kStylesEditCueTextCss;
inline constexpr std::string_view ALERT_CSS = assets::kStylesAlertCss;
inline constexpr std::string_view WAVEFORM_CSS = assets::kStylesWaveformCss;
inline constexpr std::string_view TABS_CSS = assets::kStylesTabsCss;
inline constexpr std::string_view POPUP_BUTTON_CSS = assets::kStylesPopupButtonCss;
inline constexpr std::string_view CONTEXT_MENU_CSS = assets::kStylesContextMenuCss;
inline constexpr std::string_view NOTIFICATIONS_CSS = assets::kStylesNotificationsCss;
inline constexpr std::string_view EQ_EDITOR_CSS = assets::kStylesEqEditorCss;

// Link order.
inline constexpr std::array<std::string_view, 21> kStylesheets = {
    MAIN_CSS,      LIGHT_CSS,   DARK_CSS,          BUTTON_CSS,        TOOLTIP_CSS,
    CUETEXT_CSS,   GRID_CSS,    STEPPER_CSS,       DROPDOWN_CSS,      SLIDER_CSS,
    METER_CSS,     CUELIST_CSS, FOCUS_OVERLAY_CSS, EDIT_CUE_TEXT_CSS, ALERT_CSS,
    WAVEFORM_CSS,  TABS_CSS,    POPUP_BUTTON_CSS,  CONTEXT_MENU_CSS,  NOTIFICATIONS_CSS,
    EQ_EDITOR_CSS,
};

}  // namespace qv::ui::widgets
