#include <gtest/gtest.h>

#include <cstdio>

#include "zevaved_contracts/json.h"

namespace json = zevaved_contracts::json;

TEST(JsonWriter, EscapesOnlyWhatMustBeEscaped) {
  struct Case { std::string in; std::string out; };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x01", 1), R"("\u0001")"},
      {std::string("\0", 1), R"("\u0000")"},
      {"/\x7f\xe2\x80\xa8", "\"/\x7f\xe2\x80\xa8\""},
  };
  for (const auto& c : cases) EXPECT_EQ(json::write(json::Value(c.in)), c.out) << c.in;
}

// Long texts are scanned several bytes at a time: every byte value, at every
// place of a word and of the tail, next to plain ASCII and to non-ASCII bytes,
// is written as the byte-by-byte rule above says.
TEST(JsonWriter, EscapesEveryByteWhereverItStands) {
  const auto escaped = [](unsigned char c) -> std::string {
    switch (c) {
      case '"': return "\\\"";
      case '\\': return "\\\\";
      case '\b': return "\\b";
      case '\t': return "\\t";
      case '\n': return "\\n";
      case '\f': return "\\f";
      case '\r': return "\\r";
      default: break;
    }
    if (c >= 0x20) return std::string(1, static_cast<char>(c));
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\u%04x", c);
    return hex;
  };
  for (const char filler : {'a', '\xff'}) {
    for (int c = 0; c < 256; ++c) {
      for (std::size_t at = 0; at < 19; ++at) {
        std::string in(19, filler);
        in[at] = static_cast<char>(c);
        const std::string out = "\"" + in.substr(0, at) + escaped(static_cast<unsigned char>(c)) + in.substr(at + 1) + "\"";
        ASSERT_EQ(json::write(json::Value(in)), out) << "byte " << c << " at " << at;
        ASSERT_EQ(json::written_size(json::Value(in)), out.size()) << "byte " << c << " at " << at;
      }
    }
  }
}

TEST(JsonWriter, WritesCompactInStoredOrder) {
  auto v = json::Value::object();
  v.add("z", 1).add("a", json::Value::array().push(true).push(nullptr)).add("n", -5);
  v.add("r", 1.0);
  EXPECT_EQ(json::write(v), R"({"z":1,"a":[true,null],"n":-5,"r":1.0})");
}

// The size of a value's text is known without writing it, for every kind of
// value, keys that need escapes, repeated keys and text written earlier.
TEST(JsonWriter, WrittenSizeIsTheSizeOfTheText) {
  std::vector<json::Value> values;
  for (const char* text : {
           "null", "true", "false", "0", "-12.5e3", R"("")", R"("q\"\\\n\u0001\u00e9")", "[]", "{}", "[[],{},[{}]]",
           R"({"a":1,"a":[true,null,"x"],"k\"ey\u0000":{"n":{"m":[1,2,3]}}})",
           R"([{"b":"x\ny","a":[1,{}]},null,"\t",-0])",
       }) {
    auto v = json::parse(text);
    ASSERT_TRUE(v) << text;
    values.push_back(std::move(*v));
  }
  auto with_written = json::Value::object();
  with_written.add("z", json::Value::written(R"({"a":[1,"b"]})")).add("e", json::Value::array());
  values.push_back(std::move(with_written));
  for (const auto& v : values) EXPECT_EQ(json::written_size(v), json::write(v).size()) << json::write(v);
}

TEST(JsonWriter, CanonicalSortsKeysAndKeepsLaterDuplicate) {
  auto v = json::Value::object();
  v.add("b", 1).add("a", 2).add("b", 3);
  EXPECT_EQ(json::write(json::canonical(v)), R"({"a":2,"b":3})");
  EXPECT_EQ(v.find("b")->as_number().text, "3");
}

TEST(JsonWriter, CanonicalWritingEqualsWritingTheCanonicalCopy) {
  for (const char* text : {
           R"({"b":1,"a":2,"b":3})",
           R"({"a":{"z":[{"y":1,"x":2},{}],"c":null},"a":5,"\u00e9":1,"e":true})",
           R"([{"b":{"d":1,"c":2}},"s",1.50,-0,{"a":1,"b":2}])",
           R"({"a":1,"a":2,"a":3})",
           "7",
       }) {
    auto v = json::parse(text);
    ASSERT_TRUE(v) << text;
    EXPECT_EQ(json::write_canonical(*v), json::write(json::canonical(*v))) << text;
  }
}

