// The UI's icons: one constant per use, whose text is the URL the page
// loads (an image's src, or a CSS mask). Several uses may share one file and
// so one URL. The files are line drawings in one form (24 x 24, 2-unit round
// strokes in currentColor, no fill); as images they draw black, and the
// stylesheets recolour them for the theme.
//
//   img.attr("src", icons::PLAY);
#pragma once

#include <string_view>

#include "ui/assets/urls.h"

namespace qv::ui::widgets::icons {

// Draws the same file as PLUS. The constant is only a view of the URL text in assets, so pointing
// one use at another picture means changing its line here, and its callers stay as they are.
inline constexpr std::string_view ADD = assets::kIconsPlusSvg;
inline constexpr std::string_view ADD_LIST = assets::kIconsListPlusSvg;
inline constexpr std::string_view ANALYZING = assets::kIconsTelescopeSvg;
inline constexpr std::string_view AUDIO = assets::kIconsAudioLinesSvg;
inline constexpr std::string_view AUTOMATION = assets::kIconsChartLineSvg;
inline constexpr std::string_view BOUNCE = assets::kIconsFileOutputSvg;
inline constexpr std::string_view BROADCAST = assets::kIconsRadioTowerSvg;
// CANCEL takes the undo file; the X file belongs to DELETE.
inline constexpr std::string_view CANCEL = assets::kIconsUndo2Svg;
inline constexpr std::string_view CHEVRON_LEFT = assets::kIconsChevronLeftSvg;
inline constexpr std::string_view CHEVRON_RIGHT = assets::kIconsChevronRightSvg;
inline constexpr std::string_view CIRCLE_HELP = assets::kIconsCircleHelpSvg;
inline constexpr std::string_view CLOCK = assets::kIconsClockSvg;
inline constexpr std::string_view CONFIRM = assets::kIconsCheckSvg;
inline constexpr std::string_view CONTROL = assets::kIconsBinarySvg;
inline constexpr std::string_view CROSSFADE = assets::kIconsMoveDiagonalSvg;
inline constexpr std::string_view DARK_MODE = assets::kIconsMoonSvg;
// The Windows SDK header winnt.h defines a macro of this name. Where that macro is in force, the
// preprocessor replaces the name before the compiler sees it, here and at each use.
inline constexpr std::string_view DELETE = assets::kIconsXSvg;
// The third chevron beside CHEVRON_LEFT and CHEVRON_RIGHT, though its name leaves out the shape.
inline constexpr std::string_view DOWN = assets::kIconsChevronDownSvg;
inline constexpr std::string_view DRAG = assets::kIconsAlignJustifySvg;
// Shares its file with SETTINGS. Replacing the file changes both pictures; repointing this
// constant changes only this one.
inline constexpr std::string_view EDIT = assets::kIconsSettingsSvg;
inline constexpr std::string_view ENVELOPE = assets::kIconsMailXSvg;
// The output fader puts this on the button that opens an output's EQ window.
inline constexpr std::string_view EQ = assets::kIconsSlidersHorizontalSvg;
inline constexpr std::string_view FILE = assets::kIconsFolderSvg;
// FILE is a folder while this is a sheet with an X, so the two differ in more than the added mark.
inline constexpr std::string_view FILE_MISSING = assets::kIconsFileXSvg;
inline constexpr std::string_view GO = assets::kIconsChevronsUpSvg;
// The same file as MINUS, so the two look alike wherever they appear together.
inline constexpr std::string_view KEEP_SELECTION_ON_PLAY = assets::kIconsMinusSvg;
inline constexpr std::string_view LIGHT_MODE = assets::kIconsSunSvg;
inline constexpr std::string_view LIST = assets::kIconsListSvg;
inline constexpr std::string_view LOCK = assets::kIconsLockSvg;
inline constexpr std::string_view LOOPING = assets::kIconsRepeatSvg;
inline constexpr std::string_view MARKER_MISSING = assets::kIconsMapPinXSvg;
inline constexpr std::string_view METERS_WINDOW = assets::kIconsPictureInPicture2Svg;
inline constexpr std::string_view MINUS = assets::kIconsMinusSvg;
// Three dots here against the single dot of SINGLEPLAY: the two files are told apart by the number
// of dots alone.
inline constexpr std::string_view MULTIPLAY = assets::kIconsEllipsisSvg;
inline constexpr std::string_view MULTITRACK = assets::kIconsLayersSvg;
inline constexpr std::string_view NOTIFICATIONS = assets::kIconsBellSvg;
inline constexpr std::string_view PADS = assets::kIconsGrid2x2Svg;
inline constexpr std::string_view PLAY = assets::kIconsPlaySvg;
inline constexpr std::string_view PLUS = assets::kIconsPlusSvg;
// One eye file serves this constant, REVEAL_TEXT and TEXT_CUE_VISIBILITY_ON, so a new drawing in
// that file shows up in all three uses.
inline constexpr std::string_view PREVIEW = assets::kIconsEyeSvg;
// A masked field's show and hide buttons.
inline constexpr std::string_view REVEAL_TEXT = assets::kIconsEyeSvg;
// Stands for what a click will do, not for the present state: the password field shows it while
// its text is readable, and REVEAL_TEXT while it is masked.
inline constexpr std::string_view MASK_TEXT = assets::kIconsEyeOffSvg;
// Enumerate the audio devices again.
inline constexpr std::string_view REFRESH = assets::kIconsRefreshCwSvg;
inline constexpr std::string_view RENAME = assets::kIconsTextCursorInputSvg;
inline constexpr std::string_view RESET = assets::kIconsRotateCcwSvg;
inline constexpr std::string_view SELECT_NEXT_ON_PLAY = assets::kIconsCornerDownLeftSvg;
inline constexpr std::string_view SERVER_OFF = assets::kIconsWifiOffSvg;
// The plain form of the SERVER_OFF drawing; replace the two files together to keep them a pair.
inline constexpr std::string_view SERVER_ON = assets::kIconsWifiSvg;
inline constexpr std::string_view SETTINGS = assets::kIconsSettingsSvg;
inline constexpr std::string_view SHUFFLE = assets::kIconsShuffleSvg;
inline constexpr std::string_view SINGLEPLAY = assets::kIconsDotSvg;
inline constexpr std::string_view STOP = assets::kIconsSquareSvg;
// A different shape from the square of STOP, so the two can be told apart without a label.
inline constexpr std::string_view STOP_ALL = assets::kIconsBanSvg;
inline constexpr std::string_view TAGS = assets::kIconsTagsSvg;
inline constexpr std::string_view TEXT = assets::kIconsLetterTextSvg;
inline constexpr std::string_view TEXT_CUE_VISIBILITY_DYNAMIC = assets::kIconsScanEyeSvg;
// The same crossed-out eye as MASK_TEXT, but here it goes with the off setting, whereas the
// password field shows it while the text is visible.
inline constexpr std::string_view TEXT_CUE_VISIBILITY_OFF = assets::kIconsEyeOffSvg;
inline constexpr std::string_view TEXT_CUE_VISIBILITY_ON = assets::kIconsEyeSvg;
inline constexpr std::string_view TIMECODE = assets::kIconsTimerSvg;
inline constexpr std::string_view TRIM_SILENCE = assets::kIconsFlipHorizontal2Svg;
inline constexpr std::string_view VOLUME = assets::kIconsVolume2Svg;
// The output fader uses this as a CSS mask on a div when an output is unavailable. Only the
// drawing's shape counts there; the colour comes from the element's own background.
inline constexpr std::string_view VOLUME_MISSING = assets::kIconsVolumeXSvg;
inline constexpr std::string_view ZOOM_FIT = assets::kIconsMaximizeSvg;
inline constexpr std::string_view ZOOM_IN = assets::kIconsZoomInSvg;
inline constexpr std::string_view ZOOM_OUT = assets::kIconsZoomOutSvg;

}  // namespace qv::ui::widgets::icons
