// Small helpers for the project file tests.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "project/project_file.h"

namespace qv::project::testing {

// The document of an otherwise empty project whose cues element holds
// `cues_inside` (lines at depth 2 and deeper).
inline std::string document_with_cues(std::string_view cues_inside) {
  return std::string(
             "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<project>\n  <tags>\n  </tags>\n"
             "  <outputs>\n  </outputs>\n  <cues>") +
         std::string(cues_inside) + "\n  </cues>\n</project>";
}

// Runs a command and returns what it wrote to stdout; `status` gets its
// exit status.
inline std::string run_command(const std::string& command, int& status) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    status = -1;
    return out;
  }
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  status = ::pclose(pipe);
  return out;
}

}  // namespace qv::project::testing
