// The ASCII text toml++ is given in place of a TOML text, against valid TOML
// as well as invalid: every form of TOML 1.0 (keys, the four kinds of
// strings, numbers, dates and times, arrays, inline tables, tables and arrays
// of tables) with non-ASCII text in its comments and strings reads as the
// text itself does; non-ASCII text anywhere else, and bytes that are not
// UTF-8 anywhere, are refused where they stand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "zevaved_contracts/utf8.h"
#include "zevaved_core/agents/toml_reader.h"

namespace zevaved_core::toml_reader {
namespace {

struct Valid {
  std::string name;
  std::string text;
  std::string path;  // a value the library must have read
};

// The examples of each form, with non-ASCII text in the comments and strings
// around and among them.
const std::vector<Valid>& valid_texts() {
  static const std::vector<Valid> texts = {
      {"comments",
       "# This is a full-line comment \xc3\xa9\n"
       "key = \"value\"  # This is a comment at the end of a line \xce\xbe\n"
       "another = \"# This is not a comment \xe4\xb8\xad\"\n",
       "another"},
      {"bare and quoted keys",
       "key = \"value\" # \xc3\xa9\nbare_key = \"value\"\nbare-key = \"v\xc3\xa9\"\n1234 = \"value\" # \xce\xbe\n"
       "\"127.0.0.1\" = \"value\"\n\"character encoding\" = \"value\"\n\"\xca\x8e\xc7\x9d\xca\x9e\" = \"value\"\n"
       "'key2' = \"value\"\n'quoted \"value\"' = \"\xe4\xb8\xad\"\n\"\" = \"blank\"\n",
       "1234"},
      {"dotted keys",
       "name = \"Orange\"\nphysical.color = \"orange\" # \xc3\xa9\nphysical.shape = \"round\"\n"
       "site.\"google.com\" = true\nfruit.name = \"banana\"     # this is best practice \xce\xbe\n"
       "fruit. color = \"yellow\"    # same as fruit.color\nfruit . flavor = \"b\xc3\xa9\"   # same as fruit.flavor\n"
       "3.14159 = \"pi \xcf\x80\"\n",
       "fruit.flavor"},
      {"basic strings",
       "str = \"I'm a string. \\\"You can quote me\\\". Name\\tJos\\u00E9\\nLocation\\tSF. \xc3\xa9\"\n"
       "esc = \"\\b\\t\\n\\f\\r\\\"\\\\\\u00e9\\U0001F600 \xce\xbe\" # \xe4\xb8\xad\n",
       "esc"},
      {"multi-line basic strings",
       "str1 = \"\"\"\nRoses are red \xc3\xa9\nViolets are blue\"\"\" # \xce\xbe\n"
       "str2 = \"\"\"\nThe quick brown \\\n\n\n  fox jumps over \\\n    the lazy dog. \xe4\xb8\xad\"\"\"\n"
       "str3 = \"\"\"\\\n       The quick brown \\\n       fox jumps \xc3\xa9 over \\\n       the lazy dog.\\\n"
       "       \"\"\"\n"
       "str4 = \"\"\"Here are two quotation marks: \"\". Simple \xc3\xa9nough.\"\"\"\n"
       "str5 = \"\"\"Here are three quotation marks: \"\"\\\".\"\"\"\n"
       "str6 = \"\"\"Here are fifteen quotation marks: \"\"\\\"\"\"\\\"\"\"\\\"\"\"\\\"\"\"\\\".\"\"\"\n"
       "str7 = \"\"\"\"This,\" she said, \"is just a pointless statement \xc3\xa9.\"\"\"\"\n",
       "str7"},
      {"literal strings",
       "winpath  = 'C:\\Users\\nodejs\\templates \xc3\xa9'\nwinpath2 = '\\\\ServerX\\admin$\\system32\\'\n"
       "quoted   = 'Tom \"Dubs\" Preston-Werner \xce\xbe' # \xe4\xb8\xad\nregex    = '<\\i\\c*\\s*>'\n",
       "quoted"},
      {"multi-line literal strings",
       "regex2 = '''I [dw]on't need \\d{2} apples \xc3\xa9'''\n"
       "lines  = '''\nThe first newline is\ntrimmed in raw strings \xce\xbe.\n   All other whitespace\n"
       "   is preserved.\n'''\nquot15 = '''Here are fifteen quotation marks: \"\"\"\"\"\"\"\"\"\"\"\"\"\"\"'''\n"
       "apos15 = \"Here are fifteen apostrophes: '''''''''''''''\"\n"
       "str = ''''That,' she said, 'is still pointless \xe4\xb8\xad.'''' # \xc3\xa9\n",
       "str"},
      {"integers",
       "int1 = +99 # \xc3\xa9\nint2 = 42\nint3 = 0\nint4 = -17 # \xce\xbe\nint5 = 1_000\nint6 = 5_349_221\n"
       "int7 = 53_49_221\nint8 = 1_2_3_4_5\nhex1 = 0xDEADBEEF\nhex2 = 0xdeadbeef\nhex3 = 0xdead_beef # \xe4\xb8\xad\n"
       "oct1 = 0o01234567\noct2 = 0o755\nbin1 = 0b11010110\ns = \"\xc3\xa9\"\n",
       "bin1"},
      {"floats",
       "flt1 = +1.0 # \xc3\xa9\nflt2 = 3.1415\nflt3 = -0.01\nflt4 = 5e+22\nflt5 = 1e06\nflt6 = -2E-2 # \xce\xbe\n"
       "flt7 = 6.626e-34\nflt8 = 224_617.445_991_228\nsf1 = inf\nsf2 = +inf # \xe4\xb8\xad\nsf3 = -inf\n"
       "sf4 = nan\nsf5 = +nan\nsf6 = -nan\ns = '\xc3\xa9'\n",
       "flt8"},
      {"booleans", "bool1 = true # \xc3\xa9\nbool2 = false\ns = \"\xce\xbe\"\n", "bool2"},
      {"offset date-times",
       "odt1 = 1979-05-27T07:32:00Z # \xc3\xa9\nodt2 = 1979-05-27T00:32:00-07:00\n"
       "odt3 = 1979-05-27T00:32:00.999999-07:00 # \xce\xbe\nodt4 = 1979-05-27 07:32:00Z\n"
       "odt5 = 1979-05-27 07:32:00.5+01:00 # \xe4\xb8\xad\ns = \"\xc3\xa9\"\n",
       "odt5"},
      {"local date-times",
       "ldt1 = 1979-05-27T07:32:00 # \xc3\xa9\nldt2 = 1979-05-27T00:32:00.999999\n"
       "ldt3 = 1979-05-27 07:32:00 # \xce\xbe\nldt4 = 1979-05-27 00:32:00.25\ns = '\xe4\xb8\xad'\n",
       "ldt4"},
      {"local dates",
       "ld1 = 1979-05-27\nld2 = 1979-05-27 # \xc3\xa9\nld3 = 1979-05-27 \t# \xce\xbe\nld4 = 1979-05-27   \n"
       "# \xe4\xb8\xad\ns = \"\xc3\xa9\"\n",
       "ld4"},
      {"local times",
       "lt1 = 07:32:00 # \xc3\xa9\nlt2 = 00:32:00.999999\nlt3 = 00:32:00.5 # \xce\xbe\ns = \"\xe4\xb8\xad\"\n", "lt3"},
      {"a date, a space and a comment", "d = 1979-05-27 # \xc3\xa9\n", "d"},
      {"a date, a space and a comment on the next line", "d = 1979-05-27 \n# \xc3\xa9\n", "d"},
      {"a date, a space and a string in an array", "a = [1979-05-27 , \"\xc3\xa9\"]\n", "a"},
      {"dates and times in arrays and inline tables",
       "a = [ 1979-05-27 , 1979-05-27 07:32:00 , 07:32:00 , '\xc3\xa9' , 1979-05-27\n , \"\xce\xbe\" ] # \xe4\xb8\xad\n"
       "t = { d = 1979-05-27 , s = \"\xc3\xa9\", dt = 1979-05-27 07:32:00Z }\n",
       "t.dt"},
      {"arrays",
       "integers = [ 1, 2, 3 ] # \xc3\xa9\ncolors = [ \"red\", \"y\xc3\xa9llow\", \"green\" ]\n"
       "nested_arrays_of_ints = [ [ 1, 2 ], [3, 4, 5] ]\n"
       "nested_mixed_array = [ [ 1, 2 ], [\"a\", \"\xce\xbe\", \"c\"] ]\n"
       "string_array = [ \"all\", 'strings', \"\"\"are the \xc3\xa9\"\"\", '''type''' ]\n"
       "numbers = [ 0.1, 0.2, 0.5, 1, 2, 5 ]\ncontributors = [\n  \"Foo Bar <foo@example.com>\", # \xe4\xb8\xad\n"
       "  { name = \"Baz Qux \xc3\xa9\", email = \"bazqux@example.com\", url = \"https://example.com/bazqux\" }\n]\n"
       "integers2 = [\n  1, 2, 3\n]\nintegers3 = [\n  1,\n  2, # this is ok \xce\xbe\n]\n",
       "integers3"},
      {"tables",
       "[table-1] # \xc3\xa9\nkey1 = \"some string \xce\xbe\"\nkey2 = 123\n\n[table-2]\nkey1 = \"another string\"\n"
       "key2 = 456\n[dog.\"tater.man\"]\ntype.name = \"pug\"\n[a.b.c]            # this is best practice \xe4\xb8\xad\n"
       "[ d.e.f ]          # same as [d.e.f]\n[ g .  h  . i ]    # same as [g.h.i]\n"
       "[ j . \"\xca\x9e\" . 'l' ]  # same as [j.\"\xca\x9e\".'l']\n",
       "a.b.c"},
      {"inline tables",
       "name = { first = \"Tom \xc3\xa9\", last = \"Preston-Werner\" } # \xce\xbe\npoint = { x = 1, y = 2 }\n"
       "animal = { type.name = \"pug\", 'n\xc3\xa9' = 1979-05-27 }\n",
       "animal.type.name"},
      {"arrays of tables",
       "[[products]]\nname = \"Hammer \xc3\xa9\"\nsku = 738594937\n\n"
       "[[products]]  # empty table within the array \xce\xbe\n\n"
       "[[products]]\nname = \"Nail\"\nsku = 284758393\n\ncolor = \"gray \xe4\xb8\xad\"\n",
       "products"},
  };
  return texts;
}

TEST(TomlText, EveryFormOfTomlWithNonAsciiTextInItsCommentsAndStringsReads) {
  // Each text alone, and with non-ASCII lines before and after it.
  const std::string before = "# \xc3\xa9 \xce\xbe \xe4\xb8\xad\nbefore = \"\xc3\xa9\" # \xce\xbe\n";
  const std::string after = "\n# \xe4\xb8\xad \xc3\xa9\n";
  for (const auto& c : valid_texts()) {
    for (const std::string& text : {c.text, before + c.text + after}) {
      SCOPED_TRACE(c.name + ":\n" + text);
      auto read = read_toml(text);
      ASSERT_TRUE(read) << read.error();
      EXPECT_TRUE(read->table.at_path(c.path)) << c.path;
      // The library given the text itself (these texts it reads soundly)
      // reads the same document.
      auto direct = toml::parse(text);
      ASSERT_TRUE(direct) << direct.error().description();
      EXPECT_EQ(read->table, direct.table());
    }
  }
  // The library reads a date before a space and a comment as the date alone.
  auto date = read_toml("d = 1979-05-27 # \xc3\xa9\n");
  ASSERT_TRUE(date);
  EXPECT_EQ(date->table["d"].value<toml::date>(), (toml::date{1979, 5, 27}));
  auto date_time = read_toml("d = 1979-05-27 07:32:00 # \xc3\xa9\n");
  ASSERT_TRUE(date_time);
  EXPECT_TRUE(date_time->table["d"].is_date_time());
}

// Non-ASCII text outside strings and comments: in keys, table headers,
// values, after a value and inside a number or date, each refused where it
// stands, before the library sees it.
TEST(TomlText, NonAsciiTextOutsideStringsAndCommentsIsRefusedWhereItStands) {
  struct Invalid {
    std::string text;
    std::string where;
  };
  const std::vector<Invalid> texts = {
      {"\xc3\xa9 = 1\n", "line 1, column 1"},
      {"a.\xc3\xa9 = 1\n", "line 1, column 3"},
      {"\"a\".\xc3\xa9 = 1\n", "line 1, column 5"},
      {"[t\xc3\xa9]\n", "line 1, column 3"},
      {"[[t]]\n[[\xce\xbe]]\n", "line 2, column 3"},
      {"a = \xc3\xa9\n", "line 1, column 5"},
      {"a = 1\xc3\xa9\n", "line 1, column 6"},
      {"a = 0x\xc3\xa9\n", "line 1, column 7"},
      {"a = \"x\" \xc3\xa9\n", "line 1, column 9"},
      {"a = 1979-05-27\xc3\xa9\n", "line 1, column 15"},
      {"a = 1979-05-27 \xc3\xa9\n", "line 1, column 16"},
      {"a = 1979-05-27 0\xc3\xa9\n", "line 1, column 17"},
      {"a = 1979-05-27 07:32:00 \xc3\xa9\n", "line 1, column 25"},
      {"a = [1979-05-27 , \xc3\xa9]\n", "line 1, column 19"},
      {"a = { b = 1979-05-27 \xce\xbe }\n", "line 1, column 22"},
      {"a = [1, # \xc3\xa9\n \xc3\xa9]\n", "line 2, column 2"},
      {"a = '\xc3\xa9' # \xc3\xa9\nb = 2 \xe4\xb8\xad\n", "line 2, column 7"},
  };
  for (const auto& c : texts) {
    SCOPED_TRACE(c.text);
    auto read = read_toml(c.text);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "non-ASCII text outside a string or comment at " + c.where);
  }
}


// One code point of every class, or bytes that are none, put in every place
// a TOML text can hold it; each text either reads, with its strings read back
// as written, or is refused where it stands. Under the sanitizers, a text
// that reached the library's undefined behaviour would stop the test.
enum class Expect {
  Reads,      // the strings at `checks` read back as written, "@" standing for the sample
  Outside,    // non-ASCII text is refused where "@" stands (ASCII text may read)
  Backslash,  // non-ASCII text after a backslash is refused where "@" stands
  Refused,    // refused, whatever stands at "@"
};

struct Context {
  std::string name;
  std::string text;  // "@" stands for the sample
  Expect expect;
  std::vector<std::pair<std::vector<std::string>, std::string>> checks = {};  // keys (array indexes as numbers)
};

const std::vector<Context>& contexts() {
  using E = Expect;
  static const std::vector<Context> list = {
      // Keys.
      {"bare key", "a = 1\n@ = 1", E::Outside},
      {"dotted bare key", "a.@ = 1", E::Outside},
      {"bare table header", "[t@]\n", E::Outside},
      {"basic key", "\"k@\" = 'v'", E::Reads, {{{"k@"}, "v"}}},
      {"literal key", "'k@' = 'v'\n", E::Reads, {{{"k@"}, "v"}}},
      {"dotted quoted keys", "a.\"@\".'@b' = \"v\"", E::Reads, {{{"a", "@", "@b"}, "v"}}},
      {"quoted table header", "[\"t@\"]\nx = '@'\n", E::Reads, {{{"t@", "x"}, "@"}}},
      {"array of tables header", "[[a.'t@']]\nx = 'v'\n[[a.'t@']]\nx = '@'", E::Reads,
       {{{"a", "t@", "0", "x"}, "v"}, {{"a", "t@", "1", "x"}, "@"}}},
      // Strings.
      {"basic string", "s = \"a@b\"", E::Reads, {{{"s"}, "a@b"}}},
      {"basic string among escapes", "s = \"\\\\@\\\"\\u00e9@\\t\"", E::Reads, {{{"s"}, "\\@\"\xc3\xa9@\t"}}},
      {"basic string after a backslash", "s = \"\\@\"", E::Backslash},
      {"literal string", "s = 'a\\@b\"'", E::Reads, {{{"s"}, "a\\@b\""}}},
      {"multi-line basic string", "s = \"\"\"\n@\n\"\"@\"\"\"\"\"", E::Reads, {{{"s"}, "@\n\"\"@\"\""}}},
      {"multi-line basic string with CRLF", "s = \"\"\"\r\n@\r\nx\"\"\"\r\n", E::Reads, {{{"s"}, "@\nx"}}},
      {"after a line-ending backslash", "s = \"\"\"a \\\n   @\"\"\"", E::Reads, {{{"s"}, "a @"}}},
      {"multi-line basic string after a backslash", "s = \"\"\"\\@\"\"\"", E::Backslash},
      {"after a backslash and spaces", "s = \"\"\"a\\  @\"\"\"", E::Refused},
      {"multi-line literal string", "s = '''\n@\\\"\"\"'@''''", E::Reads, {{{"s"}, "@\\\"\"\"'@'"}}},
      {"multi-line literal string with CRLF", "s = '''\r\n@\r\nx'''\r\n", E::Reads, {{{"s"}, "@\nx"}}},
      {"string not closed", "s = \"@\nt = 1", E::Refused},
      {"literal string not closed", "s = '@", E::Refused},
      {"multi-line literal string not closed", "s = '''@''", E::Refused},
      // Comments.
      {"comment line", "# @\ns = 'v'", E::Reads, {{{"s"}, "v"}}},
      {"comment after a value", "s = '@' # @@\nt = \"v\"", E::Reads, {{{"s"}, "@"}, {{"t"}, "v"}}},
      {"comment after a date", "d = 1979-05-27 # @\ns = 'v'", E::Reads, {{{"s"}, "v"}}},
      {"comment after a date and a time", "d = 1979-05-27 07:32:00Z #@\ns = 'v'", E::Reads, {{{"s"}, "v"}}},
      {"comment after a number", "n = -1.5e3# @\ns = 'v'", E::Reads, {{{"s"}, "v"}}},
      {"comment in an array", "a = [ 'x', # @\n '@' ]", E::Reads, {{{"a", "1"}, "@"}}},
      {"comment after a table header", "[t] # @\ns = 'v'", E::Reads, {{{"t", "s"}, "v"}}},
      {"comment after a byte order mark", "\xef\xbb\xbf# @\ns = '@'", E::Reads, {{{"s"}, "@"}}},
      // Elsewhere after or among values.
      {"as a value", "v = @", E::Outside},
      {"after a string", "s = 'v' @", E::Outside},
      {"after a date", "d = 1979-05-27@", E::Outside},
      {"after a date and a space", "d = 1979-05-27 @", E::Outside},
      {"after a date, a space and a digit", "d = 1979-05-27 7@", E::Outside},
      {"after a date and a time", "d = 1979-05-27T07:32:00 @", E::Outside},
      {"after a time", "t = 07:32:00@", E::Outside},
      {"after an integer", "n = 1@", E::Outside},
      {"after a float", "n = 1.5e3 @", E::Outside},
      {"after a hexadecimal prefix", "n = 0x@", E::Outside},
      {"after a boolean", "b = true @", E::Outside},
      {"in an array", "a = [1, @]", E::Outside},
      {"in an inline table", "t = { k = 1 @ }", E::Outside},
      {"after a byte order mark", "\xef\xbb\xbf@ = 1", E::Outside},
      // Arrays and inline tables.
      {"strings in an array", "a = [\"@\", '@', \"\"\"@\"\"\", '''@''']", E::Reads,
       {{{"a", "0"}, "@"}, {{"a", "1"}, "@"}, {{"a", "2"}, "@"}, {{"a", "3"}, "@"}}},
      {"inline tables", "t = { \"k@\" = '@', n = { m = \"@\" }, d = 1979-05-27 }", E::Reads,
       {{{"t", "k@"}, "@"}, {{"t", "n", "m"}, "@"}}},
      {"inline tables in an array", "a = [ { p = '@' }, { p = \"x@\" } ]", E::Reads,
       {{{"a", "0", "p"}, "@"}, {{"a", "1", "p"}, "x@"}}},
      // Strings where a date, a time or a number is read on (the fuzz
      // campaign's forms).
      {"key after a date, a space and a digit", "d = 1979-05-27 7\n\"@\" = 1", E::Refused},
      {"string after a date, a space and a digit", "d = 1979-05-27 7 \"@\"", E::Refused},
      {"literal string after a date, a space and a digit", "d = 1979-05-27 7'@'", E::Refused},
      {"multi-line string after a date and a time", "d = 1979-05-27 07:32\"\"\"@\"\"\"", E::Refused},
      {"literal key after a date and a time", "d = 1979-05-27 07:32\n'@' = 1", E::Refused},
      {"string after a date", "d = 1979-05-27T\"@\"", E::Refused},
      {"string after a date and a space", "d = 1979-05-27 \"@\"", E::Refused},
      {"string after a float", "n = 1.\"@\"", E::Refused},
      {"literal string after a sign", "n = [+1'@']", E::Refused},
      {"comment after a date, a space and a digit", "d = 1979-05-27 7#@", E::Refused},
      {"string after a date in an array", "a = [1979-05-27 7, \"@\"]", E::Refused},
      {"string after a date in an inline table", "t = {d = 1979-05-27 7, s = \"@\"}", E::Refused},
  };
  return list;
}

struct Sample {
  std::string name;
  std::string bytes;
  enum Kind { Ascii, NonAscii, NotUtf8 } kind;
};

std::vector<Sample> samples() {
  std::vector<Sample> out = {{"x", "x", Sample::Ascii}};
  auto add = [&](char32_t cp) {
    std::string bytes;
    zevaved_contracts::append_utf8(bytes, cp);
    char name[12];
    std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(cp));
    out.push_back({name, bytes, Sample::NonAscii});
  };
  // Two bytes: the library's unreachable point lies in U+00A1..U+0499.
  for (char32_t cp : {0x80, 0x85, 0xA0, 0x7FF}) add(cp);
  for (char32_t cp = 0xA1; cp <= 0x499; ++cp) add(cp);
  // Three bytes: line and paragraph separators, spaces, the byte order mark.
  for (char32_t cp : {0x800, 0x1680, 0x2000, 0x200B, 0x2028, 0x2029, 0x202F, 0x2C5E, 0x3000, 0x3057, 0xE000, 0xFB26,
                      0xFEFE, 0xFEFF, 0xFFFD, 0xFFFF})
    add(cp);
  // Four bytes.
  for (char32_t cp : {0x10000, 0x1F600, 0x10FFFF}) add(cp);
  for (const std::string bytes : {"\x80", "\xbf", "\xc3", "\xe4\xb8", "\xc0\xaf", "\xe0\x80\x80", "\xed\xa0\x80",
                                  "\xf4\x90\x80\x80", "\xf8\x88\x80\x80\x80", "\xff"})
    out.push_back({"bytes", bytes, Sample::NotUtf8});
  return out;
}

