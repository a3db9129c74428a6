/*
 * Shows the selected cue's text in a floating window. Each render looks the cue up in the store
 * and passes its text to the cue text widget, which does the fitting.
 */
#include "ui/windows/cue_text_viewer/cue_text_viewer_window.h"

#include <string>
#include <utility>

#include "state/selection.h"
#include "ui/widgets/cue_text.h"
#include "ui/windows/window_host.h"
#include "ui/windows/window_root.h"

namespace qv::ui::windows {
namespace {

using core::el;
using core::VNode;

VNode render_cue_text_viewer_window(const CueTextViewerProps& props) {
  auto store = props.store;
  use_floating_window(store);

  // Read through the signals so that a new selection or a changed text
  // renders again.
  store->project.get();
  store->selected_cue.get();
  auto selected = state::get_selected_cue(*store);

  auto root = el("div").attr("class", "center-container full overflow-hidden cue-text-fill");
  // The root element is returned either way, so with no cue or no text the window keeps its frame
  // and loses only the widget.
  if (selected && !selected->text.empty()) {
    // The scroll position is a constant 0, not one taken from the store.
    root.append(widgets::cue_text(widgets::CueTextProps{.text = std::move(selected->text),
                                                        .scroll_behavior = "instant",
                                                        .scroll_after_fit = false,
                                                        .cue_scroll_pos = 0})
                    .key("cue-text"));
  }
  return root;
}

}  // namespace

const core::FunctionComponent<CueTextViewerProps> cue_text_viewer_window{
    "cue_text_viewer_window", render_cue_text_viewer_window};

}  // namespace qv::ui::windows
