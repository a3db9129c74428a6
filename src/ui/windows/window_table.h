// The secondary windows: each one's own title, size, slot and what an opener
// does when one is already open. One row per window; the openers read it.
//
//   const WindowRule& rule = window_rule(WindowKind::edit_cue);
//   window_title(own_title(rule, {}));   // "Quorvelle - Edit Cue"
//
// Relative windows open at 80 % of their parent's content, never below
// `size`, centred over the parent; fixed ones at `size` wherever the window
// manager puts them. Sizes are logical pixels.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/shell/reveal.h"
#include "platform/shell/window.h"

namespace qv::ui::windows {

enum class WindowKind : std::uint8_t {
  edit_cue,
  settings,
  edit_cue_text,
  import_cues,
  batch_edit,
  clock,
  cue_text_viewer,
  meters,
  eq,
};

enum class Sizing : std::uint8_t { relative, fixed };

// Where the open window is remembered. The clock and the cue text viewer
// are the top bar's own.
enum class WindowSlot : std::uint8_t {
  popup,
  popup_text,
  import_window,
  batch_edit_window,
  eq_window,
  meters_window,
  top_bar,
};
inline constexpr std::size_t kWindowSlots = 6;  // the ones the window host keeps

enum class WhenOpen : std::uint8_t {
  replace,         // the open one closes, the new one opens
  focus_if_shown,  // nothing new; the open one is focused if visible and not minimised
  nothing,         // nothing happens
};

// The creations that must not overlap: a second request while the first is
// still being created opens nothing.
enum class OpeningGuard : std::uint8_t { none, import_window, batch_edit_window };

// Whether a window is created hidden and shown once its page is styled.
enum class Reveal : std::uint8_t { at_once, when_styled };

// How a button's hint shows: in the window's one styled tooltip, or as the
// page's native title (the small windows, which draw no tooltip).
enum class Hints : std::uint8_t { shared_tooltip, native_title };

struct WindowRule {
  WindowKind kind;
  std::string_view own_title;  // "{}" stands for a name given at opening
  Sizing sizing;
  platform::shell::LogicalSize size;  // the base of a relative window
  platform::shell::LogicalSize minimum;
  WindowSlot slot;
  WhenOpen when_open;
  OpeningGuard guard;
  Reveal reveal;
  platform::shell::Focus focus;  // on reveal
  Hints hints;
};

std::span<const WindowRule> window_table();
const WindowRule& window_rule(WindowKind kind);

// The product name, a spaced hyphen and the window's own title.
std::string window_title(std::string_view own);
// The rule's own title with `name` in place of "{}".
std::string own_title(const WindowRule& rule, std::string_view name);

// True while a window under that guard is being created. Process-wide.
std::atomic<bool>& opening_flag(OpeningGuard guard);

}  // namespace qv::ui::windows
