// The desktop program: the log, the terminate handler, one instance per
// session bus, the main window and the GTK main loop.
//
//   return run_desktop(launch);   // from main, after the command line
//
// A second launch hands its file to the running instance ("open" over
// D-Bus) and ends with 0. Without a session bus the program runs alone.
#pragma once

#include "app/command_line.h"

namespace qv::app {

inline constexpr const char* kApplicationId = "org.tessmarvik.Quorvelle";

// Returns the process's exit status when it ends without a window (a
// forwarded file, no display); otherwise the program exits from inside.
int run_desktop(const Launch& launch);

}  // namespace qv::app
