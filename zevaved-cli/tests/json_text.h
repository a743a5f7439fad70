// The JSON value of a text a test wrote; the test fails when the text does not parse.
#pragma once

#include <gtest/gtest.h>

#include <string_view>

#include "zevaved_contracts/json.h"

namespace json_text {

inline zevaved_contracts::json::Value parse(std::string_view text) {
  auto v = zevaved_contracts::json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : zevaved_contracts::json::Value();
}

}  // namespace json_text
