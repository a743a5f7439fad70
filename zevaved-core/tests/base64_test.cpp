#include <gtest/gtest.h>

#include <string>

#include "zevaved_core/sync/base64.h"

namespace base64 = zevaved_core::sync::base64;

TEST(Base64, RoundTripsEveryLengthAndByte) {
  std::string bytes;
  for (int i = 0; i < 300; ++i) {
    std::string text = base64::encode(bytes);
    EXPECT_EQ(text.size() % 4, 0u);
    auto back = base64::decode(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, bytes);
    bytes.push_back(static_cast<char>(i * 37));
  }
  EXPECT_EQ(base64::encode(""), "");
  EXPECT_EQ(base64::encode("\xff"), "/w==");
  EXPECT_EQ(base64::encode("ab"), "YWI=");
}

TEST(Base64, RefusesAllButTheCanonicalForm) {
  struct Case { std::string text; std::string error; };
  const Case cases[] = {
      {"/w", "Invalid padding"},
      {"/w=", "Invalid padding"},
      {"YWI", "Invalid padding"},
      {"/x==", "Invalid last symbol 120, offset 1."},
      {"YWJ=", "Invalid last symbol 74, offset 2."},
      {"A", "Invalid input length: 1"},
      {"AAAAA", "Invalid input length: 5"},
      {"A===", "Invalid symbol 61, offset 1."},
      {"====", "Invalid symbol 61, offset 0."},
      {"AAA==", "Invalid symbol 61, offset 3."},
      {"YW=I", "Invalid symbol 61, offset 2."},
      {"YWI=\n", "Invalid symbol 10, offset 4."},
      {"YW I", "Invalid symbol 32, offset 2."},
      {"ab-_", "Invalid symbol 45, offset 2."},
      {"YWJjYW=j", "Invalid symbol 61, offset 6."},
  };
  for (const auto& c : cases) {
    auto r = base64::decode(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}
