// The one control through which the project's tags are managed and a
// track's tag conditions are set: a popup button "Tags" whose panel holds a
// field for a new tag's name and one row per project tag, sorted by name
// (byte order, stable; the project's own list keeps its order).
//
//   tags_editor({})                               // the top bar: project scope
//   tags_editor({.cue_index = c, .track_index = t})  // the cue editor's track
//
// Track scope needs both indices inside the project; anything else (a cue
// or track removed meanwhile, a cue without a track) gives project scope.
//   project rows: the name flips the tag's active flag; rename (Return or
//     the confirm button commits the trimmed name, an empty one changes
//     nothing; "Cancel rename" or closing the panel drops it); remove after
//     asking "Remove Tag".
//   track rows: the name adds the condition (requires off) or drops every
//     condition on that tag; the requirement button flips the first one and
//     is disabled while there is none. The button shows toggled while the
//     track has a condition.
// The new-tag text survives closing the panel; adding clears it unless it
// is blank. Takes the store and the window's dialog from the context; with
// neither it draws nothing. UI thread only.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/project.h"
#include "ui/core/component.h"
#include "ui/core/vnode.h"

namespace qv::ui::widgets {

// The tags' positions in display order.
std::vector<std::size_t> tags_in_name_order(const std::vector<model::Tag>& tags);
// White space off both ends.
std::string trim_blank(std::string_view text);

struct TagsEditorProps {
  std::optional<std::size_t> cue_index{};
  std::optional<std::size_t> track_index{};
  bool operator==(const TagsEditorProps&) const = default;
};

core::VNode render_tags_editor(const TagsEditorProps& props);
inline const core::FunctionComponent<TagsEditorProps> tags_editor{"tags_editor",
                                                                  render_tags_editor};

}  // namespace qv::ui::widgets
