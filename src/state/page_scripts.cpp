#include "state/page_scripts.h"

#include "platform/log.h"

namespace qv::state {

std::string flash_cue_script(std::size_t index) {
  return "(() => {\n"
         "  const overlay = document.getElementById('cue-row-overlay-" +
         std::to_string(index) +
         "');\n"
         "  if (!overlay) return;\n"
         "  for (const running of overlay.getAnimations()) running.cancel();\n"
         "  overlay.animate(\n"
         "    [{ backgroundColor: 'rgba(255, 0, 0, 0.5)' }, { backgroundColor: 'transparent' }],\n"
         "    { duration: 800, easing: 'linear' });\n"
         "})();\n";
}

std::string scroll_row_script(std::size_t row) {
  // The rows sit at a fixed pitch that the list's CSS variables describe;
  // an absent variable counts as 0.
  return "(() => {\n"
         "  const list = document.getElementById('cue-list-scroll');\n"
         "  if (!list) return;\n"
         "  const style = getComputedStyle(list);\n"
         "  const number = (name) => parseFloat(style.getPropertyValue(name)) || 0;\n"
         "  const pitch = number('--element-height') + number('--padding') +\n"
         "    number('--border-width') + 2 * number('--separator-spacing');\n"
         "  const row = " +
         std::to_string(row) +
         ";\n"
         "  list.scrollTo({ top: row * pitch + pitch / 2 - list.clientHeight / 2,\n"
         "    behavior: 'instant' });\n"
         "})();\n";
}

void flash_cue(std::size_t index, const std::weak_ptr<PageScripts>& main_window) {
  const std::shared_ptr<PageScripts> page = main_window.lock();
  if (!page) {
    // A GO while the main window is closing: the show goes on without the flash.
    log::warn("main window desktop context unavailable for cue flash",
              {{"target", "shared_ui::events"}});
    return;
  }
  page->eval(flash_cue_script(index));
}

}  // namespace qv::state