// The canonical bytes of objects in every order, with repeated keys anywhere
// (the last value stands), keys that are prefixes of others, non-ASCII and
// empty keys; writing canonically, writing the canonical copy and equality
// with the expected text agree on each.
TEST(JsonWriter, CanonicalOrderTable) {
  struct Case {
    std::string text;
    std::string canonical;
  };
  std::vector<Case> cases = {
      {R"({})", R"({})"},
      {R"({"a":1})", R"({"a":1})"},
      {R"({"b":1,"a":2})", R"({"a":2,"b":1})"},
      {R"({"a":1,"a":2})", R"({"a":2})"},
      {R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
      {R"({"b":{"y":1,"x":2},"a":[{"d":1,"c":2,"d":3}],"b":{"z":0,"y":1,"y":2}})",
       R"({"a":[{"c":2,"d":3}],"b":{"y":2,"z":0}})"},
      {R"({"ab":1,"a":2,"":3,"a\u0000":4,"\u00e9":5,"z":6,"B":7})",
       "{\"\":3,\"B\":7,\"a\":2,\"a\\u0000\":4,\"ab\":1,\"z\":6,\"\u00e9\":5}"},
      {R"({"c":1,"b":2,"a":3,"c":4,"b":5,"a":6})", R"({"a":6,"b":5,"c":4})"},
      {R"({"a":1,"b":2,"b":3,"c":4})", R"({"a":1,"b":3,"c":4})"},
      {R"([{"b":1,"a":null},{"a":{}},[]])", R"([{"a":null,"b":1},{"a":{}},[]])"},
  };
  // Many keys, written backwards, each of every third repeated with a later value.
  std::string many = "{", expected = "{";
  for (int i = 2999; i >= 0; --i) many += "\"k" + std::to_string(100000 + i) + "\":" + std::to_string(i) + ",";
  for (int i = 0; i < 3000; i += 3) many += "\"k" + std::to_string(100000 + i) + "\":-" + std::to_string(i) + ",";
  many.back() = '}';
  for (int i = 0; i < 3000; ++i)
    expected += "\"k" + std::to_string(100000 + i) + "\":" + (i % 3 == 0 ? "-" : "") + std::to_string(i) + ",";
  expected.back() = '}';
  cases.push_back({many, expected});
  for (const auto& c : cases) {
    auto v = json::parse(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(json::write_canonical(*v), c.canonical) << c.text;
    EXPECT_EQ(json::write(json::canonical(*v)), c.canonical) << c.text;
    auto expected_value = json::parse(c.canonical);
    ASSERT_TRUE(expected_value) << c.canonical;
    EXPECT_TRUE(json::equal(*v, *expected_value)) << c.text;
    EXPECT_TRUE(json::equal(*expected_value, *v)) << c.text;
  }
}

// Text written earlier goes out as it stands, wherever it is put, and the
// whole writes as if its values had been built in its place.
TEST(JsonWriter, WrittenTextIsWrittenAsItStands) {
  const std::string records = json::write_canonical(*json::parse(R"([{"b":"x\ny","a":[1,{}]},null])"));
  auto reply = json::Value::object();
  reply.add("z", true).add("list", json::Value::written(records));
  const std::string expected = R"({"list":[{"a":[1,{}],"b":"x\ny"},null],"z":true})";
  EXPECT_EQ(json::write_canonical(reply), expected);
  EXPECT_EQ(json::write(json::canonical(reply)), expected);
  EXPECT_EQ(json::write(reply), R"({"z":true,"list":[{"a":[1,{}],"b":"x\ny"},null]})");
  EXPECT_EQ(json::write(json::Value::array().push(json::Value::written("{}")).push(json::Value::written("2"))),
            "[{},2]");
  EXPECT_TRUE(json::equal(json::Value::written("[1]"), json::Value::written("[1]")));
  EXPECT_FALSE(json::equal(json::Value::written("[1]"), json::Value::written("[2]")));
}

TEST(JsonEquality, MembersInAnyOrderNumbersByKindAndText) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  for (const Case& c : {
           Case{R"({"a":1,"b":[{"x":1,"y":2}]})", R"({"b":[{"y":2,"x":1}],"a":1})", true},
           Case{R"({"a":1,"a":2})", R"({"a":2})", true},
           Case{"1", "1.0", false},
           Case{R"({"v":1})", R"({"v":1.0})", false},
           Case{"1e0", "1.0", false},
           Case{R"("1")", "1", false},
           Case{"[1,2]", "[2,1]", false},
           Case{R"({"a":null})", "{}", false},
           Case{R"({"b":1,"a":2,"b":3})", R"({"a":2,"b":3})", true},
           Case{R"({"b":1,"a":2,"b":3})", R"({"a":2,"b":1})", false},
           Case{R"({"a":1,"b":2})", R"({"a":1,"b":2,"c":3})", false},
           Case{R"({"a":1,"c":2})", R"({"a":1,"b":2})", false},
           Case{R"({"a":[{"y":1,"x":2}]})", R"({"a":[{"x":2,"y":1,"x":2}]})", true},
           Case{R"({"a":[{"y":1,"x":2}]})", R"({"a":[{"x":2,"y":1.0}]})", false},
           Case{R"([{}])", R"([[]])", false},
           Case{"null", "null", true},
       }) {
    auto a = json::parse(c.a);
    auto b = json::parse(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    EXPECT_EQ(json::equal(*a, *b), c.equal) << c.a << " vs " << c.b;
    EXPECT_EQ(json::equal(*b, *a), c.equal) << c.b << " vs " << c.a;
  }
}
