/*
 * Keeps the fixed rules of the secondary windows in one constant table and answers lookups from
 * it. A kind's enum value is its row number, so a lookup is plain indexing. Titles are made in two
 * steps: own_title fills in the name, then window_title puts the product name in front. The
 * opening flags live here too, as statics shared by all callers.
 */
#include "ui/windows/window_table.h"

#include <array>
#include <cassert>

namespace qv::ui::windows {
namespace {

using platform::shell::Focus;

// Rows must stand in the order of WindowKind: clock has the value 5 and so is the sixth row. A new
// kind needs its row at the matching place and a larger extent. Fields are set by position, so
// reordering WindowRule means reordering every row. Only the meters window has a minimum smaller
// than its opening size.
constexpr std::array<WindowRule, 9> kWindowTable{{
    {WindowKind::edit_cue,
     "Edit Cue",
     Sizing::relative,
     {1024, 640},
     {1024, 640},
     WindowSlot::popup,
     WhenOpen::replace,
     OpeningGuard::none,
     Reveal::when_styled,
     Focus::leave,
     Hints::shared_tooltip},
    {WindowKind::settings,
     "Settings",
     Sizing::relative,
     {1024, 640},
     {1024, 640},
     WindowSlot::popup,
     WhenOpen::replace,
     OpeningGuard::none,
     Reveal::when_styled,
     Focus::take,
     Hints::shared_tooltip},
    {WindowKind::edit_cue_text,
     "Edit cue text",
     Sizing::relative,
     {800, 400},
     {800, 400},
     WindowSlot::popup_text,
     WhenOpen::replace,
     OpeningGuard::none,
     Reveal::at_once,
     Focus::take,
     Hints::native_title},
    {WindowKind::import_cues,
     "Import cues from {}",
     Sizing::relative,
     {900, 600},
     {900, 600},
     WindowSlot::import_window,
     WhenOpen::focus_if_shown,
     OpeningGuard::import_window,
     Reveal::when_styled,
     Focus::leave,
     Hints::shared_tooltip},
    {WindowKind::batch_edit,
     "Batch Edit Cues",
     Sizing::relative,
     {900, 600},
     {900, 600},
     WindowSlot::batch_edit_window,
     WhenOpen::focus_if_shown,
     OpeningGuard::batch_edit_window,
     Reveal::when_styled,
     Focus::leave,
     Hints::shared_tooltip},
    {WindowKind::clock,
     "Clock",
     Sizing::fixed,
     {500, 166},
     {500, 166},
     WindowSlot::top_bar,
     WhenOpen::nothing,
     OpeningGuard::none,
     Reveal::when_styled,
     Focus::leave,
     Hints::native_title},
    {WindowKind::cue_text_viewer,
     "Cue text",
     Sizing::fixed,
     {500, 166},
     {500, 166},
     WindowSlot::top_bar,
     WhenOpen::nothing,
     OpeningGuard::none,
     Reveal::at_once,
     Focus::take,
     Hints::native_title},
    {WindowKind::meters,
     "Meters",
     Sizing::fixed,
     {520, 320},
     {300, 150},
     WindowSlot::meters_window,
     WhenOpen::nothing,
     OpeningGuard::none,
     Reveal::when_styled,
     Focus::take,
     Hints::native_title},
    {WindowKind::eq,
     "EQ - {}",
     Sizing::fixed,
     {960, 480},
     {960, 480},
     WindowSlot::eq_window,
     WhenOpen::replace,
     OpeningGuard::none,
     Reveal::when_styled,
     Focus::take,
     Hints::shared_tooltip},
}};

}  // namespace

std::span<const WindowRule> window_table() {
  return kWindowTable;
}

const WindowRule& window_rule(WindowKind kind) {
  // The index is not range-checked; the assert catches a row out of order, but only in builds
  // without NDEBUG.
  const WindowRule& rule = kWindowTable[static_cast<std::size_t>(kind)];
  assert(rule.kind == kind);
  return rule;
}

std::string window_title(std::string_view own) {
  std::string title = "Quorvelle - ";
  title += own;
  return title;
}

std::string own_title(const WindowRule& rule, std::string_view name) {
  std::string title(rule.own_title);
  // Only the first "{}" is replaced: "EQ - {}" with "Main" becomes "EQ - Main". A title without
  // the mark, such as "Clock", ignores the name.
  if (auto at = title.find("{}"); at != std::string::npos) title.replace(at, 2, name);
  return title;
}

std::atomic<bool>& opening_flag(OpeningGuard guard) {
  static std::atomic<bool> none{false};
  static std::atomic<bool> import_window{false};
  static std::atomic<bool> batch_edit_window{false};
  switch (guard) {
    case OpeningGuard::import_window:
      return import_window;
    case OpeningGuard::batch_edit_window:
      return batch_edit_window;
    case OpeningGuard::none:
      break;
  }
  // Gives unguarded kinds a valid reference too; open_window returns before asking for this one.
  return none;
}

}  // namespace qv::ui::windows
