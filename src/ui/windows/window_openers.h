// Opening secondary windows by their rules, the main window's three
// openers (the cue editor, the cue text editor and the import window) and
// the top bar's two (the clock and the cue text viewer).
//
//   auto context = core::use_context<WindowContext>();
//   tasks.spawn([context, i](std::stop_token) { return edit_cue(*context, i); });
//
// edit_cue and edit_cue_text open nothing on a project without cues or for
// an index past the list; they hand the window the cue's index and its id
// as it is now. The cue editor shares its slot with the settings window:
// opening either closes the other. open_import_cues opens nothing without a
// loaded import project, and only focuses an open import window (when it is
// visible and not minimised).
//
// UI thread; the openers are tasks that a user action starts and does not
// wait for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "runtime/asio.h"
#include "state/clipboard.h"
#include "ui/windows/window_host.h"

namespace qv::ui::windows {

// Opens a window of the request's kind as its rule's WhenOpen and opening
// guard say. Null when nothing new opened.
runtime::Task<std::shared_ptr<DesktopWindow>> open_window(std::shared_ptr<WindowHost> host,
                                                          PopupRequest request);

enum class OnMainWindow : std::uint8_t { no, yes };

// `context` is the asking window's: its host and the window itself.
runtime::Task<void> edit_cue(WindowContext context, std::size_t cue_index);
// yes: sized and centred on the main window (its Ctrl+T); no: on the asking
// window (the cue editor's button).
runtime::Task<void> edit_cue_text(WindowContext context, std::size_t cue_index,
                                  OnMainWindow on_main_window);
// The top bar's "Settings": closes the settings window or cue editor open in
// their shared slot and opens a new settings window.
runtime::Task<void> open_settings(WindowContext context);
runtime::Task<void> open_import_cues(WindowContext context,
                                     std::shared_ptr<state::ImportStore> imports);
// Opens the batch edit window unless the project has no cues; only focuses
// an open one (when it is visible and not minimised).
runtime::Task<void> open_batch_edit(WindowContext context);

// The top bar's "Show clock" and "Show cue text": open the clock or the cue
// text viewer unless the one kept in `handle` is still open, and keep the
// new one there. The handle is read only at the start, so two quick clicks
// may open two windows; it keeps the one whose creation finished last.
runtime::Task<void> show_clock(WindowContext context,
                               std::shared_ptr<std::weak_ptr<DesktopWindow>> handle);
runtime::Task<void> show_cue_text(WindowContext context,
                                  std::shared_ptr<std::weak_ptr<DesktopWindow>> handle);

// The top bar's "Show meters window": opens the Meters window unless one is
// open already.
runtime::Task<void> show_meters_window(WindowContext context);

}  // namespace qv::ui::windows
