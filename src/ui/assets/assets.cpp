#include "ui/assets/assets.h"

namespace qv::ui::assets {

std::optional<Asset> find(std::string_view path) {
  // A few dozen short names: a linear scan costs less than building an index.
  for (const Asset& asset : all()) {
    if (asset.url == path) return asset;
  }
  return std::nullopt;
}

}  // namespace qv::ui::assets
