/*
 * Keeps the command map inside a function, so it is constructed before the first static Registrar,
 * in whatever file, inserts into it.
 */
#include "qvtool/registry.h"

namespace qvtool {

std::map<std::string, Command, std::less<>>& commands() {
  static std::map<std::string, Command, std::less<>> all;
  return all;
}

Registrar::Registrar(const char* name, const char* usage, CommandFn run) {
  commands().emplace(name, Command{usage, run});
}

}  // namespace qvtool
