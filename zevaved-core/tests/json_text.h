#pragma once
// Reads a JSON text the test wrote, failing the test when it does not parse.
#include <gtest/gtest.h>

#include <string>

#include "zevaved_contracts/json.h"

namespace zevaved_core::testing {

inline zevaved_contracts::json::Value parse(const std::string& text) {
  auto v = zevaved_contracts::json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : zevaved_contracts::json::Value();
}

}  // namespace zevaved_core::testing
