// A coefficient code ready for run-level decoding: the prefix tree plus, per
// symbol, the run of zeros and the level that follows it. Symbol 0 is the
// escape, symbol 1 the end of block.
#pragma once

#include <cstdint>
#include <vector>

#include "wma/tables.h"
#include "wma/vlc.h"

namespace qv::wma::decoder {

struct CoefVlc {
  vlc::Vlc tree;
  std::vector<std::uint16_t> run;
  std::vector<float> level;
};

CoefVlc build_coef_vlc(const tables::CoefVlcTable& table);

}  // namespace qv::wma::decoder
