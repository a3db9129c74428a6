// A stand-in render for reactive tests: counts how often it was asked to run
// again.
#pragma once

#include "reactive/tracking.h"

namespace qv::reactive::test {

struct Render {
  int changes = 0;
  Observer observer{[this] { ++changes; }};
};

}  // namespace qv::reactive::test
