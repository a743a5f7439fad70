#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "zevaved_contracts/echo.h"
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

TEST(Echoed, CutsCallerInputAfterTwoHundredCharactersBetweenCharacters) {
  const std::string e_acute = "\xc3\xa9";       // two bytes, one character
  const std::string ellipsis = "\xe2\x80\xa6";  // "…"
  auto times = [](const std::string& unit, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += unit;
    return out;
  };
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"", ""},
      {"/short/path", "/short/path"},
      {std::string(200, 'a'), std::string(200, 'a')},
      {std::string(201, 'a'), std::string(200, 'a') + ellipsis},
      {std::string(600000, 'a'), std::string(200, 'a') + ellipsis},
      // Counted in characters, not bytes: 200 two-byte characters stay whole.
      {times(e_acute, 200), times(e_acute, 200)},
      {times(e_acute, 201), times(e_acute, 200) + ellipsis},
      {std::string(199, 'a') + e_acute + "b", std::string(199, 'a') + e_acute + ellipsis},
      {std::string(199, 'a') + "\xf0\x9f\x98\x80" + "\xf0\x9f\x98\x80",
       std::string(199, 'a') + "\xf0\x9f\x98\x80" + ellipsis},
  };
  for (const auto& c : cases) EXPECT_EQ(echoed(c.input), c.expected) << c.input.size() << " bytes";
}

}  // namespace
}  // namespace zevaved_contracts
