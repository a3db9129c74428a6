/*
 * Checks that a scope chain is searched by type from the inside out: row reaches panel's int
 * before window's, and goes on to window for the string.
 */
#include "ui/core/context.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace qv::ui::core {
namespace {

TEST(Context, NearestProviderWins) {
  Scope window;
  window.provide(std::make_shared<std::string>("store"));
  window.provide(std::make_shared<int>(1));
  Scope panel{&window};
  panel.provide(std::make_shared<int>(2));
  Scope row{&panel};

  EXPECT_EQ(*row.consume<std::string>(), "store");
  EXPECT_EQ(*row.consume<int>(), 2);
  EXPECT_EQ(*window.consume<int>(), 1);
  EXPECT_EQ(row.consume<double>(), nullptr);
}

}  // namespace
}  // namespace qv::ui::core
