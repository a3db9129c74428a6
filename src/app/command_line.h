// The program's command line: `quorvelle [--help] [--version] [project]`.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qv::app {

enum class LaunchAction { run, show_help, show_version };

struct Launch {
  LaunchAction action = LaunchAction::run;
  // Project to open at start; none starts a new project.
  std::optional<std::filesystem::path> project;
};

enum class CommandLineError { unknown_option, too_many_arguments };

struct CommandLineProblem {
  CommandLineError error;
  std::string argument;  // the argument that was refused
};

// args excludes the program name.
std::expected<Launch, CommandLineProblem> parse_command_line(
    std::span<const std::string_view> args);

std::string_view version();
std::string help_text();
std::string user_text(const CommandLineProblem& problem);

}  // namespace qv::app
