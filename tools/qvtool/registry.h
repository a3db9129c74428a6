// Subcommands of qvtool register themselves at static-initialisation time:
//
//   QV_TOOL_COMMAND(decode, "decode FILE [--rate R] [--out f.wav]", run_decode);
//
// The function gets the arguments after the subcommand name and returns the
// process exit code.
#pragma once

#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>

namespace qvtool {

using CommandFn = int (*)(std::span<const std::string_view> args);

struct Command {
  std::string usage;
  CommandFn run;
};

std::map<std::string, Command, std::less<>>& commands();

struct Registrar {
  Registrar(const char* name, const char* usage, CommandFn run);
};

}  // namespace qvtool

#define QV_TOOL_COMMAND(name, usage, fn) \
  static const ::qvtool::Registrar qvtool_registrar_##name(#name, usage, fn)
