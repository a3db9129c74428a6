/*
 * Draws a form that picks cues from the project held in the import store and chooses where their
 * outputs and control devices go. The outer component deals with the window: its keys, letting go
 * of the source, and an empty frame when nothing is loaded. The body holds three signals, the
 * ticked ids and two mappings. Each render turns the ticked ids into cue indices, those indices
 * decide which mapping rows appear, and the submit handler reads the signals again to build the
 * import request before it closes the window.
 */
#include "ui/windows/import_cues/import_cues_window.h"

#include <string>
#include <utility>
#include <vector>

#include "project/import.h"
#include "state/import_store.h"
#include "ui/widgets/button.h"
#include "ui/widgets/dropdown.h"
#include "ui/windows/import_cues/import_sources.h"
#include "ui/windows/import_dialogs/cue_select_column.h"
#include "ui/windows/import_dialogs/form_window.h"
#include "ui/windows/import_dialogs/option_lists.h"

namespace qv::ui::windows {
namespace {

using core::el;
using core::PageEvent;
using core::VNode;

// The ascending source-cue indices whose id is ticked.
std::vector<std::size_t> ticked_indices(const model::Project& source, const CueIdSet& ticked) {
  // Walks the project rather than the set, so the result follows cue order and ids without a cue
  // drop out. With cues a, b, c and a and c ticked it gives {0, 2}; cues that share a ticked id
  // are all picked.
  std::vector<std::size_t> indices;
  for (std::size_t i = 0; i < source.cues.size(); ++i) {
    if (ticked.contains(source.cues[i].id)) indices.push_back(i);
  }
  return indices;
}

// One list of mapping rows: the source's name for each id and the choice of
// target.
VNode mapping_rows(const std::vector<std::string>& ids, const model::Project& source,
                   const std::vector<widgets::DropdownOption>& options,
                   const core::OwnedSignal<ImportMapping>& mapping, bool devices) {
  auto rows = el("div").attr("class", "import-rows import-cue-rows vertical");
  const ImportMapping& current = mapping.get();
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::string& id = ids[i];
    std::vector<VNode> parts;
    // The separator sits inside the keyed fragment of the row below it, so the two come and go
    // together.
    if (i > 0) parts.push_back(el("div").attr("class", "cue-row-separator"));
    const std::string name =
        devices ? source_device_name(source, id) : source_output_name(source, id);
    // The dropdown shows the stored target, or the import-as-new value while the mapping has no
    // entry for this id; onchange then creates or overwrites that entry.
    parts.push_back(
        el("div")
            .attr("class", "horizontal space-between import-row")
            .child(el("div").attr("class", "label nowrap-elipsis").child(core::text(name)))
            .child(widgets::dropdown(widgets::DropdownProps{
                .options = options,
                .value = mapped_target(current, id),
                .onchange =
                    [mapping, id](std::string value, std::string) {
                      mapping.update([&](ImportMapping& m) { m[id] = std::move(value); });
                    },
            })));
    rows.append(core::fragment(std::move(parts)).key(id));
  }
  return rows;
}

VNode render_import_cues_body(const ImportCuesProps& props) {
  auto store = props.store;
  auto imports = props.imports;
  auto close = use_close_window();
  auto ticked = core::use_signal(CueIdSet{});
  // Filled once from the whole source, before anything is ticked.
  auto outputs = core::use_signal(ImportMapping{});
  auto devices = core::use_signal(ImportMapping{});
  core::use_first([&] {
    if (const auto& loaded = imports->import_project.peek()) {
      const model::Project& open = store->project.peek();
      // Each output the source's cues use gets its entry now, so a choice outlasts its row:
      // unticking a cue can hide the row, and ticking it again shows the same target.
      outputs.set(prefill_output_mapping(loaded->project, open));
      devices.set(prefill_device_mapping(loaded->project, open));
    }
    return true;
  });

  const auto& loaded = imports->import_project.get();
  // The references below point into the held project, so the form can't be built without one.
  if (!loaded) return core::fragment({});
  const model::Project& source = loaded->project;
  const model::Project& open = store->project.get();
  // Both lookups work from cue indices, and so does the button's count: two picked cues read
  // "Import 2 cues".
  const std::vector<std::size_t> picks = ticked_indices(source, ticked.get());
  const auto used_outputs = project::referenced_output_ids(source, picks);
  const auto used_devices = project::referenced_control_device_ids(source, picks);

  auto column = el("div").attr("class", "vertical import-column");
  column.append(el("div")
                    .key("outputs-title")
                    .attr("class", "label import-column-title")
                    .child(core::text("Outputs")));
  if (used_outputs.empty()) {
    column.append(el("div")
                      .key("outputs")
                      .attr("class", "import-rows import-cue-rows vertical")
                      .child(el("div")
                                 .attr("class", "alert-content label import-empty")
                                 .child(core::text("Select cues to see the outputs they use."))));
  } else {
    column.append(mapping_rows(used_outputs, source, import_output_options(open), outputs, false)
                      .key("outputs"));
  }
  if (!used_devices.empty()) {
    column.append(el("div")
                      .key("devices-title")
                      .attr("class", "label import-column-title")
                      .child(core::text("Control Devices")));
    column.append(mapping_rows(used_devices, source, import_device_options(open), devices, true)
                      .key("devices"));
  }

  auto columns = el("div")
                     .attr("class", "horizontal import-columns")
                     .child(cue_select_column(CueSelectColumnProps{
                                                  .cues = cue_entries(source),
                                                  .selected = ticked,
                                              })
                                .key("cues"))
                     .child(std::move(column).key("mapping"));

  // Everything is read with peek at the click, so the request carries the values of that moment
  // and not those of the render that made the handler.
  auto run_import = [store, imports, ticked, outputs, devices, close](const PageEvent&) {
    if (const auto& held = imports->import_project.peek()) {
      const model::Project source_copy = held->project;
      project::ImportRequest request{
          .source = source_copy,
          .source_path = held->path,
          .picks = ticked_indices(source_copy, ticked.peek()),
          .output_mapping = outputs.peek(),
          .device_mapping = devices.peek(),
      };
      // With nothing picked there is no import call, yet the window still closes. The import comes
      // before close(), because the window's unmount empties the import store.
      if (!request.picks.empty()) state::import_cues(*store, request);
    }
    close();
  };
  auto bottom = form_window_buttons(close, import_button_text(picks.size()), picks.empty(),
                                    std::move(run_import));

  std::vector<VNode> roots;
  roots.push_back(std::move(columns).key("columns"));
  roots.push_back(std::move(bottom).key("bottom"));
  return core::fragment(std::move(roots));
}

VNode render_import_cues_window(const ImportCuesProps& props) {
  use_form_window_keys();
  // The pointer is captured by value so the store can still be reached at unmount; it is null when
  // the props had none.
  core::use_unmount([imports = props.imports] {
    if (imports) imports->import_project.set(std::nullopt);
  });
  // The hooks above run even when a store is missing, so Escape still closes the empty frame.
  if (!props.store || !props.imports) return form_window_frame(core::fragment({}));
  const auto& loaded = props.imports->import_project.get();
  if (!loaded) return form_window_frame(core::fragment({}));
  return form_window_frame(import_cues_body(props).key(loaded->path.string()));
}

}  // namespace

std::string import_button_text(std::size_t ticked) {
  if (ticked == 0) return "Import";
  if (ticked == 1) return "Import 1 cue";
  return "Import " + std::to_string(ticked) + " cues";
}

const core::FunctionComponent<ImportCuesProps> import_cues_window{"import_cues_window",
                                                                  render_import_cues_window};
const core::FunctionComponent<ImportCuesProps> import_cues_body{"import_cues_body",
                                                                render_import_cues_body};

}  // namespace qv::ui::windows
