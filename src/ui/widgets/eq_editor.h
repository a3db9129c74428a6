// The parametric EQ editor: one Equalizer drawn as its response over a
// 20 Hz – 20 kHz, ±18 dB graph with a numbered handle per band, and a strip
// of fields for the selected band.
//
//   eq_editor(EqEditorProps{
//       .eq = [store, at] { return find_eq(store->project.get(), at); },
//       .selected = selected,                    // the owner's signal
//       .onchange = [](model::Equalizer next) { ...write it, push it... },
//   })
//
// It keeps no copy of the EQ: it reads it through `eq` when it renders
// (subscribing to what the getter reads) and again at every event, and hands
// each edit on as a whole new EQ (eq_edits.h); the owner writes it back at
// once. Gestures: a primary press on the graph adds a Peak band that follows
// the pointer until the mouse is released anywhere in the window (at eight
// bands it only clears the selection); a press on a handle selects it and
// drags it; a double-click removes it; the wheel shapes the selected band
// (Q, or the slope of cuts and tilts); the context menu copies and pastes
// the whole EQ through the store's clipboard (the window's GlobalStore
// context). Pointer moves come from the page-event bridge (window_events.h).
//
// The graph also holds the analyser areas "eq-rta-pre" and "eq-rta" in a
// 1000 × 1000 box; the EQ window's script fills their outlines and the
// editor never touches them after creating them. UI thread only.
#pragma once

#include <cstddef>
#include <optional>

#include "model/equalizer.h"
#include "ui/core/component.h"
#include "ui/core/vnode.h"

namespace qv::ui::widgets {

struct EqEditorProps {
  // The EQ shown, read from reactive state; null draws an empty, enabled EQ.
  // The pointer must stay valid until the state changes.
  core::Callback<const model::Equalizer*()> eq{};
  // The band the strip shows; the editor reads and sets it.
  core::OwnedSignal<std::optional<std::size_t>> selected{std::nullopt};
  core::Callback<void(model::Equalizer)> onchange{};
  bool operator==(const EqEditorProps&) const = default;
};

inline constexpr const char* kBlurActiveElementScript =
    "if (document.activeElement) document.activeElement.blur();";
inline constexpr const char* kEqStripPlaceholder =
    "Click the graph to add a band · drag to move · wheel = Q / slope · double-click = remove";

core::VNode render_eq_editor(const EqEditorProps& props);
inline const core::FunctionComponent<EqEditorProps> eq_editor{"eq_editor", render_eq_editor};

}  // namespace qv::ui::widgets
