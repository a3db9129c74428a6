/*
 * Turns the arguments into a Launch, or into the first problem met, and supplies the version, help
 * and error texts to print.
 */
#include "app/command_line.h"

#include "app/build_info.h"

namespace qv::app {

std::expected<Launch, CommandLineProblem> parse_command_line(
    std::span<const std::string_view> args) {
  Launch launch;
  bool options_done = false;
  for (std::string_view arg : args) {
    if (!options_done && arg == "--") {
      options_done = true;
    } else if (!options_done && (arg == "--help" || arg == "-h")) {
      // Help wins over version in either order: this line overwrites show_version, and the version
      // branch changes only run. Parsing goes on, so a bad option after --help is still refused.
      launch.action = LaunchAction::show_help;
    } else if (!options_done && (arg == "--version" || arg == "-V")) {
      if (launch.action == LaunchAction::run) launch.action = LaunchAction::show_version;
    } else if (!options_done && arg.size() > 1 && arg.front() == '-') {
      // A lone "-" is too short to match and counts as a project path, as does "-x" after "--".
      return std::unexpected(
          CommandLineProblem{CommandLineError::unknown_option, std::string(arg)});
    } else if (launch.project) {
      // The argument reported is the second path, not the one already accepted.
      return std::unexpected(
          CommandLineProblem{CommandLineError::too_many_arguments, std::string(arg)});
    } else {
      // Paths are bytes on Linux; keep them as given.
      launch.project = std::filesystem::path(std::string(arg));
    }
  }
  return launch;
}

std::string_view version() {
  return kVersionText;
}

std::string help_text() {
  return "Usage: quorvelle [OPTIONS] [PROJECT]\n"
         "\n"
         "Playback system for live shows. Opens PROJECT (a .qvproject file) if given,\n"
         "otherwise starts with a new project.\n"
         "\n"
         "Options:\n"
         "  -h, --help     Show this help and exit\n"
         "  -V, --version  Show the version and exit\n";
}

std::string user_text(const CommandLineProblem& problem) {
  switch (problem.error) {
    case CommandLineError::unknown_option:
      return "unknown option: " + problem.argument;
    case CommandLineError::too_many_arguments:
      return "only one project can be opened: " + problem.argument;
  }
  // Reached only for a value outside the enum; the switch has no default, so compilers can warn
  // about an unhandled error.
  return {};
}

}  // namespace qv::app
