#include <gtest/gtest.h>

#include <string>

#include "zevaved_contracts/record.h"

namespace json = zevaved_contracts::json;

namespace {

struct ErrorEnvelope {
  std::string error;
  static constexpr std::string_view json_name = "ErrorEnvelope";
  static constexpr auto json_fields() { return std::tuple{json::field("error", &ErrorEnvelope::error)}; }
};

enum class Color { Red, Green, Blue };
constexpr auto json_variants(Color) {
  using json::Variant;
  return std::array{Variant{Color::Red, "red"}, Variant{Color::Green, "green"}, Variant{Color::Blue, "blue"}};
}

enum class Side { Left, Right };
constexpr auto json_variants(Side) {
  using json::Variant;
  return std::array{Variant{Side::Left, "left"}, Variant{Side::Right, "right"}};
}

struct Item {
  std::string name;
  std::optional<std::int64_t> weight;
  static constexpr std::string_view json_name = "Item";
  static constexpr auto json_fields() {
    return std::tuple{json::field("name", &Item::name), json::field("weight", &Item::weight)};
  }
  bool operator==(const Item&) const = default;
};

std::vector<std::string> two_tags() { return {"a", "b"}; }

struct Sample {
  std::string id;
  std::int64_t count = 0;
  std::uint16_t port = 0;
  std::optional<std::string> note;
  std::vector<Item> items;
  std::vector<std::string> tags;
  std::map<std::string, std::uint32_t> tally;
  std::pair<std::string, bool> pair;
  Color color = Color::Red;
  json::Value extra;
  json::RawJson raw;
  std::optional<std::filesystem::path> path;
  std::optional<Side> side;

  static constexpr std::string_view json_name = "Sample";
  static constexpr auto json_fields() {
    using json::field;
    return std::tuple{
        field("id", &Sample::id),
        field("count", &Sample::count),
        field("port", &Sample::port).or_default(),
        field("note", &Sample::note),
        field("items", &Sample::items).or_default(),
        field("tags", &Sample::tags).or_default(two_tags),
        field("tally", &Sample::tally).or_default(),
        field("pair", &Sample::pair).or_default(),
        field("color", &Sample::color).or_default(),
        field("extra", &Sample::extra).or_default(),
        field("raw", &Sample::raw).or_default(),
        field("path", &Sample::path).skip_if_none().or_default(),
        field("side", &Sample::side).or_default(),
    };
  }
};

// Three fields where only the middle one has a default for the array form.
struct Gapped {
  std::string a;
  std::string b;
  std::string c;
  static constexpr std::string_view json_name = "Gapped";
  static constexpr auto json_fields() {
    using json::field;
    return std::tuple{field("a", &Gapped::a), field("b", &Gapped::b).or_default(), field("c", &Gapped::c)};
  }
};

template <class T>
std::string refusal(std::string_view text) {
  auto r = json::read<T>(text);
  return r ? std::string("read") : r.error().text();
}

template <class T>
std::string refusal_from_value(const json::Value& v) {
  auto r = json::from_value<T>(v);
  if (r) return "read";
  EXPECT_FALSE(r.error().position) << r.error().message;
  return r.error().text();
}

std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

}  // namespace

TEST(RecordRead, RefusalsCarryTheirTextAndPosition) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      // The missing key is found at the closing brace and reported after it.
      {R"({"x":1})", "missing field `error` at line 1 column 7"},
      // A repeated or unknown key: just after the key's closing quote.
      {R"({"error":"a","error":"b"})", "duplicate field `error` at line 1 column 20"},
      // A wrong scalar: just after it; a wrong array or object: before its bracket.
      {R"({"error":5})", "invalid type: integer `5`, expected a string at line 1 column 10"},
      {R"({"error":[1]})", "invalid type: sequence, expected a string at line 1 column 9"},
      {R"({"error":{}})", "invalid type: map, expected a string at line 1 column 9"},
      {R"({"error":null})", "invalid type: null, expected a string at line 1 column 13"},
      {R"({"error":"a\"b"})", "read"},
      {R"({"error":nul})", "expected ident at line 1 column 13"},
      {"5", "invalid type: integer `5`, expected struct ErrorEnvelope at line 1 column 1"},
      {R"("x")", "invalid type: string \"x\", expected struct ErrorEnvelope at line 1 column 3"},
      {"", "EOF while parsing a value at line 1 column 1"},
      {"[]", "invalid length 0, expected struct ErrorEnvelope with 1 element at line 1 column 2"},
      {R"(["a","b"])", "trailing characters at line 1 column 6"},
      {R"(["a"])", "read"},
      {R"({"\u0065rror":"x"})", "read"},
      {R"({"error":"x"} x)", "trailing characters at line 1 column 15"},
      {R"({"zz":[1,{"a":[]}],"error":"x"})", "read"},
      {R"({"zz":[1,],"error":"x"})", "expected value at line 1 column 10"},
      {R"({"zz":{"a":1,},"error":"x"})", "key must be a string at line 1 column 14"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal<ErrorEnvelope>(c.in), c.out) << c.in;
}

