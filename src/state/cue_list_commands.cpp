/*
 * Edits the cue list and keeps the selections in step with it. Selections are stored as positions,
 * not ids, so each reordering either clears the multi-selection or recomputes it. Inserting a cue
 * takes a number, then a place derived from the active group, then writes. A block move works out
 * its destination among the cues that stay, moves the block in one write and then maps the old
 * selected positions to new ones.
 */
#include "state/cue_list_commands.h"

#include <algorithm>
#include <iterator>

#include "model/ids.h"

namespace qv::state {

// The number is drawn inside a project write, so add_cue writes the project twice: once here and
// once to insert.
std::uint32_t get_new_cue_number(GlobalStore& store) {
  std::uint32_t number = 0;
  store.project.update([&](model::Project& p) { number = model::get_new_cue_number(p); });
  return number;
}

std::size_t cue_insertion_index(const GlobalStore& store) {
  const auto& cues = store.project.peek().cues;
  const std::string& group = store.active_group.peek();
  if (group.empty()) return cues.size();
  // Searches from the end, and `i` is the slot just after the cue tested. With groups A, B, A, B
  // and A active, the match is at index 2 and the result is 3.
  for (std::size_t i = cues.size(); i > 0; --i) {
    if (cues[i - 1].group == group) return i;
  }
  return cues.size();
}

std::size_t add_cue(GlobalStore& store) {
  model::Cue cue;
  cue.number = get_new_cue_number(store);
  cue.id = model::new_id();
  cue.name = kNewCueName;
  cue.group = store.active_group.peek();
  // The stored positions would point at the wrong cues once the insertion shifts the list.
  clear_multi_select(store);
  const std::size_t at = cue_insertion_index(store);
  store.project.update([&](model::Project& p) {
    p.cues.insert(p.cues.begin() + static_cast<std::ptrdiff_t>(at), std::move(cue));
  });
  return at;
}

// `to` is the final index, counted with the cue already taken out, so it needs no adjustment:
// moving 0 to 2 in A, B, C, D gives B, C, A, D. The two writes leave the list one cue short in
// between.
void move_cue(GlobalStore& store, std::size_t from, std::size_t to) {
  const std::size_t count = store.project.peek().cues.size();
  if (from >= count || to >= count) return;
  clear_multi_select(store);
  model::Cue moved;
  store.project.update([&](model::Project& p) {
    moved = std::move(p.cues[from]);
    p.cues.erase(p.cues.begin() + static_cast<std::ptrdiff_t>(from));
  });
  store.project.update([&](model::Project& p) {
    p.cues.insert(p.cues.begin() + static_cast<std::ptrdiff_t>(to), std::move(moved));
  });
}

void move_cues(GlobalStore& store, std::size_t dragged, std::size_t target) {
  std::vector<std::size_t> block = store.multi_selected.peek();
  std::ranges::sort(block);
  // Sorted and free of duplicates, the block allows the binary searches below, has its highest
  // index at the back and names each cue once for erasing.
  block.erase(std::ranges::unique(block).begin(), block.end());
  const std::size_t count = store.project.peek().cues.size();
  if (block.empty() || target >= count || block.back() >= count) return;

  auto in_block = [&](std::size_t i) { return std::ranges::binary_search(block, i); };
  // Place among the cues that stay: below the target when dragging down,
  // above it otherwise.
  std::size_t place = 0;
  // With five cues, block {1, 2} and target 3, dragging cue 1 down counts cues 0 and 3, so place
  // is 2 and the order becomes 0, 3, 1, 2, 4. Dragging block {3, 4} up to target 1 counts only cue
  // 0, giving 0, 3, 4, 1, 2.
  for (std::size_t i = 0; i < count; ++i) {
    if (in_block(i)) continue;
    if (dragged < target ? i <= target : i < target) ++place;
  }

  store.project.update([&](model::Project& p) {
    std::vector<model::Cue> moved;
    moved.reserve(block.size());
    // Erases from the highest index down so that the lower ones stay valid; the reversal
    // afterwards restores the block's order.
    for (auto i = block.rbegin(); i != block.rend(); ++i) {
      moved.push_back(std::move(p.cues[*i]));
      p.cues.erase(p.cues.begin() + static_cast<std::ptrdiff_t>(*i));
    }
    std::ranges::reverse(moved);
    p.cues.insert(p.cues.begin() + static_cast<std::ptrdiff_t>(place),
                  std::make_move_iterator(moved.begin()), std::make_move_iterator(moved.end()));
  });

  std::vector<std::size_t> now_selected(block.size());
  for (std::size_t k = 0; k < block.size(); ++k) now_selected[k] = place + k;
  store.multi_selected.set(std::move(now_selected));

  const std::size_t selected = store.selected_cue.peek();
  std::size_t new_selected = 0;
  // A selected cue in the block keeps its rank there. Another one first loses the block cues
  // before it, then gains the whole block if it lies at or after `place`. With block {1, 2} and
  // place 2, cue 3 becomes 1 and cue 4 becomes 2, then 4 again.
  if (auto rank = std::ranges::lower_bound(block, selected);
      rank != block.end() && *rank == selected) {
    new_selected = place + static_cast<std::size_t>(rank - block.begin());
  } else {
    const auto below = static_cast<std::size_t>(rank - block.begin());
    const std::size_t among_unmoved = selected - below;
    new_selected = among_unmoved < place ? among_unmoved : among_unmoved + block.size();
  }
  store.selected_cue.set(new_selected);
}

void clear_multi_select(GlobalStore& store) {
  // Its readers redraw on every write; an empty selection stays quiet.
  if (store.multi_selected.peek().empty()) return;
  store.multi_selected.set({});
}

// Returns a copy, in the order the multi-selection is stored, so the caller may change the
// selection while going through it.
std::vector<std::size_t> selection_for(const GlobalStore& store, std::size_t cue) {
  const auto& multi = store.multi_selected.peek();
  if (std::ranges::find(multi, cue) != multi.end()) return multi;
  return {cue};
}

std::optional<runtime::TaskHandle<void>> set_path_for_audio_track(
    const std::shared_ptr<GlobalStore>& store, const AnalysisLinks& links,
    comms::AudioTrackPathInfo request) {
  // set_path_then looks only at the first cue with the id.
  return set_path_then(store, links, std::move(request));
}

}  // namespace qv::state
