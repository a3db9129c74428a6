// The General tab: every per-user setting the operator changes by hand, as
// one form of labelled rows, and a button that puts them back to their
// defaults after asking.
//
//   general_settings(GeneralSettingsProps{store})
//
// Each control writes through its settings setter at once, and every setter
// saves the whole settings file; the tab keeps no copy of a value. The rows
// follow the record, so a value changed elsewhere (the top bar, a remote)
// shows at once. Text that does not parse (port, buffer size, sample rate)
// stores nothing. The remote password is masked until shown.
//
// Layout: "vertical stretch-2 fill overflow-hidden" holding "content
// padding-right" with the "grid-2-stretch center-2" of rows (a
// setting_label, then the control) in four groups split by
// "cue-row-separator grid-track-span-2", and "horizontal end" with the
// reset button. UI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "model/duration.h"
#include "model/ui_values.h"
#include "state/global_store.h"
#include "ui/core/component.h"

namespace qv::ui::windows::settings {

struct SettingRow {
  std::string_view label;
  std::string_view help;
};

// The sixteen rows' labels and help texts, in order.
extern const std::array<SettingRow, 16> kGeneralRows;

// A port typed into the Server Port field: decimal digits with an optional
// leading "+", 1 to 65535. Port 0 would let the system choose one that
// nothing shows, so it is refused like any other text that is no port.
std::optional<std::uint16_t> parse_server_port(std::string_view text);
// An unsigned 32-bit decimal (dropdown values).
std::optional<std::uint32_t> parse_u32(std::string_view text);
// The Cue Text Visibility dropdown's value: "Show", "Hide", else Dynamic.
model::CueTextVisibility visibility_from_text(std::string_view text);
// The decode-ahead time in whole milliseconds.
std::uint64_t whole_millis(model::Duration d);

struct SettingLabelProps {
  std::string_view label;
  std::string_view help;
  bool operator==(const SettingLabelProps&) const = default;
};

// The label text and a help icon whose text shows in the window's tooltip
// while the pointer is over it.
extern const core::FunctionComponent<SettingLabelProps> setting_label;

struct GeneralSettingsProps {
  std::shared_ptr<state::GlobalStore> store;
  bool operator==(const GeneralSettingsProps&) const = default;
};

extern const core::FunctionComponent<GeneralSettingsProps> general_settings;

}  // namespace qv::ui::windows::settings
