#include <gtest/gtest.h>

#include <string>

#include "zevaved_contracts/json.h"
#include "zevaved_contracts/json_number.h"
#include "zevaved_contracts/json_reader.h"

namespace json = zevaved_contracts::json;

namespace {

std::string fault(std::string_view text) {
  auto v = json::parse(text);
  if (v) return "parsed";
  return v.error().text();
}

}  // namespace

TEST(JsonParse, SyntaxFaultsCarryTextLineAndByteColumn) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 1"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {R"("abc)", "EOF while parsing a string at line 1 column 4"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"x", "expected value at line 1 column 1"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\u00g0")", "invalid escape at line 1 column 6"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"1e400", "number out of range at line 1 column 5"},
      {R"("\ud800")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 1"},
      {R"("\u12)", "EOF while parsing a string at line 1 column 5"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{\n  \"a\": x\n}", "expected value at line 2 column 8"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
  };
  for (const auto& c : cases) EXPECT_EQ(fault(c.in), c.out) << c.in;
}

// Strings are scanned several bytes at a time; a quote, a backslash or a
// control character must be found at every offset of those words, beside
// bytes at or above 0x80 (which are none of them).
TEST(JsonParse, EveryByteThatEndsPlainStringContentIsFoundWhereverItStands) {
  for (std::size_t at = 0; at < 20; ++at)
    for (const std::string filler : {"x", "\xc3\xa9"}) {
      std::string plain;
      while (plain.size() + filler.size() <= at) plain += filler;
      plain.resize(at, 'x');
      const std::string tail = "\xe2\x82\xac and more after it";
      const std::string where = "at " + std::to_string(at) + " after \"" + filler + "\"";

      auto quoted = json::parse("[\"" + plain + "\"]");
      ASSERT_TRUE(quoted) << where;
      EXPECT_EQ(quoted->as_array().at(0).as_string(), plain) << where;

      auto escaped = json::parse("\"" + plain + "\\n" + tail + "\"");
      ASSERT_TRUE(escaped) << where;
      EXPECT_EQ(escaped->as_string(), plain + "\n" + tail) << where;

      const std::string control = "\"" + plain + '\x1f' + tail + "\"";
      EXPECT_EQ(fault(control), "control character (\\u0000-\\u001F) found while parsing a string at line 1 column " +
                                    std::to_string(at + 2))
          << where;
      EXPECT_FALSE(json::Reader(control).skip()) << where;
    }
}

TEST(JsonParse, NestingBudgetAllows127LevelsAndRefusesThe128th) {
  auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_TRUE(json::parse(nested(127)));
  EXPECT_EQ(fault(nested(128)), "recursion limit exceeded at line 1 column 128");
  EXPECT_EQ(json::parse("[[1]]", {.max_depth = 2}).error().text(),
            "recursion limit exceeded at line 1 column 2");
}

TEST(JsonParse, KeepsMembersInReadOrderWithRepeats) {
  auto v = json::parse(R"( {"b":1, "a" : [true,false,null], "b":"x\u0053"} )");
  ASSERT_TRUE(v) << v.error().text();
  ASSERT_TRUE(v->is_object());
  const auto& m = v->as_object();
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].key, "b");
  EXPECT_EQ(m[1].key, "a");
  EXPECT_EQ(m[2].key, "b");
  EXPECT_EQ(m[2].value.as_string(), "xS");
  EXPECT_EQ(json::write(*v), R"({"b":1,"a":[true,false,null],"b":"xS"})");
}

