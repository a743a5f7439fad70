// The JSON value model and the compact writer.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "zevaved_contracts/json.h"
#include "zevaved_contracts/json_number.h"

namespace zevaved_contracts::json {

Number Number::of(std::uint64_t v) { return Number{Kind::Unsigned, std::to_string(v)}; }

Number Number::of(std::int64_t v) {
  return Number{v < 0 ? Kind::Negative : Kind::Unsigned, std::to_string(v)};
}

Number Number::of(double v) {
  // Shortest text that reads back as the same double; integral values keep ".0".
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  std::string text(buf, res.ptr);
  if (std::isfinite(v) && text.find_first_of(".eE") == std::string::npos) text += ".0";
  return Number{Kind::Real, std::move(text)};
}

std::optional<std::uint64_t> Number::as_u64() const {
  if (kind != Kind::Unsigned) return std::nullopt;
  std::uint64_t out = 0;
  auto res = std::from_chars(text.data(), text.data() + text.size(), out);
  if (res.ec != std::errc{} || res.ptr != text.data() + text.size()) return std::nullopt;
  return out;
}

std::optional<std::int64_t> Number::as_i64() const {
  if (kind == Kind::Real) return std::nullopt;
  std::int64_t out = 0;
  auto res = std::from_chars(text.data(), text.data() + text.size(), out);
  if (res.ec != std::errc{} || res.ptr != text.data() + text.size()) return std::nullopt;
  return out;
}

bool is_integer(const Number& number) { return number.text.find_first_of(".eE") == std::string::npos; }

std::optional<std::uint64_t> saturated_u64(const Number& number) {
  if (number.kind == Number::Kind::Unsigned) return number.as_u64();
  if (number.kind == Number::Kind::Real && is_integer(number) && !number.text.starts_with('-'))
    return std::numeric_limits<std::uint64_t>::max();
  return std::nullopt;
}

double Number::as_double() const {
  double out = 0;
  std::from_chars(text.data(), text.data() + text.size(), out);
  return out;
}

Value::Value(Array a) : v_(std::move(a)) {}
Value::Value(Object o) : v_(std::move(o)) {}

Value Value::written(std::string text) {
  Value out;
  out.v_ = Written{std::move(text)};
  return out;
}

const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  const auto& members = as_object();
  for (auto it = members.rbegin(); it != members.rend(); ++it)
    if (it->key == key) return &it->value;
  return nullptr;
}

Value& Value::add(std::string key, Value value) {
  as_object().push_back(Member{std::move(key), std::move(value)});
  return *this;
}

Value& Value::push(Value value) {
  as_array().push_back(std::move(value));
  return *this;
}

bool Value::operator==(const Value& other) const { return v_ == other.v_; }

namespace {

// Whether any of the eight bytes of `word` may need an escape: below 0x20, a
// quote or a backslash. It never misses one; a false hit can only come after
// a real one in the same word, whose bytes are then checked one at a time.
bool may_need_escape(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighs = 0x8080808080808080;
  const auto has_zero = [](std::uint64_t x) { return (x - kOnes) & ~x & kHighs; };
  const std::uint64_t below_space = (word - kOnes * 0x20) & ~word & kHighs;
  return (below_space | has_zero(word ^ (kOnes * '"')) | has_zero(word ^ (kOnes * '\\'))) != 0;
}

bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// The number of leading bytes that need no escape.
std::size_t plain_prefix(std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  for (std::uint64_t word; end - p >= 8; p += 8) {
    std::memcpy(&word, p, sizeof word);
    if (may_need_escape(word)) break;
  }
  while (p != end && !needs_escape(static_cast<unsigned char>(*p))) ++p;
  return static_cast<std::size_t>(p - text.data());
}

}  // namespace

void write_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Most texts need no escape: room for all of them at once, and the plain
  // part found a word at a time is copied in one step.
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  const std::size_t plain = plain_prefix(text);
  out.append(text.data(), plain);
  const char* p = text.data() + plain;
  const char* const end = text.data() + text.size();
  const char* run = p;  // start of the bytes not yet copied
  while (p != end) {
    const auto c = static_cast<unsigned char>(*p);
    if (!needs_escape(c)) {
      ++p;
      continue;
    }
    // Bytes that need no escape are copied in runs.
    out.append(run, static_cast<std::size_t>(p - run));
    run = ++p;
    switch (c) {
      case '"': out.append("\\\"", 2); break;
      case '\\': out.append("\\\\", 2); break;
      case 0x08: out.append("\\b", 2); break;
      case 0x09: out.append("\\t", 2); break;
      case 0x0A: out.append("\\n", 2); break;
      case 0x0C: out.append("\\f", 2); break;
      case 0x0D: out.append("\\r", 2); break;
      default: {
        const char escaped[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(escaped, sizeof escaped);
      }
    }
  }
  out.append(run, static_cast<std::size_t>(p - run));
  out.push_back('"');
}

