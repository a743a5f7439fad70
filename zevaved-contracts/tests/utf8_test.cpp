// The one UTF-8 facility: what counts as well-formed, what one U+FFFD
// replaces, and that decoding and encoding round-trip.
#include <gtest/gtest.h>

#include <string>

#include "zevaved_contracts/utf8.h"

namespace zc = zevaved_contracts;

namespace {

const std::string kFffd = "\xef\xbf\xbd";

TEST(Utf8, WellFormedAndLossyAgree) {
  struct Case {
    std::string in;
    std::string lossy;
  };
  const Case cases[] = {
      {"", ""},
      {"plain", "plain"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},  // U+10FFFF, the last code point
      {"a\xff" "b", "a" + kFffd + "b"},
      {"\xc0\xaf", kFffd + kFffd},                       // overlong: no valid prefix
      {"\xe0\x80\xaf", kFffd + kFffd + kFffd},           // overlong three-byte form
      {"\xed\xa0\x80", kFffd + kFffd + kFffd},           // a surrogate
      {"\xf4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},  // above U+10FFFF
      {"\xe2\x82", kFffd},                               // truncated: one part
      {"\xe2\x82" "x", kFffd + "x"},
      {"\xf0\x9f\x98", kFffd},
      {"\x80\x80", kFffd + kFffd},                       // stray continuation bytes
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zc::utf8_lossy(c.in), c.lossy) << c.in;
    EXPECT_EQ(zc::valid_utf8(c.in), c.lossy == c.in) << c.in;
    EXPECT_TRUE(zc::valid_utf8(zc::utf8_lossy(c.in))) << c.in;
  }
}

// ASCII is passed over several bytes at a time; a byte that is not ASCII
// must be judged wherever it stands in those words.
TEST(Utf8, BytesPastAsciiRunsAreJudgedAtEveryOffset) {
  for (std::size_t at = 0; at < 20; ++at) {
    const std::string ascii(at, 'a');
    EXPECT_TRUE(zc::valid_utf8(ascii + "\xc3\xa9" + ascii)) << at;
    EXPECT_FALSE(zc::valid_utf8(ascii + "\xff" + ascii)) << at;
    EXPECT_FALSE(zc::valid_utf8(ascii + "\xe2\x82")) << at;
    EXPECT_EQ(zc::utf8_lossy(ascii + "\xff" + ascii + "\xc3\xa9"), ascii + kFffd + ascii + "\xc3\xa9") << at;
  }
}

TEST(Utf8, DecodeAndEncodeRoundTrip) {
  for (char32_t cp : {U'\0', U'A', U'\x7f', U'\x80', U'\u07ff', U'\u0800', U'\ud7ff', U'\ue000', U'\uffff',
                      U'\U00010000', U'\U0010ffff'}) {
    std::string bytes;
    zc::append_utf8(bytes, cp);
    const auto d = zc::decode_utf8(bytes + "tail");
    ASSERT_TRUE(d.has_value()) << static_cast<unsigned>(cp);
    EXPECT_EQ(d->value, cp);
    EXPECT_EQ(d->length, bytes.size());
  }
  EXPECT_FALSE(zc::decode_utf8("").has_value());
  EXPECT_FALSE(zc::decode_utf8("\xe2\x82").has_value());
}

}  // namespace
