/*
 * Turns the command line into one of three outcomes: help or version text on stdout with status 0,
 * a parse error with the help text on stderr and status 2, or the desktop program, whose status is
 * passed on.
 */
#include <cstdio>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "app/desktop.h"
#include "platform/heap.h"

int main(int argc, char** argv) {
  qv::platform::set_heap_policy();
  std::vector<std::string_view> args(argv + 1, argv + argc);
  auto launch = qv::app::parse_command_line(args);
  if (!launch) {
    std::fprintf(stderr, "quorvelle: %s\n%s", qv::app::user_text(launch.error()).c_str(),
                 qv::app::help_text().c_str());
    return 2;
  }
  switch (launch->action) {
    case qv::app::LaunchAction::show_help:
      std::fputs(qv::app::help_text().c_str(), stdout);
      return 0;
    case qv::app::LaunchAction::show_version:
      std::printf("quorvelle %s\n", std::string(qv::app::version()).c_str());
      return 0;
    case qv::app::LaunchAction::run:
      break;
  }
  return qv::app::run_desktop(*launch);
}
