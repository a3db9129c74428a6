// qvtool project-roundtrip IN OUT: opens a project file and saves it again,
// as the application's open and save do. An unchanged show gives identical
// bytes, so `cmp IN OUT` checks the reader and writer by hand.
#include <cstdio>
#include <filesystem>
#include <string>

#include "project/project_file.h"
#include "qvtool/registry.h"

namespace {

int run_project_roundtrip(std::span<const std::string_view> args) {
  if (args.size() != 2) {
    std::fputs("usage: qvtool project-roundtrip IN OUT\n", stderr);
    return 2;
  }
  auto loaded = qv::project::load_project(std::filesystem::path(args[0]));
  if (!loaded) {
    std::fprintf(stderr, "project-roundtrip: %s\n", loaded.error().text.c_str());
    return 1;
  }
  if (!qv::project::save_project(loaded->project, std::filesystem::path(args[1]))) {
    std::fputs("project-roundtrip: save failed\n", stderr);
    return 1;
  }
  return 0;
}

}  // namespace

// The command name has a hyphen, which the registration macro cannot spell.
static const ::qvtool::Registrar project_roundtrip_registrar("project-roundtrip",
                                                             "project-roundtrip IN OUT",
                                                             run_project_roundtrip);
