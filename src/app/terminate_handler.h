// The last word of a process that is ending on an exception nobody caught:
// the exception's text goes into the log at ERROR, the log writer gets up
// to a second to put it on disk, and then the handler that was installed
// before (the runtime's, which prints the standard text and aborts) runs.
#pragma once

namespace qv::app {

// Once, early in main, after the log is installed.
void install_terminate_handler();

}  // namespace qv::app
