// The largest gains the windows let an operator set. Playback holds values
// read from a project file to them, so a damaged or hand-edited file cannot
// blast an output at a gain nobody could have chosen.
#pragma once

namespace qv::model {

// +30 dB: the highest true-peak ceiling, which bounds every track volume the
// level controls and loudness normalisation can set.
inline constexpr double kMaxTrackVolume = 31.622776601683793;
// 0 dB: output faders and steppers end there.
inline constexpr double kMaxOutputVolume = 1.0;
// +12 dB: the top of the gain automation editor's scale.
inline constexpr float kMaxAutomationGainDb = 12.0f;
// ±24 dB: the EQ editor's gain range, to which the filter design holds a band.
inline constexpr float kMaxEqGainDb = 24.0f;

}  // namespace qv::model
