// An owned libebur128 meter: freed with ebur128_destroy when it goes.
#pragma once

#include <ebur128.h>

#include <memory>

namespace qv::dsp {

struct MeterDeleter {
  void operator()(ebur128_state* meter) const { ebur128_destroy(&meter); }
};
using Meter = std::unique_ptr<ebur128_state, MeterDeleter>;

}  // namespace qv::dsp
