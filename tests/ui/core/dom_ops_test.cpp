/*
 * Holds to_json to the exact JSON of each fixture, then to the shape of single ops: a null before
 * for an append, and no key for a default namespace or an empty behaviour.
 */
#include "ui/core/dom_ops.h"

#include <gtest/gtest.h>

#include "op_fixtures.h"

namespace qv::ui::core {
namespace {

TEST(OpFormat, EveryFixtureBatchIsWrittenBackAsTheSameJson) {
  auto fixtures = testing::load_op_fixtures();
  // An empty fixture directory would otherwise let the loop pass without checking anything.
  ASSERT_FALSE(fixtures.empty());
  for (const auto& fx : fixtures) {
    ASSERT_EQ(fx.batches.size(), fx.batches_json.size()) << fx.name;
    for (std::size_t i = 0; i < fx.batches.size(); ++i) {
      EXPECT_EQ(to_json(fx.batches[i]), fx.batches_json[i]) << fx.name << " batch " << i;
    }
  }
}

TEST(OpFormat, AppendIsWrittenAsNullAndOptionalFieldsOnlyWhenSet) {
  OpBatch b;
  b.ops.push_back(op::Insert{4, kRootNode});
  b.ops.push_back(op::Create{5, "div"});
  b.ops.push_back(op::Listen{5, "click", 9, {}, ""});
  auto j = to_json(b);
  EXPECT_TRUE(j[0]["before"].is_null());
  EXPECT_FALSE(j[1].contains("ns"));
  EXPECT_FALSE(j[2].contains("behaviour"));
  EXPECT_EQ(j[2]["prevent_default"], false);
}

}  // namespace
}  // namespace qv::ui::core