TEST(RecordRead, ValueKindsAndRanges) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {R"({"id":"a","count":1.0})", "invalid type: floating point `1.0`, expected i64 at line 1 column 21"},
      {R"({"id":"a","count":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 37"},
      {R"({"id":"a","count":-9223372036854775808})", "read"},
      {R"({"id":"a","count":1,"port":-1})", "invalid value: integer `-1`, expected u16 at line 1 column 29"},
      {R"({"id":"a","count":1,"port":65536})", "invalid value: integer `65536`, expected u16 at line 1 column 32"},
      {R"({"id":"a","count":1,"port":1e3})", "invalid type: floating point `1000.0`, expected u16 at line 1 column 30"},
      {R"({"id":"a","count":1,"tally":{"x":4294967296}})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 43"},
      {R"({"id":"a","count":1,"tags":"x"})", "invalid type: string \"x\", expected a sequence at line 1 column 30"},
      {R"({"id":"a","count":1,"tally":[]})", "invalid type: sequence, expected a map at line 1 column 28"},
      {R"({"id":"a","count":1,"pair":["x"]})", "invalid length 1, expected a tuple of size 2 at line 1 column 32"},
      {R"({"id":"a","count":1,"pair":["x",true,1]})", "trailing characters at line 1 column 38"},
      {R"({"id":"a","count":1,"items":[{"name":1}]})",
       "invalid type: integer `1`, expected a string at line 1 column 38"},
      {R"({"id":"a","count":1,"items":[5]})", "invalid type: integer `5`, expected struct Item at line 1 column 30"},
      {R"({"id":"a","count":1,"note":true})", "invalid type: boolean `true`, expected a string at line 1 column 31"},
      {R"({"id":"a","count":1,"path":7})", "invalid type: integer `7`, expected path string at line 1 column 28"},
      {R"({"count":1})", "missing field `id` at line 1 column 11"},
      {R"({"id":"a"})", "missing field `count` at line 1 column 10"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal<Sample>(c.in), c.out) << c.in;
}

TEST(RecordRead, AbsentNullAndDefaultedFields) {
  auto s = json::read<Sample>(R"({"count":-3,"id":"x","note":null,"zz":{"deep":[1,2,{"q":null}]}})");
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(s->id, "x");
  EXPECT_EQ(s->count, -3);
  EXPECT_FALSE(s->note);
  EXPECT_FALSE(s->side);
  EXPECT_EQ(s->tags, two_tags());
  EXPECT_TRUE(s->extra.is_null());

  // The array form takes defaults where the table gives one, in field order.
  auto arr = json::read<Sample>(R"(["x",5,0,null])");
  ASSERT_TRUE(arr) << arr.error().text();
  EXPECT_EQ(arr->tags, two_tags());
  EXPECT_EQ(refusal<Gapped>(R"(["x"])"), "invalid length 2, expected struct Gapped with 3 elements at line 1 column 5");
  EXPECT_EQ(refusal<Gapped>(R"([])"), "invalid length 0, expected struct Gapped with 3 elements at line 1 column 2");
  // An optional field without a default still needs its place in the array form.
  EXPECT_EQ(refusal<Item>(R"(["n"])"), "invalid length 1, expected struct Item with 2 elements at line 1 column 5");
}

