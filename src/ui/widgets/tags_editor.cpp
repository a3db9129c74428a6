/*
 * Renders the "Tags" button and its panel, which works in one of two modes. With a valid cue and
 * track it shows a grid for attaching tags to that track; otherwise it lists the project's tags
 * for switching, renaming and removal. Both modes can add tags. The panel reads the project from
 * the store, and its handlers write back through store updates that look up their target again,
 * because the project may have changed since the render. Drafts live in local signals outside the
 * panel, so they do not depend on its content staying built.
 */
#include "ui/widgets/tags_editor.h"

#include <algorithm>
#include <memory>
#include <numeric>
#include <utility>

#include "state/alert_store.h"
#include "state/confirmation_flows.h"
#include "state/global_store.h"
#include "state/project_store_ops.h"
#include "ui/widgets/button.h"
#include "ui/widgets/icons.h"
#include "ui/widgets/popup_button.h"
#include "ui/widgets/text_input.h"

namespace qv::ui::widgets {
namespace {

using core::el;
using core::VNode;
using Store = std::shared_ptr<state::GlobalStore>;

// The rename in progress: which tag, and the text typed so far. Held by id, so it still fits after
// tags are added or reordered.
struct Renaming {
  std::string tag_id;
  std::string name;
  bool operator==(const Renaming&) const = default;
};

// Copied into handlers; the copies share the same signals. There is one `renaming` slot, so at
// most one tag is being renamed.
struct Local {
  core::OwnedSignal<bool> open{false};
  core::OwnedSignal<std::string> new_name{std::string()};
  core::OwnedSignal<std::optional<Renaming>> renaming{std::nullopt};
};

// Indices rather than a reference, since handlers keep this longer than the track is sure to
// exist.
struct TrackAt {
  std::size_t cue;
  std::size_t track;
};

// Empty means project mode, which is also the result when an index no longer fits the project. The
// cue is checked before its tracks are indexed.
std::optional<TrackAt> track_scope(const model::Project& project, const TagsEditorProps& props) {
  if (!props.cue_index || !props.track_index) return std::nullopt;
  if (*props.cue_index >= project.cues.size()) return std::nullopt;
  if (*props.track_index >= project.cues[*props.cue_index].tracks.size()) return std::nullopt;
  return TrackAt{*props.cue_index, *props.track_index};
}

// Runs `edit` on the track if both indices still hold.
void edit_track(const Store& store, TrackAt at, const std::function<void(model::Track&)>& edit) {
  store->project.update([&](model::Project& p) {
    // Checked inside the update, against the project as it is at the click rather than as it was
    // rendered.
    if (at.cue >= p.cues.size() || at.track >= p.cues[at.cue].tracks.size()) return;
    edit(p.cues[at.cue].tracks[at.track]);
  });
}

void edit_tag(const Store& store, const std::string& id,
              const std::function<void(model::Tag&)>& edit) {
  store->project.update([&](model::Project& p) {
    // A tag removed in the meantime is not found, and the edit is dropped.
    auto found = std::ranges::find(p.tags, id, &model::Tag::id);
    if (found != p.tags.end()) edit(*found);
  });
}

void add_from_field(const Local& local, const Store& store) {
  std::string name = trim_blank(local.new_name.peek());
  // A blank name adds nothing and leaves the field as typed.
  if (name.empty()) return;
  state::add_tag(*store, std::move(name));
  local.new_name.set(std::string());
}

// Reached from both Enter and the confirm button. A name that is blank after trimming ends the
// rename and keeps the old name.
void commit_rename(const Local& local, const Store& store) {
  const auto& renaming = local.renaming.peek();
  if (!renaming) return;
  std::string name = trim_blank(renaming->name);
  std::string id = renaming->tag_id;
  // `renaming` refers to the signal's own value, so name and id are copied out before this clears
  // it.
  local.renaming.set(std::nullopt);
  if (!name.empty()) edit_tag(store, id, [&](model::Tag& t) { t.name = std::move(name); });
}

VNode icon_button(std::string_view icon, std::string hint, std::function<void()> act) {
  return default_button(DefaultButtonProps{
      .icon = icon,
      .hint = std::move(hint),
      .onclick = [act = std::move(act)](const core::PageEvent&) { act(); },
  });
}

// Shows one tag either as a rename field with confirm and cancel, or as a toggle with rename and
// delete.
VNode project_row(const Local& local, const Store& store,
                  const std::shared_ptr<state::AlertStore>& alerts, const model::Tag& tag) {
  auto row = el("div").attr("class", "horizontal");
  const auto& renaming = local.renaming.get();
  const std::string id = tag.id;
  if (renaming && renaming->tag_id == id) {
    row.append(text_input(TextInputProps{
        .value = renaming->name,
        .oninput =
            [local](const std::string& text) {
              // Input can arrive after the rename has ended, and writing through an empty optional
              // would be undefined.
              if (!local.renaming.peek()) return;
              local.renaming.update([&](std::optional<Renaming>& r) { r->name = text; });
            },
        .class_name = "fill",
        .autofocus = true,
        .onreturn = [local, store] { commit_rename(local, store); },
    }));
    row.append(icon_button(icons::CONFIRM, {}, [local, store] { commit_rename(local, store); }));
    row.append(
        icon_button(icons::CANCEL, "Cancel rename", [local] { local.renaming.set(std::nullopt); }));
    return row;
  }
  row.append(default_button(DefaultButtonProps{
      .toggled = tag.active,
      .text = tag.name,
      .fill = true,
      .text_align = ButtonTextAlign::Left,
      .onclick =
          [store, id](const core::PageEvent&) {
            // Flips the stored flag rather than the rendered one, so two quick clicks cancel out.
            edit_tag(store, id, [](model::Tag& t) { t.active = !t.active; });
          },
  }));
  // The draft starts with the current name. Starting a rename on another tag replaces an
  // unfinished one.
  row.append(icon_button(icons::RENAME, {}, [local, id, name = tag.name] {
    local.renaming.set(Renaming{id, name});
  }));
  row.append(icon_button(icons::DELETE, {}, [store, alerts, id] {
    if (alerts) state::confirm_remove_tag(store, *alerts, id);
  }));
  return row;
}

// Appends exactly two cells, one to attach the tag and one for its requirement, to fill a row of
// the two-column grid.
void track_row(VNode& grid, const Store& store, TrackAt at, const model::Track& track,
               const model::Tag& tag) {
  const std::string id = tag.id;
  auto first = std::ranges::find(track.tags, id, &model::TrackTag::id);
  // `first` may only be dereferenced when this is true; the expressions below test `has` before
  // they do so.
  const bool has = first != track.tags.end();
  grid.append(default_button(DefaultButtonProps{
      .toggled = has,
      .text = tag.name,
      .fill = true,
      .text_align = ButtonTextAlign::Left,
      .onclick =
          [store, at, id](const core::PageEvent&) {
            edit_track(store, at, [&](model::Track& t) {
              if (std::ranges::find(t.tags, id, &model::TrackTag::id) != t.tags.end()) {
                // Removes every entry with this id. Were a duplicate left behind, the tag would
                // still show as attached.
                std::erase_if(t.tags, [&](const model::TrackTag& c) { return c.id == id; });
              } else {
                // A newly attached tag starts as "requires off".
                t.tags.push_back(model::TrackTag{.id = id, .requiresactive = false});
              }
            });
          },
  }));
  grid.append(default_button(DefaultButtonProps{
      .toggled = has && first->requiresactive,
      .text = !has                    ? "not required"
              : first->requiresactive ? "requires on"
                                      : "requires off",
      .fill = true,
      .disabled = !has,
      .onclick =
          [store, at, id](const core::PageEvent&) {
            edit_track(store, at, [&](model::Track& t) {
              auto c = std::ranges::find(t.tags, id, &model::TrackTag::id);
              // The tag may have been detached since the render, so the lookup is repeated and a
              // miss does nothing.
              if (c != t.tags.end()) c->requiresactive = !c->requiresactive;
            });
          },
  }));
}

VNode panel(const Local& local, const Store& store,
            const std::shared_ptr<state::AlertStore>& alerts, const TagsEditorProps& props) {
  const model::Project& project = store->project.get();
  auto field =
      el("div")
          .attr("class", "horizontal")
          .child(text_input(TextInputProps{
              .value = local.new_name.get(),
              .oninput = [local](const std::string& text) { local.new_name.set(text); },
              .class_name = "fill",
              .placeholder = "Enter new tag name",
              .autofocus = true,
              .onreturn = [local, store] { add_from_field(local, store); },
          }))
          .child(icon_button(icons::ADD, {}, [local, store] { add_from_field(local, store); }));
  auto out = el("div").attr("class", "vertical stretch-2").child(std::move(field));
  const auto order = tags_in_name_order(project.tags);
  // The scope is worked out on each build, so a track that disappears turns the panel into the
  // project list.
  if (auto at = track_scope(project, props)) {
    // Without tags only the name field is shown, with no empty grid below it.
    if (order.empty()) return out;
    const model::Track& track = project.cues[at->cue].tracks[at->track];
    auto grid = el("div").attr("class", "grid-2");
    for (std::size_t i : order) track_row(grid, store, *at, track, project.tags[i]);
    out.append(std::move(grid));
  } else {
    for (std::size_t i : order) out.append(project_row(local, store, alerts, project.tags[i]));
  }
  return out;
}

}  // namespace

// Sorts indices and leaves the project's own order alone. Names "b", "a", "B" give 2, 1, 0, as
// capitals come before small letters in byte order; equal names keep their project order.
std::vector<std::size_t> tags_in_name_order(const std::vector<model::Tag>& tags) {
  std::vector<std::size_t> order(tags.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // std::string compares bytes as unsigned char: UTF-8 sorts by code point.
  std::ranges::stable_sort(
      order, [&](std::size_t a, std::size_t b) { return tags[a].name < tags[b].name; });
  return order;
}

// "  a b " has its first kept character at 2 and its last at 4, giving "a b". Only the listed
// ASCII blanks are trimmed, so a no-break space stays.
std::string trim_blank(std::string_view text) {
  constexpr std::string_view kBlank = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kBlank);
  // Text of blanks only ends here, so the search from the end is certain to find a character.
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kBlank);
  return std::string(text.substr(first, last - first + 1));
}

