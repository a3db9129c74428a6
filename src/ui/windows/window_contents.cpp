#include "ui/windows/window_host.h"

namespace qv::ui::windows {

// Each window's component, registered by kind.
WindowContents program_window_contents() {
  WindowContents contents;
  return contents;
}

}  // namespace qv::ui::windows