TEST(RecordRead, NestingBudgetCountsTheRecordAndSkipsUnknownValuesFreely) {
  // The record's own object is the first level.
  auto with_extra = [](int depth) { return R"({"id":"a","count":1,"extra":)" + nested_arrays(depth) + "}"; };
  EXPECT_EQ(refusal<Sample>(with_extra(126)), "read");
  EXPECT_EQ(refusal<Sample>(with_extra(127)), "recursion limit exceeded at line 1 column 155");
  // An unknown key's value is skipped without the budget, but must be well formed.
  EXPECT_EQ(refusal<ErrorEnvelope>(R"({"skip":)" + nested_arrays(200) + R"(,"error":"x"})"), "read");
  EXPECT_EQ(refusal<ErrorEnvelope>(R"({"skip":)" + std::string(200, '[') + R"(,"error":"x"})"),
            "expected value at line 1 column 209");
}

TEST(RecordRead, Enumerations) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {R"({"id":"a","count":1,"color":"green"})", "read"},
      {R"({"id":"a","count":1,"color":{"blue":null}})", "read"},
      {R"({"id":"a","count":1,"color":{"blue":true}})",
       "invalid type: boolean `true`, expected unit at line 1 column 40"},
      {R"({"id":"a","count":1,"color":3})", "expected value at line 1 column 29"},
      {R"({"id":"a","count":1,"color":{}})", "expected value at line 1 column 30"},
      {R"({"id":"a","count":1,"color":{"red":null,"x":1}})", "expected value at line 1 column 39"},
      {R"({"id":"a","count":1,"color":"purple"})",
       "unknown variant `purple`, expected one of `red`, `green`, `blue` at line 1 column 36"},
      {R"({"id":"a","count":1,"side":"up"})", "unknown variant `up`, expected `left` or `right` at line 1 column 31"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal<Sample>(c.in), c.out) << c.in;
  auto s = json::read<Sample>(R"({"id":"a","count":1,"color":{ "blue" : null }})");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->color, Color::Blue);
}

TEST(RecordRead, RawTextKeptByteForByteAndValuesCanonical) {
  const std::string raw = R"({ "b" : 1,"a":[ 2 , "\u0041" ] })";
  auto s = json::read<Sample>(R"({"id":"a","count":1,"raw":  )" + raw + R"(  ,"extra":{"b":1,"a":2,"b":3}})");
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(s->raw.text, raw);
  EXPECT_EQ(json::write(s->extra), R"({"a":2,"b":3})");
}

TEST(RecordWrite, TextInFieldOrderValueInKeyOrder) {
  Sample s;
  s.id = "i\x01/\x7f\xe2\x80\xa8";
  s.count = -7;
  s.items = {Item{"n", std::nullopt}};
  s.tally = {{"z", 1}, {"a", 2}};
  s.pair = {"p", true};
  s.color = Color::Blue;
  s.extra = json::parse(R"({"y":1,"x":[{"d":1,"c":2}]})").value();
  s.raw = json::RawJson{R"({ "k" : 1 })"};
  const std::string text = R"({"id":"i\u0001/)" "\x7f\xe2\x80\xa8" R"(","count":-7,"port":0,"note":null,)"
                           R"("items":[{"name":"n","weight":null}],"tags":[],"tally":{"a":2,"z":1},)"
                           R"("pair":["p",true],"color":"blue","extra":{"x":[{"c":2,"d":1}],"y":1},)"
                           R"("raw":{ "k" : 1 },"side":null})";
  EXPECT_EQ(json::to_text(s).value(), text);

  auto v = json::to_value(s);
  ASSERT_TRUE(v);
  EXPECT_EQ(json::write(*v),
            R"({"color":"blue","count":-7,"extra":{"x":[{"c":2,"d":1}],"y":1},"id":"i\u0001/)"
            "\x7f\xe2\x80\xa8"
            R"(","items":[{"name":"n","weight":null}],"note":null,"pair":["p",true],"port":0,)"
            R"("raw":{"k":1},"side":null,"tags":[],"tally":{"a":2,"z":1}})");

  // What is written reads back to the same record.
  auto back = json::read<Sample>(text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->items, s.items);
  EXPECT_EQ(back->tally, s.tally);
  auto again = json::from_value<Sample>(*v);
  ASSERT_TRUE(again) << again.error().text();
  // Read from a value, raw text is that value's compact form.
  std::string compact = text;
  compact.replace(compact.find(R"({ "k" : 1 })"), 11, R"({"k":1})");
  EXPECT_EQ(json::to_text(*again).value(), compact);
}

