// Scripts the store's commands run in a window's page: the flash of a cue
// row on GO and the scroll that centres the selected cue row in the list.
// The window evaluates them and returns at once; no command waits for the
// page, and a page without the element simply does nothing.
//
//   store->main_window = main_window_page;          // while the window is open
//   flash_cue(index, store->main_window);           // UI thread
//
// The scripts carry only numbers: no text from a project reaches a page as
// script.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace qv::state {

// A window's page as the store sees it. UI thread.
class PageScripts {
 public:
  virtual ~PageScripts() = default;
  virtual void eval(std::string script) = 0;
};

// Flashes the overlay of the cue's row red, fading to transparent in 800 ms;
// a running flash of that row is cancelled first, so quick GOs restart it.
std::string flash_cue_script(std::size_t index);
// Scrolls "cue-list-scroll" at once so that row `row` of the visible list
// sits in the middle of the list's box.
std::string scroll_row_script(std::size_t row);

// Runs flash_cue_script in the main window. With the window gone it logs a
// warning "main window desktop context unavailable for cue flash" (target
// "shared_ui::events") and does nothing else.
void flash_cue(std::size_t index, const std::weak_ptr<PageScripts>& main_window);

}  // namespace qv::state
