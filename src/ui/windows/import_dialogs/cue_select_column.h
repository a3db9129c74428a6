// The checklist of cues that the batch edit and import windows show first:
// one flat, left-aligned toggle button per cue and "Select all". The ticked
// cue ids live in the caller's signal; the column only writes that set.
//
//   auto ticked = core::use_signal(std::set<std::string>{});
//   cue_select_column({.cues = cue_entries(project), .selected = ticked})
//
// The set may hold ids of cues that are not listed (removed meanwhile): no
// row shows them, and "Select all" drops them.
//
// Layout: "vertical import-column" holding a header row ("Cues" and "Select
// all", shown active while every listed cue is ticked) and the rows list
// "import-rows import-cue-rows vertical", a "cue-row-separator" before
// every row but the first. UI thread only.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "ui/core/component.h"
#include "ui/windows/import_dialogs/option_lists.h"

namespace qv::ui::windows {

using CueIdSet = std::set<std::string, std::less<>>;

struct CueSelectColumnProps {
  std::vector<CueEntry> cues;
  core::OwnedSignal<CueIdSet> selected{CueIdSet{}};
  bool operator==(const CueSelectColumnProps&) const = default;
};

// True when the list is not empty and every listed id is in the set.
bool all_ticked(const std::vector<CueEntry>& cues, const CueIdSet& selected);
// What "Select all" makes of the set: empty when all are ticked, else
// exactly the listed ids.
CueIdSet select_all_result(const std::vector<CueEntry>& cues, const CueIdSet& selected);
// A row's click: the id leaves the set when present, else joins it.
void toggle_cue(CueIdSet& selected, const std::string& id);

extern const core::FunctionComponent<CueSelectColumnProps> cue_select_column;

}  // namespace qv::ui::windows
