/*
 * Flattens a table's run counts per level into run and level arrays indexed by symbol. Symbols 0
 * and 1 keep zeros.
 */
#include "wma/coef_vlc.h"

namespace qv::wma::decoder {

CoefVlc build_coef_vlc(const tables::CoefVlcTable& table) {
  const std::size_t symbols = table.lengths.size();
  CoefVlc out{vlc::Vlc::from_codes(table.lengths, table.codes),
              std::vector<std::uint16_t>(symbols, 0), std::vector<float>(symbols, 0.0f)};
  // Level counts {2, 1} give symbols 2, 3, 4 the (run, level) pairs (0, 1), (1, 1), (0, 2).
  std::size_t c = 2;
  for (std::size_t i = 0; c < symbols && i < table.levels.size(); ++i) {
    for (std::uint16_t j = 0; j < table.levels[i] && c < symbols; ++j, ++c) {
      out.run[c] = j;
      out.level[c] = static_cast<float>(i + 1);
    }
  }
  return out;
}

}  // namespace qv::wma::decoder
