// A cue's text, plain or HTML, shown as large as its box allows: the main
// window's band and the cue text viewer.
//
//   cue_text(CueTextProps{.text = cue.text, .scroll_behavior = "instant",
//                         .scroll_after_fit = store.pending_scroll, .cue_scroll_pos = row})
//
// Markup (ids from one UUID made at the first render):
//   <div class="cue-text">
//     <div id="cue-txt-w-{uuid}" class="cue-text-content" data-cue-scroll-pos="5"
//          data-scroll-after-fit="0">               (mounted: install_cue_text_fit)
//       <span id="cue-txt-b-{uuid}" class="cue-text-body" style="opacity: 0;">
//         sanitised cue_text_display_html(text)
//
// The page finds the font size: once the box is mounted, a script binary
// searches the whole pixel sizes from 6 up to the box's
// "--cue-text-max-font-size" (72px in the band, 2000px under .cue-text-fill;
// 72 when unset) for the largest at which the text fits, and shows the text
// two frames after it is laid out at that size. It fits again on every
// resize of the box and every change of the text; a newer fit makes each
// frame step of an older one stop. A box without room is not fitted (the
// text stays hidden until it has room); text that does not fit at 6 px stays
// at 6 px, clipped.
//
// With data-scroll-after-fit "1" each fit then centres row
// data-cue-scroll-pos of "cue-list-scroll" (pitch: --element-height +
// --padding + --border-width + 2 x --separator-spacing) and sends
// {"type":"cueTextDidScroll"} through the page-level send, so every
// page-event installation of the window receives it, even long after the
// script's own evaluation completed. Those two attributes are read at each
// fit; changing them alone fits nothing.
//
// Page-side state lives on the window object under "_cueTextState_",
// "_cueTextRO_" and "_cueTextMO_" + box id; unmounting disposes of it.
// UI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ui/core/component.h"
#include "ui/core/page_host.h"
#include "ui/core/vnode.h"

namespace qv::ui::widgets {

struct CueTextProps {
  std::string text{};             // as stored: plain text or HTML
  std::string scroll_behavior{};  // for the list's scrollTo ("instant")
  bool scroll_after_fit = false;
  std::uint64_t cue_scroll_pos = 0;
  bool operator==(const CueTextProps&) const = default;
};

core::VNode render_cue_text(const CueTextProps& props);
inline const core::FunctionComponent<CueTextProps> cue_text{"cue_text", render_cue_text};

// The scripts, with every value put in as a JSON string literal.
std::string cue_text_fit_script(std::string_view box_id, std::string_view text_id,
                                std::string_view scroll_behavior);
std::string cue_text_teardown_script(std::string_view box_id);

// Evaluate them in `page` without waiting. Installing again for the same box
// replaces the installation; a teardown of one that is gone does nothing.
void install_cue_text_fit(core::PageHost& page, std::string_view box_id, std::string_view text_id,
                          std::string_view scroll_behavior);
void teardown_cue_text_fit(core::PageHost& page, std::string_view box_id);

}  // namespace qv::ui::widgets
