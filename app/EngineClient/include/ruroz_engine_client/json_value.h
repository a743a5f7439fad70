#pragma once
// The JSON tree of the host protocol: request parameters, replies, error
// payloads and events. Read and written through zevaved-contracts' JSON
// reader and writer; numbers are doubles and integers are read back through
// integer()/uint64(). Objects keep unique keys (a repeated key in a text keeps
// the later value).
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ruroz {

class JSONValue {
 public:
  using Array = std::vector<JSONValue>;
  using Object = std::map<std::string, JSONValue, std::less<>>;

  JSONValue() = default;
  JSONValue(std::nullptr_t) {}
  JSONValue(bool b) : v_(b) {}
  JSONValue(int n) : v_(static_cast<double>(n)) {}
  JSONValue(std::int64_t n) : v_(static_cast<double>(n)) {}
  JSONValue(std::uint64_t n) : v_(static_cast<double>(n)) {}
  JSONValue(double d) : v_(d) {}
  JSONValue(const char* s) : v_(std::string(s)) {}
  JSONValue(std::string_view s) : v_(std::string(s)) {}
  JSONValue(std::string s) : v_(std::move(s)) {}
  JSONValue(Array a) : v_(std::move(a)) {}
  JSONValue(Object o) : v_(std::move(o)) {}

  // {"key": value, ...}; a repeated key keeps the later value.
  static JSONValue object(std::initializer_list<std::pair<std::string, JSONValue>> members = {});
  static JSONValue array(std::initializer_list<JSONValue> elements = {});

  // Tolerant accessors: a mismatch gives null or nothing, never a failure.
  const JSONValue& operator[](std::string_view key) const;
  const JSONValue& operator[](std::size_t index) const;
  const JSONValue& operator[](int index) const;
  std::optional<std::string> string() const;
  std::optional<bool> boolean() const;
  std::optional<double> number() const;
  // Whole numbers below 9e15 in magnitude (every such double is exact).
  std::optional<std::int64_t> integer() const;
  std::optional<std::uint64_t> uint64() const;
  const Array* asArray() const;
  const Object* asObject() const;
  // The same, to change in place (a reply's parts moved rather than copied).
  Array* asArray();
  Object* asObject();
  bool isNull() const { return v_.index() == 0; }

  bool operator==(const JSONValue& other) const;

  // Compact JSON text. A NaN or an infinity cannot be written.
  std::expected<std::string, std::string> write() const;
  // A compact JSON object whose keys are written in the given order (records
  // whose JSON form fixes its key order).
  static std::expected<std::string, std::string> writeObject(
      const std::vector<std::pair<std::string, JSONValue>>& members);
  // One JSON text, by the project's JSON reader.
  static std::expected<JSONValue, std::string> parse(std::string_view text);

 private:
  std::variant<std::monostate, bool, double, std::string, Array, Object> v_;
};

// The integer rule of the protocol: integral and below 9e15 in magnitude.
std::optional<std::int64_t> wholeNumber(double x);

}  // namespace ruroz
