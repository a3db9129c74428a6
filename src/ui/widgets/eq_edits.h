// The EQ editor's edits as pure functions: each takes the EQ as the store
// holds it at the moment of the event and returns the whole new EQ to hand
// on, or none when the event changes nothing. Every result is clamped
// (eq_band_limits.h) except the empty EQ of "Remove all bands".
//
//   EqPointerState state;   // the editor's own, for its life
//   if (auto next = press_graph(eq, graph, x, y, state)) onchange(*next);
//
// A band index that is stale (the band was removed meanwhile) makes drags
// and wheel steps do nothing, while the strip's fields still hand on the
// unchanged, clamped EQ.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "model/equalizer.h"
#include "ui/widgets/eq_graph.h"

namespace qv::ui::widgets {

// The pointer's share of the editor state. `selected` is the owner's; the
// editor mirrors it here for the length of one edit.
struct EqPointerState {
  std::optional<std::size_t> selected;
  std::optional<std::size_t> drag_band;
  double slope_wheel_accumulator = 0.0;  // shared by all bands, kept across selections
};

enum class WheelMode : std::uint8_t { pixels = 0, lines = 1, pages = 2 };

// A primary press on the graph, off the handles, at (x, y) from its top
// left: adds a Peak band there that is selected and follows the pointer. At
// eight bands or more it only clears the selection.
std::optional<model::Equalizer> press_graph(const model::Equalizer& eq, const EqGraph& graph,
                                            float x, float y, EqPointerState& state);
// A primary press on handle `index`: selects it and starts its drag.
void press_handle(std::size_t index, EqPointerState& state);
// The pointer at (x, y) from the graph's top left while a band is dragged.
// LowCut, HighCut and Notch bands keep their gain.
std::optional<model::Equalizer> drag_to(const model::Equalizer& eq, const EqGraph& graph, float x,
                                        float y, const EqPointerState& state);
// Double-click on handle `index`: removes it (when it exists), ends any drag
// and clears the selection. Always hands on the EQ.
model::Equalizer remove_band(const model::Equalizer& eq, std::size_t index);
// The wheel over the graph with a band selected: Q for peaks, shelves and
// notches; one slope step per 60 px collected for cuts and tilts.
std::optional<model::Equalizer> wheel(const model::Equalizer& eq, double delta_y, WheelMode mode,
                                      EqPointerState& state);

// The strip. Field edits act on band `index` only while it exists.
model::Equalizer toggle_enabled(const model::Equalizer& eq);
model::Equalizer remove_all_bands();
std::optional<model::Equalizer> set_kind(const model::Equalizer& eq, std::size_t index,
                                         std::string_view text);
std::optional<model::Equalizer> set_cut(const model::Equalizer& eq, std::size_t index,
                                        std::string_view text);
std::optional<model::Equalizer> set_slope(const model::Equalizer& eq, std::size_t index,
                                          std::string_view text);
model::Equalizer set_freq(const model::Equalizer& eq, std::size_t index, double hz);
model::Equalizer set_gain(const model::Equalizer& eq, std::size_t index, double db);
model::Equalizer set_q(const model::Equalizer& eq, std::size_t index, double q);
model::Equalizer toggle_band(const model::Equalizer& eq, std::size_t index);

// Whether a band's handle sits on the 0 dB line and ignores vertical drags.
bool gain_is_ignored(model::BandKind kind);

// "Paste EQ": the clipboard's EQ with its bands clamped and its own enabled
// flag.
model::Equalizer pasted(model::Equalizer eq);

}  // namespace qv::ui::widgets