VNode render_tags_editor(const TagsEditorProps& props) {
  auto store = core::use_context<state::GlobalStore>();
  auto alerts = core::use_context<state::AlertStore>();
  const Local& local = core::use_first([] { return Local{}; });
  // Closing the panel drops an unfinished rename.
  core::use_effect([local] {
    // Reading `open` makes the effect run again when the panel opens or closes. The untracked
    // block keeps `renaming` from becoming a second trigger.
    if (!local.open.get())
      reactive::untracked([&] {
        if (local.renaming.peek()) local.renaming.set(std::nullopt);
      });
    return core::Cleanup{};
  });
  // Placed after the hook calls, so they run in the same order whether or not there is a store.
  if (!store) return VNode();

  bool toggled = false;
  const model::Project& project = store->project.get();
  if (auto at = track_scope(project, props)) {
    // The button lights up when the track has at least one tag; in project mode it stays unlit.
    toggled = !project.cues[at->cue].tracks[at->track].tags.empty();
  }
  // The content builder runs after this render has returned, so it captures the stores and props
  // by value.
  return popup_button(PopupButtonProps{
      .open = local.open,
      .text = "Tags",
      .icon = icons::TAGS,
      .toggled = toggled,
      .children = [local, store, alerts, props] { return panel(local, store, alerts, props); },
  });
}

}  // namespace qv::ui::widgets
