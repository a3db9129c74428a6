/*
 * Supplies the scroll container's id and the flash overlay, whose id carries the item index so one
 * row can be found.
 */
#include "ui/rows/cue_list.h"

namespace qv::ui::rows {

std::string_view list_scroll_id(CueListType type) {
  return type == CueListType::Main || type == CueListType::PlayOnly ? "cue-list-scroll" : "";
}

core::VNode row_overlay(std::size_t index) {
  return core::el("div")
      .attr("class", "cue-row-overlay")
      .attr("id", "cue-row-overlay-" + std::to_string(index));
}

}  // namespace qv::ui::rows
