// The design tokens' values, as the sheets must give them.
#pragma once

#include <map>
#include <string>

namespace qv::ui::widgets::testing {

// Holds one custom property and its value at each interface size. The values are CSS text with the
// unit included, not numbers, so equal lengths written differently would not match as strings.
struct SizeRow {
  const char* token;
  const char* normal;
  const char* small;
  const char* tiny;
};
// Values shrink from normal to tiny, but not by one common factor: --element-height goes from 40px
// to 26px, 65 percent, while --padding halves from 10px to 5px. A column can't be worked out from
// another, so a new token needs all three values.
inline constexpr SizeRow kSizes[] = {
    {"--element-height", "40px", "32px", "26px"},
    {"--font-size", "18px", "15px", "13px"},
    {"--padding", "10px", "7px", "5px"},
    {"--spacing", "10px", "7px", "5px"},
    {"--placeholder-font-size", "16px", "13px", "11px"},
    {"--icon-padding", "16px", "12px", "10px"},
    {"--cue-number-width", "50px", "42px", "36px"},
    {"--cue-timestamp-width", "80px", "68px", "58px"},
};

// The same for every size and theme.
inline const std::map<std::string, std::string> kFixedTokens = {
    {"--drop-shadow-blur", "4px"},
    {"--border-radius", "3px"},
    {"--scroll-bar-offset", "15px"},
    {"--drop-shadow-offset", "2px"},
    {"--dropdown-content-offset", "3px"},
    {"--border-width", "1px"},
    {"--separator-spacing", "1px"},
    {"--selected-border-width", "4px"},
    {"--cue-text-max-font-size", "72px"},
    {"--font-offset", "translateY(-5%)"},
    {"--scroll-bar-width", "14px"},
    {"--font-family", "system-ui, \"DejaVu Sans\", sans-serif"},
};

// Holds one custom property and its value in each theme, again as exact CSS text: .4 and 0.4 are
// different strings.
struct ThemeRow {
  const char* token;
  const char* dark;
  const char* light;
};
// The words dark and light inside a token's name are not the theme: --background-color-dark is
// #fafafa in the light theme. A row may repeat one value, as --focus-overlay-color does, and still
// states it for both themes. The long filters are split into adjacent literals that join into one
// string; the space ending the first piece keeps the filter functions apart and is part of the
// value.
inline constexpr ThemeRow kThemeTokens[] = {
    {"--background-color-dark", "#272727", "#fafafa"},
    {"--background-color-light", "#363636", "#fff"},
    {"--text-color-light", "#e0e0e0", "#000"},
    {"--drop-shadow-color", "#1a1a1a", "#cacaca"},
    {"--hover-color", "#464646", "#e2e2e2"},
    {"--pressed-color", "#3a3a3a", "#c4c4c4"},
    {"--placeholder-color", "#6e6e6e", "#999"},
    {"--border-color", "#505050", "#cecece"},
    {"--selected-color", "#ff9500", "#c85000"},
    {"--selected-tint-color", "rgba(255,149,0,.28)", "rgba(200,80,0,.14)"},
    {"--playing-color", "#4caf50", "#2e9e46"},
    {"--finished-color", "#363b40", "#e0e4e7"},
    {"--finished-text-color", "#767676", "#7c7c7c"},
    {"--focus-overlay-color", "#850000", "#850000"},
    {"--slider-fill-color", "#4a4a4a", "#e2e2e2"},
    {"--slider-fill-hover-color", "#606060", "#c4c4c4"},
    {"--cue-flash-color", "rgba(255,80,0,.55)", "rgba(200,60,0,.5)"},
    {"--playing-background-color", "rgba(255,100,0,.16)", "rgba(215,78,0,.15)"},
    {"--svg-filter",
     "brightness(0) saturate(100%) invert(96%) sepia(5%) saturate(14%) hue-rotate(340deg) "
     "brightness(96%) contrast(88%)",
     "brightness(0) saturate(100%) invert(0%) sepia(100%) saturate(7431%) hue-rotate(248deg) "
     "brightness(84%) contrast(87%)"},
    {"--svg-filter-finished", "brightness(0) invert(47%)", "brightness(0) invert(50%)"},
    {"--disabled-opacity", ".4", ".4"},
    {"--waveform-trim", "rgba(33,33,33,.75)", "rgba(250,250,250,.75)"},
    {"--waveform-marker", "rgba(255,255,255,.6)", "rgba(0,0,0,.5)"},
    {"--waveform-label-bg", "rgba(33,33,33,.6)", "rgba(250,250,250,.6)"},
    {"--cue-rich-color-red", "#ff6b6b", "#861f2e"},
    {"--cue-rich-color-blue", "#a5d8ff", "#124d82"},
    {"--cue-rich-color-yellow", "#ffe066", "#7a6a00"},
    {"--cue-rich-color-green", "#69db7c", "#217a32"},
    {"--group-purple", "#b197fc", "#6741d9"},
    {"--group-teal", "#63e6be", "#0b7285"},
    {"--group-pink", "#faa2c1", "#a61e4d"},
    {"--group-gray", "#adb5bd", "#495057"},
};

}  // namespace qv::ui::widgets::testing
