/*
 * Draws an output's volume slider and writes its moves back. Rendering looks the output up once
 * through a memo, and the slider, labels, warning icon and EQ button all draw from that copy. A
 * move runs through set_volume, which changes the project and then the cue manager; fader_position
 * undoes the squaring, so the slider comes back to where it was put.
 */
#include "ui/widgets/output_fader.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

#include "model/output.h"
#include "state/global_store.h"
#include "ui/widgets/button.h"
#include "ui/widgets/eq_opener.h"
#include "ui/widgets/icons.h"
#include "ui/widgets/slider.h"

namespace qv::ui::widgets {
namespace {

using core::el;
using core::VNode;

// Limits the dB text only, not the slider or the stored volume. A volume of 0.001 is exactly -60
// dB, and quieter ones show the same text.
constexpr double kFloorDb = -60.0;

// Returns a copy, since a pointer into the list would dangle once the outputs are rearranged.
std::optional<model::Output> find_output(const model::Project& project, const std::string& id) {
  auto found = std::ranges::find(project.outputs, id, &model::Output::id);
  if (found == project.outputs.end()) return std::nullopt;
  return *found;
}

// The output's volume in the project and on its playing tracks; nothing
// when the output is gone.
void set_volume(state::GlobalStore& store, const std::string& id, double position) {
  // std::clamp lets NaN through, so without this line it would be stored as the volume.
  if (!std::isfinite(position)) return;
  const double p = std::clamp(position, 0.0, 1.0);
  const double volume = p * p;
  const auto& outputs = store.project.peek().outputs;
  auto found = std::ranges::find(outputs, id, &model::Output::id);
  if (found == outputs.end()) return;
  // The iterator found above is const; the index reaches the same entry in the project that update
  // hands over for writing.
  const auto index = static_cast<std::size_t>(found - outputs.begin());
  store.project.update([&](model::Project& project) { project.outputs[index].volume = volume; });
  // Both places get the squared value, so position 0.5 means 0.25, about -12 dB, in each.
  store.cue_manager.peek().set_output_volume(id, volume);
}

// The URL goes into url() without quotes, so it must hold no spaces, quotes or parentheses. The
// prefixed property repeats the mask for engines that know only that form.
std::string icon_mask_style(std::string_view icon) {
  const std::string url(icon);
  return "mask: url(" + url + ") center / contain no-repeat; -webkit-mask: url(" + url +
         ") center / contain no-repeat";
}

VNode render_output_fader(const OutputFaderProps& props) {
  const std::shared_ptr<state::GlobalStore> store = core::use_context<state::GlobalStore>();
  // Keyed by id in its parent, so the id a fader starts with is its own.
  const auto& output = core::use_memo([store, id = props.output_id] {
    return store ? find_output(store->project.get(), id) : std::nullopt;
  });
  // Also covers a missing store, which is why the slider's handler below can dereference the store
  // without a check.
  if (!output) return VNode();

  auto area = el("div").attr("class", "slider-labeled fill");
  area.append(
      default_slider(DefaultSliderProps{
                         .value = fader_position(output->volume),
                         .min = 0.0,
                         .max = 1.0,
                         .onchange = [store, id = output->id](
                                         double position) { set_volume(*store, id, position); },
                     })
          .key("slider"));
  if (output->unavailable) {
    area.append(el("div")
                    .key("unavailable")
                    .attr("class", "slider-warning-icon icon-error")
                    .style(icon_mask_style(icons::VOLUME_MISSING)));
  }
  area.append(
      el("div").key("name").attr("class", "slider-overlay-label").child(core::text(output->name)));
  area.append(el("div")
                  .key("db")
                  .attr("class", "slider-overlay-label db")
                  .child(core::text(fader_db_text(output->volume))));
  auto row = el("div").attr("class", "horizontal").child(std::move(area).key("fader"));
  // Calling an empty std::function throws, so an opener without a function counts as none.
  if (auto opener = core::use_context<OutputEqOpener>(); opener && opener->open) {
    row.append(default_button(DefaultButtonProps{
                                  .icon = icons::EQ,
                                  .toggled = eq_in_use(output->equalizer),
                                  .hint = "Output EQ",
                                  .onclick = [opener, id = output->id](
                                                 const core::PageEvent&) { opener->open(id); },
                              })
                   .key("eq"));
  }
  return row;
}

}  // namespace

std::string fader_db_text(double volume) {
  long db = static_cast<long>(kFloorDb);
  // Zero and negative volumes have no finite logarithm and keep the floor. 0.5 gives -6.02 and
  // reads "-6 db"; 2.0 reads "6 db", without a plus.
  if (std::isfinite(volume) && volume > 0.0)
    db = std::lround(std::max(20.0 * std::log10(volume), kFloorDb));
  return std::to_string(db) + " db";
}

double fader_position(double volume) {
  // Written as a negation so that NaN, which fails every comparison, lands here too. Volumes above
  // 1 hold the slider at its right end.
  if (!(volume > 0.0)) return 0.0;
  return std::min(std::sqrt(volume), 1.0);
}

const core::FunctionComponent<OutputFaderProps> output_fader{"output_fader", render_output_fader};

}  // namespace qv::ui::widgets
