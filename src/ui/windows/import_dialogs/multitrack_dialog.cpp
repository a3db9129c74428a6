/*
 * Draws a modal card that turns the held audio files into tracks. Its signals keep one output
 * choice per file, matched by index, plus the volume in decibels and the name for a new cue. The
 * handlers get these bundled in a small struct and read them when they fire; submit pairs files
 * with choices, then adds either a new cue or tracks to the target cue. The ways out of the dialog
 * drawn here all end in close_multitrack, which empties the store that the dialog draws from.
 */
#include "ui/windows/import_dialogs/multitrack_dialog.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "state/clipboard.h"
#include "state/cue_editor_ops.h"
#include "state/cues_from_files.h"
#include "state/global_store.h"
#include "ui/widgets/button.h"
#include "ui/widgets/dropdown.h"
#include "ui/widgets/stepper.h"
#include "ui/widgets/text_input.h"
#include "ui/windows/import_dialogs/option_lists.h"

namespace qv::ui::windows {
namespace {

using core::el;
using core::EventType;
using core::PageEvent;
using core::VNode;

constexpr double kStartVolumeDb = -14.0;

// Copied into the handlers: the shared pointers keep both stores alive, and the signals give the
// current values when a handler runs.
struct Dialog {
  std::shared_ptr<state::GlobalStore> store;
  std::shared_ptr<state::ImportStore> imports;
  core::OwnedSignal<std::vector<OutputChoice>> choices;
  core::OwnedSignal<double> volume;
  core::OwnedSignal<std::string> name;
};

// Runs from the submit button and from Return in the name field. The files are copied out of the
// store first, and the dialog is closed last whichever branch was taken.
void submit(const Dialog& d) {
  const auto& held = d.imports->multitrack_files.peek();
  const std::vector<std::filesystem::path> files =
      held ? *held : std::vector<std::filesystem::path>{};
  const auto entries = multitrack_entries(files, d.choices.peek());
  // The signal holds decibels, while the state functions take the factor derived from them; one
  // factor serves all the files.
  const double factor = state::multitrack_volume(d.volume.peek());
  const std::optional<std::string> target = d.imports->multitrack_target_cue.peek();
  if (!target) {
    state::add_multitrack_cue(*d.store, entries, d.name.peek(), factor);
  } else if (auto index = state::cue_index_by_id(d.store->project.peek(), *target)) {
    state::add_multitrack_tracks(*d.store, *index, entries, factor);
  } else {
    d.store->notify(state::NotificationLevel::error, std::string(kMultitrackCueGone));
  }
  d.imports->close_multitrack();
}

VNode file_row(const Dialog& d, std::size_t i, const std::filesystem::path& file,
               const std::vector<widgets::DropdownOption>& options,
               const std::vector<OutputChoice>& choices) {
  // The row finds its choice by the file's index. Both the read and the write check the bounds, so
  // a list of another length shows an empty value or ignores the change instead of reaching past
  // its end. The label is stored with the id because the track entries carry both.
  return el("div")
      .attr("class", "horizontal space-between import-row")
      .child(
          el("div").attr("class", "label nowrap-elipsis").child(core::text(file_stem_label(file))))
      .child(widgets::dropdown(widgets::DropdownProps{
          .options = options,
          .value = i < choices.size() ? choices[i].first : std::string(),
          .onchange =
              [choices = d.choices, i](std::string value, std::string label) {
                choices.update([&](std::vector<OutputChoice>& list) {
                  if (i < list.size()) list[i] = {std::move(value), std::move(label)};
                });
              },
      }));
}

VNode render_multitrack_dialog(const MultitrackDialogProps&) {
  auto store = core::use_context<state::GlobalStore>();
  auto imports = core::use_context<state::ImportStore>();
  auto choices = core::use_signal(std::vector<OutputChoice>{});
  auto volume = core::use_signal(kStartVolumeDb);
  auto name = core::use_signal(std::string("New cue"));
  if (!store || !imports) return VNode();
  // Placed after the null check because it dereferences both stores.
  core::use_first([&] {
    const auto& files = imports->multitrack_files.peek();
    const std::size_t count = files ? files->size() : 0;
    // One entry per file keeps the choices in step with the files: three files give three copies
    // of the default output. A missing list counts as zero files.
    choices.set(std::vector<OutputChoice>(count, default_multitrack_output(store->project.peek())));
    return true;
  });
  const Dialog d{store, imports, choices, volume, name};

  const auto& held = imports->multitrack_files.get();
  // Closing clears the files, so a render that comes before the window drops the dialog draws an
  // empty node.
  if (!held) return VNode();
  const bool to_cue = imports->multitrack_target_cue.get().has_value();
  const auto options = multitrack_output_options(store->project.get());
  const auto& current = choices.get();

  // The empty handlers are there for their stop_propagation option: without it a press inside the
  // card would reach the backdrop's mousedown handler and close the dialog.
  auto card = el("div")
                  .attr("class", "alert-card import-card vertical")
                  .on(EventType::mousedown, [](const PageEvent&) {}, {.stop_propagation = true})
                  .on(EventType::click, [](const PageEvent&) {}, {.stop_propagation = true});
  card.append(el("div")
                  .key("title")
                  .attr("class", "alert-title label")
                  .child(core::text(to_cue ? "Add multitrack" : "Add multitrack cue")));
  // The name is used only for a new cue, so the field is left out when tracks go to an existing
  // one.
  if (!to_cue) {
    card.append(el("div")
                    .key("name")
                    .attr("class", "horizontal")
                    .child(el("div").attr("class", "label").child(core::text("Name:")))
                    .child(widgets::text_input(widgets::TextInputProps{
                        .value = name.get(),
                        .oninput = [name](const std::string& text) { name.set(text); },
                        .class_name = "fill",
                        .onreturn = [d] { submit(d); },
                    })));
  }
  auto rows = el("div").attr("class", "import-rows vertical");
  for (std::size_t i = 0; i < held->size(); ++i) {
    // Keyed by place, like the choices; the same file may be listed twice.
    rows.append(file_row(d, i, (*held)[i], options, current).key(std::to_string(i)));
  }
  card.append(std::move(rows).key("files"));
  // Changes move in steps of 1 dB and are capped at 0: one step up from -14 stores -13, while a
  // reported 3 is stored as 0. No lower limit is set here.
  card.append(el("div")
                  .key("volume")
                  .attr("class", "horizontal space-between")
                  .child(el("div").attr("class", "label").child(core::text("Track volume")))
                  .child(widgets::default_stepper(widgets::DefaultStepperProps{
                      .value = volume.get(),
                      .step = 1,
                      .onchange = [volume](double db) { volume.set(std::min(db, 0.0)); },
                  }))
                  .child(el("div").attr("class", "label").child(core::text("db"))));
  card.append(el("div")
                  .key("buttons")
                  .attr("class", "horizontal space-between")
                  .child(widgets::default_button(widgets::DefaultButtonProps{
                      .text = "Cancel",
                      .onclick = [imports](const PageEvent&) { imports->close_multitrack(); },
                  }))
                  .child(el("div")
                             .attr("class", "alert-button-submit")
                             .child(widgets::default_button(widgets::DefaultButtonProps{
                                 .text = to_cue ? "Add tracks" : "Add cue",
                                 .onclick = [d](const PageEvent&) { submit(d); },
                             }))));

  return el("div")
      .attr("class", "alert-background")
      .on(EventType::mousedown,
          [imports](const PageEvent& e) {
            // get_if gives null when the event carries no pointer detail; such events and buttons
            // other than 0 leave the dialog open.
            const auto* pointer = std::get_if<core::PointerEvent>(&e.detail);
            if (pointer && pointer->button == 0) imports->close_multitrack();
          })
      .child(std::move(card));
}

}  // namespace

const core::FunctionComponent<MultitrackDialogProps> multitrack_dialog{"multitrack_dialog",
                                                                       render_multitrack_dialog};

}  // namespace qv::ui::windows
