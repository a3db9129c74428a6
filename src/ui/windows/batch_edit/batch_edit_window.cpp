/*
 * Builds the batch edit form from two signals, the form's choices and the set of ticked cues. Each
 * row receives the current choices to show and a handle on the form signal, and its handler writes
 * one field back through update, which renders the body again. Nothing reaches the store until the
 * Apply handler reads both signals, passes them to apply_batch_edit and then closes the window.
 */
#include "ui/windows/batch_edit/batch_edit_window.h"

#include <string>
#include <utility>
#include <vector>

#include "ui/widgets/button.h"
#include "ui/widgets/dropdown.h"
#include "ui/widgets/time_input.h"
#include "ui/windows/batch_edit/batch_apply.h"
#include "ui/windows/import_dialogs/cue_select_column.h"
#include "ui/windows/import_dialogs/form_window.h"
#include "ui/windows/import_dialogs/option_lists.h"

namespace qv::ui::windows {
namespace {

using core::el;
using core::PageEvent;
using core::VNode;
using Form = core::OwnedSignal<BatchEdit>;

// The form's row template: the label, then the control.
VNode form_row(const std::string& label, VNode control) {
  return el("div")
      .attr("class", "horizontal space-between import-row")
      .child(el("div").attr("class", "label").child(core::text(label)))
      .child(std::move(control));
}

VNode toggle_button(std::string text, bool active, core::Callback<void(const PageEvent&)> click) {
  return widgets::default_button(widgets::DefaultButtonProps{
      .toggled = active,
      .text = std::move(text),
      .onclick = std::move(click),
  });
}

// A list of rows with a separator between neighbours.
VNode row_list(std::vector<VNode> rows) {
  auto list = el("div").attr("class", "import-rows import-cue-rows vertical");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // A separator goes before every row but the first, so three rows give row-0, sep-1, row-1,
    // sep-2, row-2. Keys come from the position, which suits these lists because their rows and
    // order are fixed.
    if (i > 0)
      list.append(el("div").key("sep-" + std::to_string(i)).attr("class", "cue-row-separator"));
    list.append(std::move(rows[i]).key("row-" + std::to_string(i)));
  }
  return list;
}

// "Delay" and "Crossfade tracks": the duration field while set, then the
// button that sets it to zero or back to "Don't change".
VNode duration_row(const std::string& label, const std::optional<model::Duration>& value,
                   const Form& form, std::optional<model::Duration> BatchEdit::*field) {
  auto control = el("div").attr("class", "horizontal");
  // Tests whether a duration is set, not how long it is, so a chosen zero still shows the field.
  if (value) {
    control.append(
        widgets::time_input::time_input(widgets::time_input::TimeInputProps{
                                            .value = *value,
                                            .onchange =
                                                [form, field](model::Duration d) {
                                                  form.update([&](BatchEdit& f) { f.*field = d; });
                                                },
                                        })
            .key("field"));
  }
  // The button's own key lets it be matched as the same element whether or not the time field
  // stands before it.
  control.append(toggle_button(value ? "Set" : "Don't change", value.has_value(),
                               [form, field](const PageEvent&) {
                                 form.update([&](BatchEdit& f) {
                                   // Branches on the form as it is at the click, not on the value
                                   // drawn. A delay of 5 seconds becomes unset and is forgotten;
                                   // the next click gives zero, not 5 seconds.
                                   if (f.*field) {
                                     f.*field = std::nullopt;
                                   } else {
                                     f.*field = model::Duration{};
                                   }
                                 });
                               })
                     .key("button"));
  return form_row(label, std::move(control));
}

// Binds one bool of the form, picked by pointer to member, to an apply_row. The handler stores
// what the row reports, so the flip happens in render_apply_row alone.
VNode flag_row(const std::string& label, const BatchEdit& current, const Form& form,
               bool BatchEdit::*field) {
  return apply_row(ApplyRowProps{
      .label = label,
      .value = current.*field,
      .onchange = [form, field](bool on) { form.update([&](BatchEdit& f) { f.*field = on; }); },
  });
}

VNode tri_field_row(const std::string& label, const BatchEdit& current, const Form& form,
                    std::optional<bool> BatchEdit::*field) {
  return tri_row(TriRowProps{
      .label = label,
      .value = current.*field,
      .onchange = [form, field](
                      std::optional<bool> v) { form.update([&](BatchEdit& f) { f.*field = v; }); },
  });
}

VNode tracks_list(const BatchEdit& current, const Form& form, const model::Project& project,
                  double target_loudness) {
  std::vector<VNode> rows;
  rows.push_back(
      form_row("Trigger", toggle_button(trigger_button_text(current.trigger),
                                        current.trigger != kKeepTrigger, [form](const PageEvent&) {
                                          // Steps from the trigger held in the form, not the one
                                          // drawn, so two clicks before a render still move two
                                          // steps: kKeepTrigger to 0, then to 1.
                                          form.update([](BatchEdit& f) {
                                            f.trigger = next_trigger(f.trigger);
                                          });
                                        })));
  rows.push_back(duration_row("Delay", current.delay, form, &BatchEdit::delay));
  rows.push_back(form_row("Output", widgets::dropdown(widgets::DropdownProps{
                                        .options = batch_output_options(project),
                                        .value = current.output.value_or(""),
                                        .onchange =
                                            [form](std::string value, std::string) {
                                              form.update([&](BatchEdit& f) {
                                                // The dropdown deals in plain strings, so an empty
                                                // one stands for an unset output. Stored as it is,
                                                // it would make the optional set and count as a
                                                // chosen output id.
                                                if (value.empty()) {
                                                  f.output = std::nullopt;
                                                } else {
                                                  f.output = std::move(value);
                                                }
                                              });
                                            },
                                    })));
  rows.push_back(flag_row("Trim silence", current, form, &BatchEdit::trim));
  rows.push_back(flag_row("Reset envelope", current, form, &BatchEdit::envelope));
  rows.push_back(flag_row("Reset automation", current, form, &BatchEdit::automation));
  rows.push_back(flag_row("Rename from file", current, form, &BatchEdit::rename));
  rows.push_back(flag_row("Reanalyze", current, form, &BatchEdit::reanalyze));
  // The form keeps only the flag. The target in the label is read from the settings at each
  // render, so a changed setting leaves the choices alone.
  rows.push_back(flag_row(normalize_label(target_loudness), current, form, &BatchEdit::normalize));
  return row_list(std::move(rows));
}

VNode cue_list(const BatchEdit& current, const Form& form) {
  std::vector<VNode> rows;
  rows.push_back(duration_row("Crossfade tracks", current.crossfade, form, &BatchEdit::crossfade));
  rows.push_back(tri_field_row("Loop cue", current, form, &BatchEdit::loop));
  rows.push_back(tri_field_row("Protect from Stop All", current, form, &BatchEdit::locked));
  rows.push_back(tri_field_row("Shuffle on play", current, form, &BatchEdit::randomize));
  rows.push_back(tri_field_row("Auto start", current, form, &BatchEdit::autoplay));
  return row_list(std::move(rows));
}

VNode column_title(std::string text) {
  return el("div").attr("class", "label import-column-title").child(core::text(std::move(text)));
}

VNode render_batch_edit_body(const BatchEditProps& props) {
  auto store = props.store;
  auto close = use_close_window();
  auto form = core::use_signal(BatchEdit{});
  auto ticked = core::use_signal(CueIdSet{});

  const model::Project& project = store->project.get();
  const BatchEdit& current = form.get();
  // Ticks can outlive their cues: with three ticked and one of those deleted since, the count is 2
  // and the button reads "Apply to 2 cues".
  const std::size_t count = ticked_count(project, ticked.get());

  auto column =
      el("div")
          .attr("class", "vertical import-column")
          .child(column_title("Tracks").key("tracks-title"))
          .child(tracks_list(current, form, project, store->settings.get().target_loudness)
                     .key("tracks"))
          .child(column_title("Cue").key("cue-title"))
          .child(cue_list(current, form).key("cue"));
  // The checklist gets the ticked signal itself, not its value, so its ticks land in the same set
  // that the count and Apply read.
  auto columns = el("div")
                     .attr("class", "horizontal import-columns")
                     .child(cue_select_column(CueSelectColumnProps{.cues = cue_entries(project),
                                                                   .selected = ticked})
                                .key("cues"))
                     .child(std::move(column).key("fields"));

  auto apply = [store, playback = props.playback, form, ticked, close](const PageEvent&) {
    // Both signals are read at the click and copied before the write, so changes set off by the
    // store cannot alter what is being applied.
    const BatchEdit chosen = form.peek();
    const CueIdSet picked = ticked.peek();
    apply_batch_edit(BatchApplyLinks{*store, playback}, chosen, picked);
    close();
  };
  auto bottom = form_window_buttons(close, apply_button_text(count), count == 0, std::move(apply));

  std::vector<VNode> roots;
  roots.push_back(std::move(columns).key("columns"));
  roots.push_back(std::move(bottom).key("bottom"));
  return core::fragment(std::move(roots));
}

VNode render_batch_edit_window(const BatchEditProps& props) {
  use_form_window_keys();
  // The key hook above runs with or without a store, which keeps the hook order the same. The body
  // is a separate component, so its own hooks and its use of the store start only once there is
  // one.
  if (!props.store) return form_window_frame(core::fragment({}));
  return form_window_frame(batch_edit_body(props).key("body"));
}

// The text names the current state, not what a click will do: with value true the button reads
// "Apply" and is highlighted, and a click reports false.
VNode render_apply_row(const ApplyRowProps& props) {
  return form_row(props.label,
                  toggle_button(props.value ? "Apply" : "Don't apply", props.value,
                                [&props](const PageEvent&) { props.onchange(!props.value); }));
}

VNode render_tri_row(const TriRowProps& props) {
  // Off is highlighted as well as On, since both are choices to write. A value of false reads
  // "Off", and a click on it reports unset, which drops the highlight.
  return form_row(props.label, toggle_button(tri_text(props.value), props.value.has_value(),
                                             [&props](const PageEvent&) {
                                               props.onchange(next_tri(props.value));
                                             }));
}

}  // namespace

// The render functions above already name these components through the header's extern
// declarations, which also give the constants external linkage.
const core::FunctionComponent<BatchEditProps> batch_edit_window{"batch_edit_window",
                                                                render_batch_edit_window};
const core::FunctionComponent<BatchEditProps> batch_edit_body{"batch_edit_body",
                                                              render_batch_edit_body};
const core::FunctionComponent<ApplyRowProps> apply_row{"apply_row", render_apply_row};
const core::FunctionComponent<TriRowProps> tri_row{"tri_row", render_tri_row};

}  // namespace qv::ui::windows
