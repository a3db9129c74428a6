// The volume fader of one project output: a slider at √volume with the
// output's name and its level in dB written over it, and a warning icon
// while no device stream is open for the output.
//
//   row.append(output_fader(OutputFaderProps{output.id}).key(output.id));
//
// Moving the slider to p stores p² as the output's volume and hands it to
// every playing track on that output at once. The fader reads its output
// from the store in context by id and is drawn again only when that
// output changes; an output gone from the project draws nothing and is
// never written.
//
// Layout: "horizontal" > "slider-labeled fill" holding the slider, the
// "slider-warning-icon icon-error" while unavailable, "slider-overlay-label"
// (the name) and "slider-overlay-label db" ("-12 db"). UI thread only.
#pragma once

#include <string>

#include "ui/core/component.h"

namespace qv::ui::widgets {

struct OutputFaderProps {
  std::string output_id;
  bool operator==(const OutputFaderProps&) const = default;
};

// max(20·log10(volume), −60) rounded, then " db"; "-60 db" for a volume
// that is zero, negative or not a number.
std::string fader_db_text(double volume);
// The slider's place for a volume: √volume within 0…1, 0 when not a number.
double fader_position(double volume);

extern const core::FunctionComponent<OutputFaderProps> output_fader;

}  // namespace qv::ui::widgets
