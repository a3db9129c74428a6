/*
 * Gives outputs their own icon check, hiding the empty one inherited from SettingsRowItem; the
 * playback argument goes unread.
 */
#include "ui/rows/settings_items.h"

namespace qv::ui::rows {

std::vector<StatusIcon> RowItem<model::Output>::get_error_icons(const model::Output& output,
                                                                const model::RowPlayback&) {
  if (!output.unavailable) return {};
  return {{RowIcon::VolumeMissing, ErrorIconLevel::error, "Output device unavailable"}};
}

}  // namespace qv::ui::rows
