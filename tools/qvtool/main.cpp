/*
 * Runs the subcommand named by the first argument and passes its return value on as the exit code.
 * Help and version are answered here; other names are looked up in a map that registrars fill
 * during static initialisation, so this code names no other command.
 */
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "platform/heap.h"
#include "qvtool/registry.h"

namespace {

void print_usage(std::FILE* to) {
  std::fputs("Usage: qvtool COMMAND [ARGS...]\n\nDeveloper tool over the Quorvelle engine.\n\n",
             to);
  std::fputs("Commands:\n", to);
  std::fputs("  version\n", to);
  for (const auto& [name, command] : qvtool::commands()) {
    std::fprintf(to, "  %s\n", command.usage.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  qv::platform::set_heap_policy();
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    // Help that was asked for goes to stdout with exit code 0, while a bare `qvtool` prints the
    // same text to stderr and exits with 2.
    print_usage(args.empty() ? stderr : stdout);
    return args.empty() ? 2 : 0;
  }
  if (args[0] == "version" || args[0] == "--version") {
    std::printf("qvtool %s\n", std::string(qv::app::version()).c_str());
    return 0;
  }
  auto& all = qvtool::commands();
  auto found = all.find(args[0]);
  if (found == all.end()) {
    std::fprintf(stderr, "qvtool: unknown command: %s\n", std::string(args[0]).c_str());
    print_usage(stderr);
    return 2;
  }
  return found->second.run(std::span(args).subspan(1));
}
