// Reading the op-batch fixtures (fixtures/*.json) back into batches, so a
// test can check that the core writes exactly that JSON and that the
// headless page builds exactly that markup.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ui/core/dom_ops.h"

namespace qv::ui::core::testing {

struct OpFixture {
  std::string name;
  nlohmann::json batches_json;  // as written in the file
  std::vector<OpBatch> batches;
  std::string html;  // the root's markup after every batch
};

std::vector<OpFixture> load_op_fixtures();

// One op from its JSON form; throws on a malformed one (a broken fixture).
Op op_from_json(const nlohmann::json& j);

}  // namespace qv::ui::core::testing