void write_to(std::string& out, const Value& value) {
  switch (value.type()) {
    case Type::Null: out += "null"; break;
    case Type::Bool: out += value.as_bool() ? "true" : "false"; break;
    case Type::Number: out += value.as_number().text; break;
    case Type::String: write_string(out, value.as_string()); break;
    case Type::Written: out += value.as_written(); break;
    case Type::Array: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : value.as_array()) {
        if (!first) out.push_back(',');
        first = false;
        write_to(out, element);
      }
      out.push_back(']');
      break;
    }
    case Type::Object: {
      out.push_back('{');
      bool first = true;
      for (const auto& member : value.as_object()) {
        if (!first) out.push_back(',');
        first = false;
        write_string(out, member.key);
        out.push_back(':');
        write_to(out, member.value);
      }
      out.push_back('}');
      break;
    }
  }
}

std::string write(const Value& value) {
  std::string out;
  write_to(out, value);
  return out;
}

namespace {

// An object's members in canonical order: by key (bytes), a repeated key
// standing once, with its last value. One sort, so n log n in the members.
std::vector<const Member*> canonical_members(const Object& members) {
  std::vector<const Member*> order;
  order.reserve(members.size());
  for (const auto& member : members) order.push_back(&member);
  // Objects built in key order (the common case) are taken as they are.
  bool ordered = true;
  for (std::size_t i = 1; i < members.size() && ordered; ++i) ordered = members[i - 1].key < members[i].key;
  if (ordered) return order;
  // Stable, so that the members of one key keep their order and the last of
  // each run is the later value.
  std::stable_sort(order.begin(), order.end(), [](const Member* a, const Member* b) { return a->key < b->key; });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i + 1 < order.size() && order[i + 1]->key == order[i]->key) continue;
    order[kept++] = order[i];
  }
  order.resize(kept);
  return order;
}

// canonical(a) == canonical(b), in one pass over both, without the copies.
bool canonically_equal(const Value& a, const Value& b) {
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    const Array& xa = a.as_array();
    const Array& xb = b.as_array();
    if (xa.size() != xb.size()) return false;
    for (std::size_t i = 0; i < xa.size(); ++i)
      if (!canonically_equal(xa[i], xb[i])) return false;
    return true;
  }
  if (!a.is_object()) return a == b;
  const auto ma = canonical_members(a.as_object());
  const auto mb = canonical_members(b.as_object());
  if (ma.size() != mb.size()) return false;
  for (std::size_t i = 0; i < ma.size(); ++i)
    if (ma[i]->key != mb[i]->key || !canonically_equal(ma[i]->value, mb[i]->value)) return false;
  return true;
}

}  // namespace

void write_canonical_to(std::string& out, const Value& value) {
  if (value.is_array()) {
    out.push_back('[');
    bool first = true;
    for (const auto& element : value.as_array()) {
      if (!first) out.push_back(',');
      first = false;
      write_canonical_to(out, element);
    }
    out.push_back(']');
    return;
  }
  if (!value.is_object()) {
    write_to(out, value);
    return;
  }
  const auto order = canonical_members(value.as_object());
  out.push_back('{');
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i > 0) out.push_back(',');
    write_string(out, order[i]->key);
    out.push_back(':');
    write_canonical_to(out, order[i]->value);
  }
  out.push_back('}');
}

std::string write_canonical(const Value& value) {
  std::string out;
  write_canonical_to(out, value);
  return out;
}

Value canonical(const Value& value) {
  if (value.is_array()) {
    Array out;
    out.reserve(value.as_array().size());
    for (const auto& element : value.as_array()) out.push_back(canonical(element));
    return Value(std::move(out));
  }
  if (!value.is_object()) return value;
  const auto order = canonical_members(value.as_object());
  Object out;
  out.reserve(order.size());
  for (const Member* member : order) out.push_back(Member{member->key, canonical(member->value)});
  return Value(std::move(out));
}

bool equal(const Value& a, const Value& b) { return canonically_equal(a, b); }

std::string Error::text() const {
  if (!position) return message;
  return message + " at line " + std::to_string(position->line) + " column " +
         std::to_string(position->column);
}

}  // namespace zevaved_contracts::json