TEST(JsonParse, NumbersKeepRawTextAndKind) {
  using K = json::Number::Kind;
  constexpr std::uint64_t kMax = UINT64_MAX;
  struct Case {
    std::string in;
    K kind;
    bool integer;                            // no fraction, no exponent
    std::optional<std::uint64_t> saturated;  // as a non-negative integer
  };
  const Case cases[] = {
      {"0", K::Unsigned, true, 0},
      {"18446744073709551615", K::Unsigned, true, kMax},
      {"18446744073709551616", K::Real, true, kMax},
      {"99999999999999999999999", K::Real, true, kMax},
      {"-1", K::Negative, true, std::nullopt},
      {"-9223372036854775808", K::Negative, true, std::nullopt},
      {"-9223372036854775809", K::Real, true, std::nullopt},
      {"-0", K::Real, true, std::nullopt},
      {"1.0", K::Real, false, std::nullopt},
      {"1E5", K::Real, false, std::nullopt},
      {"2.5e-3", K::Real, false, std::nullopt},
      {"1e30", K::Real, false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto v = json::parse(c.in);
    ASSERT_TRUE(v) << c.in << ": " << v.error().text();
    EXPECT_EQ(v->as_number().kind, c.kind) << c.in;
    EXPECT_EQ(v->as_number().text, c.in);
    EXPECT_EQ(json::is_integer(v->as_number()), c.integer) << c.in;
    EXPECT_EQ(json::saturated_u64(v->as_number()), c.saturated) << c.in;
  }
  EXPECT_EQ(json::parse("-9223372036854775808")->as_number().as_i64(), INT64_MIN);
}

TEST(JsonParse, DecodesEscapesAndSurrogatePairs) {
  auto v = json::parse(R"("\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00")");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->as_string(), "\"\\/\b\f\n\r\t\xc3\xa9\xf0\x9f\x98\x80");
}

TEST(JsonText, DoublesInShortestFormWithPointOrExponent) {
  struct Case {
    double in;
    std::string out;
  };
  const Case cases[] = {
      {1.0, "1.0"},        {-0.0, "-0.0"},        {1e15, "1000000000000000.0"},
      {1e16, "1e16"},      {0.001, "0.001"},      {1.5e-7, "1.5e-7"},
      {123.456, "123.456"}, {0.3, "0.3"},          {1.8446744073709552e19, "1.8446744073709552e19"},
      {-2.5, "-2.5"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::format_double(c.in), c.out) << c.out;
}

// Both forms side by side: they differ only in how NUL is written.
TEST(JsonText, DebugQuoteEscapesLikeRefusalsShowText) {
  using namespace std::string_literals;
  struct Case {
    std::string in;
    std::string short_form;       // the debug notation of most messages
    std::string code_point_form;  // the bundle refusals' form
  };
  const Case cases[] = {
      {"a\"b\\c", R"("a\"b\\c")", R"("a\"b\\c")"},
      {"\t\n\r", R"("\t\n\r")", R"("\t\n\r")"},
      {"a\0b"s, R"("a\0b")", R"("a\u{0}b")"},
      {"\0\0"s, R"("\0\0")", R"("\u{0}\u{0}")"},
      {"\x01\x1b\x1f\x7f", R"("\u{1}\u{1b}\u{1f}\u{7f}")", R"("\u{1}\u{1b}\u{1f}\u{7f}")"},
      {"\x0b\x0c\x08", R"("\u{b}\u{c}\u{8}")", R"("\u{b}\u{c}\u{8}")"},
      {"c1\xc2\x85", R"("c1\u{85}")", R"("c1\u{85}")"},
      {"caf\xc3\xa9 \xe2\x80\xa8", "\"caf\xc3\xa9 \\u{2028}\"", "\"caf\xc3\xa9 \\u{2028}\""},
      {"e\xcc\x81", R"("e\u{301}")", R"("e\u{301}")"},
      {"a\xff", "\"a\xef\xbf\xbd\"", "\"a\xef\xbf\xbd\""},
      // A truncated sequence is one ill-formed part: one U+FFFD.
      {"\xe2\x82\0"s, "\"\xef\xbf\xbd\\0\"", "\"\xef\xbf\xbd\\u{0}\""},
      {"", R"("")", R"("")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::debug_quote(c.in), c.short_form) << c.short_form;
    EXPECT_EQ(json::debug_quote(c.in, json::NulForm::CodePoint), c.code_point_form) << c.code_point_form;
  }
}

// The plain form text lines use for outside names: the same escapes for
// everything a terminal would act on, no quotes, accents kept.
TEST(JsonText, DisplayTextEscapesWhatATerminalWouldActOn) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"evil\x1b]0;title\x07\x1b[2J", "evil\\u{1b}]0;title\\u{7}\\u{1b}[2J"},
      {std::string("\t\n\r\0", 4), R"(\t\n\r\0)"},
      {"\x7f\xc2\x9b", R"(\u{7f}\u{9b})"},                            // DEL and the one-byte CSI
      {"a\xe2\x80\xaetxt.exe", "a\\u{202e}txt.exe"},                   // right-to-left override
      {"a\"b\\c", "a\"b\\c"},                                          // shown as they are
      {"cafe\xcc\x81 caf\xc3\xa9", "cafe\xcc\x81 caf\xc3\xa9"},        // decomposed accent kept
      {"a\xff", "a\xef\xbf\xbd"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::display_text(c.in), c.out) << c.out;
  EXPECT_EQ(json::debug_quote("e\xcc\x81"), "\"e\\u{301}\"");  // quoted, a mark is still escaped
}

