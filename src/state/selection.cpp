/*
 * Moves the selection by writing positions in the project's cue list to the store. Single
 * selections mostly go through select_cue, which ends the multi-selection, clamps the position and
 * decides when to scroll. The group functions filter by the active group, so that group has to be
 * set before a cue is selected and scrolled to. Store values are read with peek(), which does not
 * subscribe the caller.
 */
#include "state/selection.h"

#include <algorithm>
#include <vector>

#include "state/cue_list_commands.h"
#include "state/page_scripts.h"

namespace qv::state {

namespace {

// Without the empty test, an empty id would match the cues that belong to no group.
bool in_group(const model::Cue& cue, const std::string& group_id) {
  return !group_id.empty() && cue.group == group_id;
}

}  // namespace

// `index` is signed so that a step up from the first cue can arrive as -1, which selects 0. In a
// list of five, 7 selects 4.
void select_cue(GlobalStore& store, std::int64_t index, Scroll scroll) {
  clear_multi_select(store);
  const std::size_t count = store.project.peek().cues.size();
  std::size_t selected = 0;
  if (count > 0 && index > 0) {
    selected = std::min(static_cast<std::uint64_t>(index), std::uint64_t{count - 1});
  }
  store.selected_cue.set(selected);

  const auto& cues = store.project.peek().cues;
  if (scroll == Scroll::no || selected >= cues.size()) {
    // Drops a scroll still pending from an earlier selection, which would otherwise move the list
    // later.
    store.pending_scroll_into_view_after_cue_text.set(false);
    return;
  }
  // The cue text panel changes height once it shows the new text; the main
  // window scrolls after that.
  if (!cues[selected].text.empty()) {
    store.pending_scroll_into_view_after_cue_text.set(true);
    return;
  }
  store.pending_scroll_into_view_after_cue_text.set(false);
  scroll_selected_cue_into_view(store);
}

// Leaves `selected_cue` as it is, so a further Shift click builds a new range from the same
// anchor. With the anchor at 2 and `index` 9 in a list of six, the range is 2 to 5.
void shift_select_cue(GlobalStore& store, std::size_t index) {
  const auto& cues = store.project.peek().cues;
  const std::string& group = store.active_group.peek();
  std::vector<std::size_t> range;
  if (!cues.empty()) {
    const std::size_t anchor = store.selected_cue.peek();
    const std::size_t lo = std::min(anchor, index);
    const std::size_t hi = std::min(std::max(anchor, index), cues.size() - 1);
    for (std::size_t i = lo; i <= hi; ++i) {
      if (group.empty() || in_group(cues[i], group)) range.push_back(i);
    }
  }
  store.multi_selected.set(std::move(range));
}

void select_adjacent_cue(GlobalStore& store, int step) {
  const std::size_t selected = store.selected_cue.peek();
  const std::string& group = store.active_group.peek();
  if (group.empty()) {
    // A step past either end is clamped by select_cue, which still ends the multi-selection; in a
    // group, a search that finds nothing changes nothing.
    select_cue(store, static_cast<std::int64_t>(selected) + step, Scroll::into_view);
    return;
  }
  // Within a group only the direction counts, and the search starts from the
  // selected cue even when it is not in the group.
  const auto& cues = store.project.peek().cues;
  std::optional<std::size_t> target;
  if (step >= 1) {
    for (std::size_t i = selected + 1; i < cues.size() && !target; ++i) {
      if (in_group(cues[i], group)) target = i;
    }
  } else {
    // `i` stays one above the position tested, so the unsigned count stops at 0 without wrapping.
    // The min keeps a selection past the end inside the list. From 4, with group cues at 1 and 3,
    // the first test hits 3.
    for (std::size_t i = std::min(selected, cues.size()); i > 0 && !target; --i) {
      if (in_group(cues[i - 1], group)) target = i - 1;
    }
  }
  if (target) select_cue(store, static_cast<std::int64_t>(*target), Scroll::into_view);
}

void select_all_in_group(GlobalStore& store, const std::string& group_id) {
  const std::string& active = store.active_group.peek();
  // Comes before the new multi-selection is stored, because activate_group clears it and may move
  // the selected cue.
  if (!active.empty() && active != group_id) activate_group(store, group_id);

  std::vector<std::size_t> members;
  const auto& cues = store.project.peek().cues;
  for (std::size_t i = 0; i < cues.size(); ++i) {
    if (in_group(cues[i], group_id)) members.push_back(i);
  }
  if (members.empty()) {
    clear_multi_select(store);
    return;
  }
  if (std::ranges::find(members, store.selected_cue.peek()) == members.end()) {
    // Set directly, since select_cue would also clear the multi-selection and could scroll.
    store.selected_cue.set(members.front());
  }
  store.multi_selected.set(std::move(members));
}

std::optional<model::Cue> get_selected_cue(const GlobalStore& store) {
  const auto& cues = store.project.peek().cues;
  const std::size_t selected = store.selected_cue.peek();
  if (selected >= cues.size()) return std::nullopt;
  return cues[selected];
}

// Counts the group's cues before `index`: with members at 1, 3 and 4, cue 4 is row 2. A cue
// outside the group gets the row it would take there.
std::size_t visible_cue_pos(const GlobalStore& store, std::size_t index) {
  const std::string& group = store.active_group.peek();
  if (group.empty()) return index;
  const auto& cues = store.project.peek().cues;
  const std::size_t end = std::min(index, cues.size());
  std::size_t row = 0;
  for (std::size_t i = 0; i < end; ++i) {
    if (in_group(cues[i], group)) ++row;
  }
  return row;
}

bool selected_cue_visible(const GlobalStore& store) {
  const std::string& group = store.active_group.peek();
  if (group.empty()) return true;
  const auto& cues = store.project.peek().cues;
  const std::size_t selected = store.selected_cue.peek();
  return selected < cues.size() && in_group(cues[selected], group);
}

void activate_group(GlobalStore& store, const std::string& group_id) {
  clear_multi_select(store);
  // Set before select_cue below, whose scroll works out the row from the active group.
  store.active_group.set(group_id);
  if (group_id.empty()) return;

  const auto& cues = store.project.peek().cues;
  const std::size_t selected = store.selected_cue.peek();
  if (selected < cues.size() && in_group(cues[selected], group_id)) return;
  for (std::size_t i = 0; i < cues.size(); ++i) {
    if (in_group(cues[i], group_id)) {
      select_cue(store, static_cast<std::int64_t>(i), Scroll::into_view);
      return;
    }
  }
}

// Covers the whole project, whatever group is shown.
void reset_played_cues(GlobalStore& store) {
  store.project.update([](model::Project& p) {
    for (model::Cue& cue : p.cues) cue.finished = false;
  });
}

void scroll_selected_cue_into_view(const GlobalStore& store) {
  const std::shared_ptr<PageScripts> page = store.main_window.lock();
  // The store does not keep the window alive; once it is gone there is nothing to scroll.
  if (!page) return;
  page->eval(scroll_row_script(visible_cue_pos(store, store.selected_cue.peek())));
}

}  // namespace qv::state
