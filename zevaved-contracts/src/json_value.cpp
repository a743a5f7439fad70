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

namespace {

// The room an object built member by member gets with its first member.
constexpr std::size_t kFirstMembers = 8;

}  // namespace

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
  Object& members = as_object();
  // Objects are mostly built with a handful of members: room for several
  // comes with the first, rather than growing through one, two and four.
  if (members.capacity() == 0) members.reserve(kFirstMembers);
  members.emplace_back(std::move(key), std::move(value));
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

// The size of the text as write_string writes it.
std::size_t string_size(std::string_view text) {
  std::size_t n = text.size() + 2;
  for (std::size_t at = plain_prefix(text); at < text.size(); ++at) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (!needs_escape(c)) continue;
    const bool short_form = c == '"' || c == '\\' || c == 0x08 || c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D;
    n += short_form ? 1 : 5;
  }
  return n;
}

// Appends `n` bytes that `fill` writes in place, the string growing as
// append grows it.
template <class Fill>
void append_filled(std::string& out, std::size_t n, Fill fill) {
  const std::size_t at = out.size();
  if (out.capacity() < at + n) out.reserve(std::max(at + n, 2 * out.capacity()));
  out.resize(at + n);
  fill(out.data() + at);
}

// `"text"` plus `tail` when the text needs no escape; false when it does.
bool write_plain_string(std::string& out, std::string_view text, std::string_view tail = {}) {
  if (plain_prefix(text) != text.size()) return false;
  append_filled(out, text.size() + 2 + tail.size(), [&](char* p) {
    *p++ = '"';
    // An empty view may hold no pointer at all, which memcpy must not get.
    if (!text.empty()) std::memcpy(p, text.data(), text.size());
    p += text.size();
    *p++ = '"';
    if (!tail.empty()) std::memcpy(p, tail.data(), tail.size());
  });
  return true;
}

// An object's key and the colon after it.
void write_key(std::string& out, std::string_view key) {
  if (write_plain_string(out, key, ":")) return;
  write_string(out, key);
  out.push_back(':');
}

}  // namespace

void write_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Most texts need no escape: they go in at once, quotes and all.
  if (write_plain_string(out, text)) return;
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

std::size_t written_size(const Value& value) {
  switch (value.type()) {
    case Type::Null: return 4;
    case Type::Bool: return value.as_bool() ? 4 : 5;
    case Type::Number: return value.as_number().text.size();
    case Type::String: return string_size(value.as_string());
    case Type::Written: return value.as_written().size();
    case Type::Array: {
      const Array& elements = value.as_array();
      std::size_t n = 2 + (elements.empty() ? 0 : elements.size() - 1);
      for (const auto& element : elements) n += written_size(element);
      return n;
    }
    case Type::Object: {
      const Object& members = value.as_object();
      std::size_t n = 2 + (members.empty() ? 0 : members.size() - 1);
      for (const auto& member : members) n += string_size(member.key) + 1 + written_size(member.value);
      return n;
    }
  }
  return 0;
}

void write_to(std::string& out, const Value& value) {
  switch (value.type()) {
    case Type::Null: out.append("null", 4); break;
    case Type::Bool: value.as_bool() ? out.append("true", 4) : out.append("false", 5); break;
    case Type::Number: out.append(value.as_number().text); break;
    case Type::String: write_string(out, value.as_string()); break;
    case Type::Written: out.append(value.as_written()); break;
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
        write_key(out, member.key);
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

// Whether the keys ascend strictly: the object is its own canonical order.
bool in_key_order(const Object& members) {
  for (std::size_t i = 1; i < members.size(); ++i)
    if (!(members[i - 1].key < members[i].key)) return false;
  return true;
}

// An object's members in canonical order: by key (bytes), a repeated key
// standing once, with its last value. One sort, so n log n in the members.
std::vector<const Member*> canonical_members(const Object& members) {
  std::vector<const Member*> order;
  order.reserve(members.size());
  for (const auto& member : members) order.push_back(&member);
  // Objects built in key order (the common case) are taken as they are.
  if (in_key_order(members)) return order;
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
  const Object& members = value.as_object();
  out.push_back('{');
  if (in_key_order(members)) {
    // Taken as they stand, without a list of them in order.
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (i > 0) out.push_back(',');
      write_key(out, members[i].key);
      write_canonical_to(out, members[i].value);
    }
  } else {
    const auto order = canonical_members(members);
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (i > 0) out.push_back(',');
      write_key(out, order[i]->key);
      write_canonical_to(out, order[i]->value);
    }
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