std::string with(std::string text, const std::string& sample) {
  for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + sample.size()))
    text.replace(at, 1, sample);
  return text;
}

// "line {n}, column {n}" of the first "@" (columns after a byte order mark).
std::string where(const std::string& text) {
  const std::size_t at = text.find('@');
  const std::size_t bom = text.starts_with("\xef\xbb\xbf") ? 3 : 0;
  const std::size_t line_start = text.rfind('\n', at) == std::string::npos ? bom : text.rfind('\n', at) + 1;
  const auto line = 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n');
  return "line " + std::to_string(line) + ", column " + std::to_string(at - line_start + 1);
}

const toml::node* find(const toml::table& root, const std::vector<std::string>& keys, const std::string& sample) {
  const toml::node* node = &root;
  for (const std::string& key : keys) {
    if (const toml::table* t = node->as_table())
      node = t->get(with(key, sample));
    else if (const toml::array* a = node->as_array())
      node = a->get(std::stoul(key));
    else
      return nullptr;
    if (!node) return nullptr;
  }
  return node;
}

// One text; its failures stop only this text.
void check(const Context& c, const Sample& s) {
  const std::string text = with(c.text, s.bytes);
  SCOPED_TRACE(c.name + " with " + s.name + ":\n" + text);
  if (const auto ascii = AsciiToml::make(text)) {
    EXPECT_TRUE(std::all_of(ascii->text().begin(), ascii->text().end(),
                            [](char ch) { return static_cast<unsigned char>(ch) < 0x80; }));
  }
  const auto read = read_toml(text);
  if (s.kind == Sample::NotUtf8) {
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "bytes that are not UTF-8 at " + where(c.text));
    return;
  }
  switch (c.expect) {
    case Expect::Reads:
      ASSERT_TRUE(read) << read.error();
      for (const auto& [keys, value] : c.checks) {
        const toml::node* node = find(read->table, keys, s.bytes);
        ASSERT_TRUE(node && node->is_string()) << keys.back();
        EXPECT_EQ(node->as_string()->get(), with(value, s.bytes));
      }
      return;
    case Expect::Outside:
    case Expect::Backslash:
      if (s.kind == Sample::NonAscii) {
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), std::string(c.expect == Expect::Outside
                                                ? "non-ASCII text outside a string or comment at "
                                                : "non-ASCII text after a backslash in a string at ") +
                                    where(c.text));
      } else if (!read && read.error() != kFailedCheck) {
        EXPECT_NE(read.error().find(" at line "), std::string::npos) << read.error();
      }
      return;
    case Expect::Refused:
      ASSERT_FALSE(read);
      if (read.error() != kFailedCheck) {
        EXPECT_NE(read.error().find(" at line "), std::string::npos) << read.error();
      }
      return;
  }
}

TEST(TomlText, EveryCodePointClassInEveryPlaceReadsBackOrIsRefusedWhereItStands) {
  const auto all = samples();
  for (const Context& c : contexts())
    for (const Sample& s : all) check(c, s);
}

}  // namespace
}  // namespace zevaved_core::toml_reader
