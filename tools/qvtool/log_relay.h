// Hands out what was logged since the last call, in order, trace records
// left out. Each call moves the new records out of its capture, so the
// capture holds only what was logged since and a call copies nothing twice.
//
//   LogRelay relay;
//   for (const auto& record : relay.take()) print(record);
#pragma once

#include <cstddef>
#include <vector>

#include "platform/log.h"

namespace qv::tools {

class LogRelay {
 public:
  std::vector<log::Record> take() {
    std::vector<log::Record> out = capture_.take();
    std::erase_if(out, [](const log::Record& r) { return r.level == log::Level::trace; });
    return out;
  }

  // Records the capture holds now (logged since the last take).
  std::size_t kept() const { return capture_.size(); }

 private:
  log::Capture capture_;
};

}  // namespace qv::tools
