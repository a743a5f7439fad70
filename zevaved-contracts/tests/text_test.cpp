#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "zevaved_contracts/text.h"

namespace zevaved_contracts {
namespace {

TEST(PercentDecode, PlusRulesEscapesAndUtf8) {
  using Row = std::tuple<std::string, PlusSign, std::optional<std::string>>;
  const std::vector<Row> rows = {
      {"a+b%20c", PlusSign::Space, "a b c"},
      {"a+b", PlusSign::Refused, std::nullopt},
      {"a+b", PlusSign::Literal, "a+b"},
      {"%2B", PlusSign::Space, "+"},
      {"%c3%A9", PlusSign::Literal, "\xc3\xa9"},
      {"%FF", PlusSign::Space, std::nullopt},
      {"%4", PlusSign::Literal, std::nullopt},
      {"%4g", PlusSign::Literal, std::nullopt},
      {"%", PlusSign::Space, std::nullopt},
      {"", PlusSign::Refused, ""},
  };
  for (const auto& [in, plus, out] : rows) EXPECT_EQ(percent_decode(in, plus), out) << in;
}

}  // namespace
}  // namespace zevaved_contracts