TEST(RecordWrite, PathMustBeUtf8AndNoneMayBeLeftOut) {
  Sample s;
  s.path = std::filesystem::path("skills/a");
  EXPECT_NE(json::to_text(s).value().find(R"("path":"skills/a")"), std::string::npos);
  s.path = std::filesystem::path("bad\xff");
  EXPECT_EQ(json::to_text(s).error().text(), "path contains invalid UTF-8 characters");
  EXPECT_EQ(json::to_value(s).error().text(), "path contains invalid UTF-8 characters");
  s.path.reset();
  EXPECT_EQ(json::to_text(s).value().find("path"), std::string::npos);
}

TEST(RecordFromValue, SameRulesWithoutPositions) {
  using json::Value;
  EXPECT_EQ(refusal_from_value<ErrorEnvelope>(Value(5)), "invalid type: integer `5`, expected struct ErrorEnvelope");
  EXPECT_EQ(refusal_from_value<ErrorEnvelope>(Value(-1.5)),
            "invalid type: floating point `-1.5`, expected struct ErrorEnvelope");
  EXPECT_EQ(refusal_from_value<ErrorEnvelope>(Value("x\"y")),
            "invalid type: string \"x\\\"y\", expected struct ErrorEnvelope");
  EXPECT_EQ(refusal_from_value<ErrorEnvelope>(Value::object().add("error", Value(true))),
            "invalid type: boolean `true`, expected a string");
  EXPECT_EQ(refusal_from_value<ErrorEnvelope>(Value::object().add("x", Value(1))), "missing field `error`");
  EXPECT_EQ(refusal_from_value<ErrorEnvelope>(Value::array()),
            "invalid length 0, expected struct ErrorEnvelope with 1 element");
  EXPECT_EQ(refusal_from_value<ErrorEnvelope>(Value::array().push("a").push("b")),
            "invalid length 2, expected fewer elements in array");
  EXPECT_EQ(refusal_from_value<Sample>(json::parse(R"({"id":"a","count":-1.0e0})").value()),
            "invalid type: floating point `-1.0`, expected i64");
  EXPECT_EQ(refusal_from_value<Sample>(json::parse(R"({"id":"a","count":1,"port":70000})").value()),
            "invalid value: integer `70000`, expected u16");
  EXPECT_EQ(refusal_from_value<Sample>(json::parse(R"({"id":"a","count":1,"items":{}})").value()),
            "invalid type: map, expected a sequence");
  EXPECT_EQ(refusal_from_value<Sample>(json::parse(R"({"id":"a","count":1,"color":"pink"})").value()),
            "unknown variant `pink`, expected one of `red`, `green`, `blue`");

  auto s = json::from_value<Sample>(json::parse(R"(["a",2,3,null,[["n",4]]])").value());
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(s->port, 3);
  EXPECT_EQ(s->items, (std::vector<Item>{Item{"n", 4}}));
  EXPECT_EQ(s->tags, two_tags());
}

TEST(RecordFromValue, Enumerations) {
  struct Case {
    std::string color;  // the value of `color`
    std::string out;
  };
  const Case cases[] = {
      {R"("green")", "read"},
      {R"({"blue":null})", "read"},
      {R"({"blue":true})", "invalid type: boolean `true`, expected unit"},
      {"3", "invalid type: integer `3`, expected string or map"},
      {"{}", "invalid value: map, expected map with a single key"},
      {R"({"red":null,"x":1})", "invalid value: map, expected map with a single key"},
      {R"({"purple":null})", "unknown variant `purple`, expected one of `red`, `green`, `blue`"},
  };
  for (const auto& c : cases) {
    auto v = json::parse(R"({"id":"a","count":1,"color":)" + c.color + "}");
    ASSERT_TRUE(v) << c.color;
    EXPECT_EQ(refusal_from_value<Sample>(*v), c.out) << c.color;
  }
  auto s = json::from_value<Sample>(json::parse(R"({"id":"a","count":1,"color":{"blue":null}})").value());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->color, Color::Blue);
}