// The columns a terminal gives a text: two for wide characters, none for
// marks and format characters, one for the rest and for each stray byte.
TEST(JsonText, DisplayWidthCountsTheColumnsATerminalShows) {
  struct Case {
    std::string text;
    std::size_t width;
  };
  const std::vector<Case> cases = {
      {"notes", 5},
      {"caf\xc3\xa9", 4},                          // precomposed accent
      {"cafe\xcc\x81", 4},                         // decomposed accent: the mark takes no column
      {"\xef\xbf\xbd\xef\xbf\xbd", 2},              // U+FFFD
      {"a\xff", 2},                                // a stray byte shows as one U+FFFD
      {"\xe6\x97\xa5\xe6\x9c\xac", 4},              // wide
      {"\xef\xbc\xa1", 2},                          // full-width A
      {"\xf0\x9f\x99\x82", 2},                      // wide emoji
      {"a\xe2\x80\x8bb", 2},                        // zero-width space is a format character
      {"\xe1\x84\x80\xe1\x85\xa1\xe1\x86\xa8", 2},  // conjoining jamo make one syllable
  };
  for (const auto& c : cases) EXPECT_EQ(json::display_width(c.text), c.width) << c.text;
}

// Written JSON handed to a terminal: the terminal's controls, or every
// character a text line escapes, as \u escapes that read back as the same
// value; everything else, the writer's own escapes included, as written.
TEST(JsonText, TerminalJsonEscapesOnlyWhatItIsAskedTo) {
  using json::TerminalEscapes;
  struct Case {
    std::string value;
    std::string controls, unprintable;  // the string as each form writes it
  };
  const std::vector<Case> cases = {
      {"a\x7f\xc2\x80\xc2\x9b\xc2\x9f", R"("a\u007f\u0080\u009b\u009f")", R"("a\u007f\u0080\u009b\u009f")"},
      {"\xd8\x9c\xe2\x80\x8e\xe2\x80\x8f\xe2\x80\xaa\xe2\x80\xae\xe2\x81\xa6\xe2\x81\xa9",
       R"("\u061c\u200e\u200f\u202a\u202e\u2066\u2069")", R"("\u061c\u200e\u200f\u202a\u202e\u2066\u2069")"},
      {"\x1b[0m\n", R"("\u001b[0m\n")", R"("\u001b[0m\n")"},
      // The line and paragraph separators end a line for many readers.
      {"a\xe2\x80\xa8" "b\xe2\x80\xa9", R"("a\u2028b\u2029")", R"("a\u2028b\u2029")"},
      {"caf\xc3\xa9 \xc2\xa0\xe2\x80\x8b", "\"caf\xc3\xa9 \xc2\xa0\xe2\x80\x8b\"", "\"caf\xc3\xa9 \\u00a0\\u200b\""},
      {"\xf3\xa0\x80\x81\xf0\x9f\x99\x82", "\"\xf3\xa0\x80\x81\xf0\x9f\x99\x82\"", "\"\\udb40\\udc01\xf0\x9f\x99\x82\""},
  };
  for (const auto& c : cases) {
    const std::string written = json::write(json::Value(c.value));
    EXPECT_EQ(json::terminal_json(written, TerminalEscapes::Controls), c.controls);
    EXPECT_EQ(json::terminal_json(written, TerminalEscapes::Unprintable), c.unprintable);
    for (auto escapes : {TerminalEscapes::Controls, TerminalEscapes::Unprintable}) {
      auto read = json::parse(json::terminal_json(written, escapes));
      ASSERT_TRUE(read) << read.error().text();
      EXPECT_EQ(read->as_string(), c.value);
    }
  }
}
