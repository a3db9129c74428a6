// A stand-in render for reactive tests: counts how often it was asked to run
// again.
#pragma once

#include "ui/core/tracking.h"

namespace qv::ui::core::test {

struct Render {
  int changes = 0;
  Observer observer{[this] { ++changes; }};
};

}  // namespace qv::ui::core::test
