/*
 * Draws a checklist over a set of cue ids that the caller owns. Each render derives the toggled
 * state of the rows and of "Select all" from that set, and each click writes a changed set back to
 * the signal, so the column keeps no selection of its own. The set logic lives in three plain
 * functions that need no page.
 */
#include "ui/windows/import_dialogs/cue_select_column.h"

#include <algorithm>
#include <string>
#include <utility>

#include "ui/widgets/button.h"

namespace qv::ui::windows {
namespace {

using core::el;
using core::PageEvent;
using core::VNode;

VNode render_cue_select_column(const CueSelectColumnProps& props) {
  const CueIdSet& selected = props.selected.get();
  const bool all = all_ticked(props.cues, selected);

  auto header = el("div").attr("class", "horizontal space-between import-row");
  header.append(el("div").attr("class", "label").child(core::text("Cues")));
  // The click reads the set as it is at that moment, but the cue list is the one captured when the
  // button was drawn.
  header.append(widgets::default_button(widgets::DefaultButtonProps{
      .toggled = all,
      .text = "Select all",
      .onclick = [signal = props.selected, cues = props.cues](
                     const PageEvent&) { signal.set(select_all_result(cues, signal.peek())); },
  }));

  auto rows = el("div").attr("class", "import-rows import-cue-rows vertical");
  // Keyed by place: the rows hold no state, and a source file may repeat an id.
  for (std::size_t i = 0; i < props.cues.size(); ++i) {
    const auto& [id, label] = props.cues[i];
    std::vector<VNode> row;
    if (i > 0) row.push_back(el("div").attr("class", "cue-row-separator"));
    row.push_back(widgets::default_button(widgets::DefaultButtonProps{
        .button_type = widgets::ButtonType::Flat,
        .toggled = selected.contains(id),
        .text = label,
        .text_align = widgets::ButtonTextAlign::Left,
        .onclick =
            [signal = props.selected, id](const PageEvent&) {
              // Rows are toggled by id, so rows that repeat an id show and change the same tick.
              signal.update([&](CueIdSet& set) { toggle_cue(set, id); });
            },
    }));
    rows.append(core::fragment(std::move(row)).key(std::to_string(i)));
  }

  return el("div")
      .attr("class", "vertical import-column")
      .child(std::move(header).key("header"))
      .child(std::move(rows).key("rows"));
}

}  // namespace

bool all_ticked(const std::vector<CueEntry>& cues, const CueIdSet& selected) {
  // all_of is true for an empty range, so the explicit check keeps "Select all" from looking
  // active over an empty list.
  return !cues.empty() && std::all_of(cues.begin(), cues.end(), [&](const CueEntry& entry) {
    return selected.contains(entry.first);
  });
}

CueIdSet select_all_result(const std::vector<CueEntry>& cues, const CueIdSet& selected) {
  if (all_ticked(cues, selected)) return {};
  // Built from the list alone, so ids that are no longer listed fall away: cues {a, b} with {a, z}
  // ticked give {a, b}, and a second click gives the empty set.
  CueIdSet all;
  for (const auto& entry : cues) all.insert(entry.first);
  return all;
}

void toggle_cue(CueIdSet& selected, const std::string& id) {
  if (auto it = selected.find(id); it != selected.end()) {
    selected.erase(it);
  } else {
    selected.insert(id);
  }
}

const core::FunctionComponent<CueSelectColumnProps> cue_select_column{"cue_select_column",
                                                                      render_cue_select_column};

}  // namespace qv::ui::windows
