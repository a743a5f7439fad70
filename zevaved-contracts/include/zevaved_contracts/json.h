#pragma once
// The one JSON facility of zevaved: a value model, a compact writer and a
// strict reader. Objects keep every member in the order it was read or added,
// repeated keys included, so that each caller applies its own rule for
// repeated keys (records refuse a repeated known key, maps keep the later
// value, the reply gate refuses any repeat). Numbers keep their raw text.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zevaved_contracts::json {

class Value;
struct Member;

enum class Type { Null, Bool, Number, String, Array, Object, Written };

// A JSON number as written: its raw text and what it can be held as.
struct Number {
  enum class Kind {
    Unsigned,  // an integer literal from 0 to 2^64-1
    Negative,  // a negative integer literal down to -2^63
    Real,      // a fraction, an exponent, or an integer that fits neither
  };
  Kind kind = Kind::Unsigned;
  std::string text = "0";

  static Number of(std::uint64_t v);
  static Number of(std::int64_t v);
  static Number of(double v);  // finite values only; written in shortest form

  std::optional<std::uint64_t> as_u64() const;
  std::optional<std::int64_t> as_i64() const;
  double as_double() const;
  bool operator==(const Number&) const = default;
};

using Array = std::vector<Value>;
using Object = std::vector<Member>;

// JSON text this module's canonical writer wrote earlier, held as it stands:
// a large reply cut from texts kept between requests is written by copying
// them instead of building their values and writing them again. Only the
// writers look inside it; the reader never makes one.
struct Written {
  std::string text;
  bool operator==(const Written&) const = default;
};

class Value {
 public:
  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(int i) : v_(Number::of(static_cast<std::int64_t>(i))) {}
  Value(std::int64_t i) : v_(Number::of(i)) {}
  Value(std::uint64_t u) : v_(Number::of(u)) {}
  Value(double d) : v_(Number::of(d)) {}
  Value(Number n) : v_(std::move(n)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(Array a);
  Value(Object o);
  // `text` must be compact canonical JSON text (write_canonical's output).
  static Value written(std::string text);

  static Value array() { return Value(Array{}); }
  static Value object() { return Value(Object{}); }

  Type type() const { return static_cast<Type>(v_.index()); }
  bool is_null() const { return type() == Type::Null; }
  bool is_bool() const { return type() == Type::Bool; }
  bool is_number() const { return type() == Type::Number; }
  bool is_string() const { return type() == Type::String; }
  bool is_array() const { return type() == Type::Array; }
  bool is_object() const { return type() == Type::Object; }
  bool is_written() const { return type() == Type::Written; }

  // Each accessor requires the matching type().
  bool as_bool() const { return std::get<bool>(v_); }
  const Number& as_number() const { return std::get<Number>(v_); }
  const std::string& as_string() const { return std::get<std::string>(v_); }
  const Array& as_array() const { return std::get<Array>(v_); }
  Array& as_array() { return std::get<Array>(v_); }
  const Object& as_object() const { return std::get<Object>(v_); }
  Object& as_object() { return std::get<Object>(v_); }
  const std::string& as_written() const { return std::get<Written>(v_).text; }

  // Objects: the last member with this key, or null when there is none or
  // this is not an object.
  const Value* find(std::string_view key) const;
  // Objects: appends a member (keys are written in insertion order).
  Value& add(std::string key, Value value);
  // Arrays: appends an element.
  Value& push(Value value);

  bool operator==(const Value& other) const;

 private:
  std::variant<std::monostate, bool, Number, std::string, Array, Object, Written> v_;
};

struct Member {
  std::string key;
  Value value;
  bool operator==(const Member&) const = default;
};

// Compact JSON text: no whitespace, object members in stored order.
// Strings: `"` and `\` escaped, \b \t \n \f \r for those controls, other bytes
// below 0x20 as \u00XX (lowercase hex); everything else (including `/`, 0x7F
// and non-ASCII) as its bytes unchanged.
std::string write(const Value& value);
void write_to(std::string& out, const Value& value);
void write_string(std::string& out, std::string_view text);
// Exactly write(value).size(), without writing it.
std::size_t written_size(const Value& value);

// Exactly write(canonical(value)), without building the canonical copy.
std::string write_canonical(const Value& value);
void write_canonical_to(std::string& out, const Value& value);

// An object whose members are sorted by ascending byte order of key, a
// repeated key keeping its later value; applied recursively. This is the
// "JSON value" model of the cloud records.
Value canonical(const Value& value);

// JSON equality of the cloud records: object members compared whatever
// their order (a repeated key by its later value), arrays element by
// element, numbers by kind and text, so that 1 and 1.0 differ.
bool equal(const Value& a, const Value& b);

// ---------------------------------------------------------------------------
// Reading

struct Position {
  std::uint64_t line = 1;    // from 1
  std::uint64_t column = 0;  // bytes from the start of the line, up to and
                             // including the byte where reading stopped
  bool operator==(const Position&) const = default;
};

struct Error {
  std::string message;
  std::optional<Position> position;  // absent when read from a parsed value
  // The message followed by " at line L column C" when there is a position.
  std::string text() const;
};

struct ParseOptions {
  int max_depth = 128;  // arrays and objects entered while only 1 is left are refused
};

// Reads one complete JSON text (only whitespace may follow the value).
// Refusal texts and positions: json_reader.h. Reading records: record.h.
std::expected<Value, Error> parse(std::string_view text, ParseOptions options = {});

}  // namespace zevaved_contracts::json
