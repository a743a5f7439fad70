// The pull reader and `json::parse`.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>

#include "zevaved_contracts/json_reader.h"
#include "zevaved_contracts/text.h"
#include "zevaved_contracts/try.h"
#include "zevaved_contracts/utf8.h"

namespace zevaved_contracts::json {
namespace {

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Bytes that end a run of plain string content: the closing quote, a
// backslash, or a control character.
bool string_special(unsigned char c) { return c == '"' || c == '\\' || c < 0x20; }

// The first byte from `at` on that ends a run of plain string content. Eight
// bytes are looked at together while none of them can be one: a word with a
// zero byte after the exclusive-or with '"' or '\\', or a byte below 0x20,
// is read byte by byte.
std::size_t plain_run_end(std::string_view text, std::size_t at) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  for (std::uint64_t word; at + 8 <= text.size(); at += 8) {
    std::memcpy(&word, text.data() + at, 8);
    const std::uint64_t quote = word ^ (kOnes * '"'), backslash = word ^ (kOnes * '\\');
    const std::uint64_t special =
        ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) | ((word - kOnes * 0x20) & ~word);
    if (special & kHighs) break;
  }
  while (at < text.size() && !string_special(static_cast<unsigned char>(text[at]))) ++at;
  return at;
}

// Decimal exponent of the leading significant digit of a number literal, or
// nothing when every digit is zero. Tells overflow from underflow when the
// conversion reports a value out of range.
std::optional<long long> leading_exponent(std::string_view t) {
  std::size_t i = 0;
  if (i < t.size() && t[i] == '-') ++i;
  long long int_digits = 0;
  bool seen_nonzero = false;
  long long frac_zeros = 0;
  for (; i < t.size() && is_digit(t[i]); ++i) {
    if (t[i] != '0') seen_nonzero = true;
    if (seen_nonzero) ++int_digits;
  }
  if (i < t.size() && t[i] == '.') {
    ++i;
    for (; i < t.size() && is_digit(t[i]); ++i) {
      if (!seen_nonzero) {
        if (t[i] != '0') seen_nonzero = true;
        else ++frac_zeros;
      }
    }
  }
  if (!seen_nonzero) return std::nullopt;
  long long exp = 0;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    bool neg = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
    for (; i < t.size() && is_digit(t[i]); ++i) {
      exp = std::min<long long>(exp * 10 + (t[i] - '0'), 1'000'000'000'000LL);
    }
    if (neg) exp = -exp;
  }
  return int_digits > 0 ? exp + int_digits - 1 : exp - frac_zeros - 1;
}

// Members in ascending byte order of key, a repeated key keeping its later
// value; the members' own values are left as they are.
void keep_last_sorted(Object& members) {
  std::stable_sort(members.begin(), members.end(),
                   [](const Member& a, const Member& b) { return a.key < b.key; });
  Object out;
  out.reserve(members.size());
  for (auto& m : members) {
    if (!out.empty() && out.back().key == m.key) out.back().value = std::move(m.value);
    else out.push_back(std::move(m));
  }
  members = std::move(out);
}

}  // namespace

// ---------------------------------------------------------------------------
// Refusal texts

Error invalid_type(std::string_view found, std::string_view expected) {
  return Error{"invalid type: " + std::string(found) + ", expected " + std::string(expected), {}};
}

Error invalid_value(std::string_view found, std::string_view expected) {
  return Error{"invalid value: " + std::string(found) + ", expected " + std::string(expected), {}};
}

Error invalid_length(std::size_t length, std::string_view expected) {
  return Error{"invalid length " + std::to_string(length) + ", expected " + std::string(expected), {}};
}

Error missing_field(std::string_view key) {
  return Error{"missing field `" + std::string(key) + "`", {}};
}

Error duplicate_field(std::string_view key) {
  return Error{"duplicate field `" + std::string(key) + "`", {}};
}

namespace {
std::string one_of(const std::string_view* names, std::size_t count) {
  auto tick = [](std::string_view n) { return "`" + std::string(n) + "`"; };
  if (count == 1) return tick(names[0]);
  if (count == 2) return tick(names[0]) + " or " + tick(names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += ", ";
    out += tick(names[i]);
  }
  return out;
}
}  // namespace

Error unknown_variant(std::string_view name, const std::string_view* names, std::size_t count) {
  if (count == 0) return Error{"unknown variant `" + std::string(name) + "`, there are no variants", {}};
  return Error{"unknown variant `" + std::string(name) + "`, expected " + one_of(names, count), {}};
}

Error unknown_field(std::string_view name, const std::string_view* names, std::size_t count) {
  if (count == 0) return Error{"unknown field `" + std::string(name) + "`, there are no fields", {}};
  return Error{"unknown field `" + std::string(name) + "`, expected " + one_of(names, count), {}};
}

std::string format_double(double value) {
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string out;
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits.push_back(c);
  int exp10 = 0;
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp10);
  const int olength = static_cast<int>(digits.size());
  const int kk = exp10 + 1;  // position of the decimal point after the first digit
  if (kk - olength >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(kk - olength), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (olength > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

ScannedNumber scanned(const Number& n) {
  ScannedNumber s;
  s.kind = n.kind;
  s.text = n.text;
  switch (n.kind) {
    case Number::Kind::Unsigned: s.u = n.as_u64().value_or(0); break;
    case Number::Kind::Negative: s.i = n.as_i64().value_or(0); break;
    case Number::Kind::Real: s.d = n.as_double(); break;
  }
  return s;
}

std::string describe(const ScannedNumber& n) {
  switch (n.kind) {
    case Number::Kind::Unsigned: return "integer `" + std::to_string(n.u) + "`";
    case Number::Kind::Negative: return "integer `" + std::to_string(n.i) + "`";
    case Number::Kind::Real: return "floating point `" + format_double(n.d) + "`";
  }
  return {};
}

std::string describe_string(std::string_view text) { return "string " + debug_quote(text); }

std::string describe(const Value& value) {
  switch (value.type()) {
    case Type::Null: return "null";
    case Type::Bool: return value.as_bool() ? "boolean `true`" : "boolean `false`";
    case Type::Number: return describe(scanned(value.as_number()));
    case Type::String: return describe_string(value.as_string());
    case Type::Array: return "sequence";
    case Type::Object: return "map";
    case Type::Written: return "JSON text";
  }
  return {};
}

// ---------------------------------------------------------------------------
// Reader

Position Reader::position_of(std::size_t offset) const {
  offset = std::min(offset, text_.size());
  std::string_view before = text_.substr(0, offset);
  Position p;
  p.line = 1 + static_cast<std::uint64_t>(std::count(before.begin(), before.end(), '\n'));
  auto nl = before.rfind('\n');
  p.column = nl == std::string_view::npos ? offset : offset - nl - 1;
  // Columns count from 1: a fault before the first character of a line (an
  // empty input) is at column 1.
  p.column = std::max<decltype(p.column)>(p.column, 1);
  return p;
}

Error Reader::fix(Error e) const {
  if (!e.position) e.position = position();
  return e;
}

int Reader::peek_ws() {
  while (pos_ < text_.size()) {
    char c = text_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
    ++pos_;
  }
  return peek();
}

Result<void> Reader::enter() {
  if (--depth_ <= 0) {
    ++depth_;
    return std::unexpected(peek_error(kRecursionLimit));
  }
  eat();
  return {};
}

Result<bool> Reader::next_element(bool& first) {
  int c = peek_ws();
  if (c == ']') return false;
  if (c == ',' && !first) {
    eat();
    c = peek_ws();
  } else if (c >= 0) {
    if (!first) return std::unexpected(peek_error(kExpectedListCommaOrEnd));
    first = false;
  } else {
    return std::unexpected(peek_error(kEofList));
  }
  if (c == ']') return std::unexpected(peek_error(kTrailingComma));
  if (c < 0) return std::unexpected(peek_error(kEofValue));
  return true;
}

Result<bool> Reader::next_key(bool& first) {
  int c = peek_ws();
  if (c == '}') return false;
  if (c == ',' && !first) {
    eat();
    c = peek_ws();
  } else if (c >= 0) {
    if (!first) return std::unexpected(peek_error(kExpectedObjectCommaOrEnd));
    first = false;
  } else {
    return std::unexpected(peek_error(kEofObject));
  }
  if (c == '"') return true;
  if (c == '}') return std::unexpected(peek_error(kTrailingComma));
  if (c < 0) return std::unexpected(peek_error(kEofValue));
  return std::unexpected(peek_error(kKeyMustBeString));
}

Result<void> Reader::colon() {
  int c = peek_ws();
  if (c == ':') {
    eat();
    return {};
  }
  return std::unexpected(peek_error(c >= 0 ? kExpectedColon : kEofObject));
}

Result<void> Reader::end_seq() {
  int c = peek_ws();
  if (c == ']') {
    eat();
    return {};
  }
  if (c == ',') {
    eat();
    return std::unexpected(peek_error(peek_ws() == ']' ? kTrailingComma : kTrailingCharacters));
  }
  return std::unexpected(peek_error(c >= 0 ? kTrailingCharacters : kEofList));
}

Result<void> Reader::end_map() {
  int c = peek_ws();
  if (c == '}') {
    eat();
    return {};
  }
  if (c == ',') return std::unexpected(peek_error(kTrailingComma));
  return std::unexpected(peek_error(c >= 0 ? kTrailingCharacters : kEofObject));
}

Result<void> Reader::end() {
  if (peek_ws() >= 0) return std::unexpected(peek_error(kTrailingCharacters));
  return {};
}

Result<void> Reader::ident(std::string_view rest) {
  for (char expected : rest) {
    if (at_end()) return std::unexpected(error(kEofValue));
    char c = text_[pos_++];
    if (c != expected) return std::unexpected(error(kExpectedIdent));
  }
  return {};
}

Result<std::uint16_t> Reader::hex4() {
  if (text_.size() - pos_ < 4) {
    pos_ = text_.size();
    return std::unexpected(error(kEofString));
  }
  std::uint16_t n = 0;
  for (int k = 0; k < 4; ++k) {
    int v = hex_digit(text_[pos_++]);
    if (v < 0) return std::unexpected(error(kInvalidEscape));
    n = static_cast<std::uint16_t>((n << 4) | v);
  }
  return n;
}

// One escape after its backslash; appends the decoded text when `out` is set.
Result<void> Reader::escape(std::string* out) {
  if (at_end()) return std::unexpected(error(kEofString));
  char c = text_[pos_++];
  char plain = 0;
  switch (c) {
    case '"': plain = '"'; break;
    case '\\': plain = '\\'; break;
    case '/': plain = '/'; break;
    case 'b': plain = '\b'; break;
    case 'f': plain = '\f'; break;
    case 'n': plain = '\n'; break;
    case 'r': plain = '\r'; break;
    case 't': plain = '\t'; break;
    case 'u': {
      std::uint32_t cp = ZV_TRY(hex4());
      if (cp >= 0xDC00 && cp <= 0xDFFF) return std::unexpected(error(kLoneSurrogate));
      if (cp >= 0xD800 && cp <= 0xDBFF) {
        for (char want : {'\\', 'u'}) {
          if (at_end()) return std::unexpected(error(kEofString));
          if (text_[pos_++] != want) return std::unexpected(error(kUnexpectedEndOfHex));
        }
        std::uint32_t low = ZV_TRY(hex4());
        if (low < 0xDC00 || low > 0xDFFF) return std::unexpected(error(kLoneSurrogate));
        cp = (((cp - 0xD800) << 10) | (low - 0xDC00)) + 0x10000;
      }
      if (out) append_utf8(*out, cp);
      return {};
    }
    default: return std::unexpected(error(kInvalidEscape));
  }
  if (out) out->push_back(plain);
  return {};
}

Result<std::string> Reader::string() {
  eat();  // the opening quote
  std::string out;
  std::size_t start = pos_;
  for (;;) {
    pos_ = plain_run_end(text_, pos_);
    if (pos_ == text_.size()) return std::unexpected(error(kEofString));
    char c = text_[pos_];
    out.append(text_.substr(start, pos_ - start));
    if (c == '"') {
      ++pos_;
      if (!valid_utf8(out)) return std::unexpected(error(kInvalidCodePoint));
      return out;
    }
    ++pos_;
    if (c != '\\') return std::unexpected(error(kControlCharacter));
    ZV_TRY(escape(&out));
    start = pos_;
  }
}

Result<void> Reader::skip_string() {
  for (;;) {
    pos_ = plain_run_end(text_, pos_);
    if (pos_ == text_.size()) return std::unexpected(error(kEofString));
    char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      return {};
    }
    // A control character is reported before it here, unlike when decoding.
    if (c != '\\') return std::unexpected(error(kControlCharacter));
    ++pos_;
    ZV_TRY(escape(nullptr));
  }
}

Result<void> Reader::check_string() {
  eat();  // the opening quote
  const std::size_t start = pos_;
  for (;;) {
    pos_ = plain_run_end(text_, pos_);
    if (pos_ == text_.size()) return std::unexpected(error(kEofString));
    const char c = text_[pos_++];
    if (c == '"') {
      // The escapes are ASCII and decode to whole characters, so the text as
      // written is UTF-8 exactly when the decoded one is.
      if (!valid_utf8(text_.substr(start, pos_ - 1 - start))) return std::unexpected(error(kInvalidCodePoint));
      return {};
    }
    if (c != '\\') return std::unexpected(error(kControlCharacter));
    ZV_TRY(escape(nullptr));
  }
}

Result<ScannedNumber> Reader::number() {
  const std::size_t start = pos_;
  const bool positive = peek() != '-';
  if (!positive) eat();
  if (at_end()) return std::unexpected(error(kEofValue));
  char first = text_[pos_++];
  std::uint64_t significand = 0;
  bool overflow = false;
  bool nonzero = false;
  bool integral = true;
  bool forced_zero = false;
  if (first == '0') {
    if (is_digit(peek())) return std::unexpected(peek_error(kInvalidNumber));
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<std::uint64_t>(first - '0');
    nonzero = true;
    while (is_digit(peek())) {
      auto d = static_cast<std::uint64_t>(peek() - '0');
      if (!overflow && significand > (std::numeric_limits<std::uint64_t>::max() - d) / 10)
        overflow = true;
      if (!overflow) significand = significand * 10 + d;
      eat();
    }
  } else {
    return std::unexpected(error(kInvalidNumber));
  }
  if (peek() == '.') {
    integral = false;
    eat();
    bool any = false;
    while (is_digit(peek())) {
      if (peek() != '0') nonzero = true;
      any = true;
      eat();
    }
    if (!any) return std::unexpected(peek_error(at_end() ? kEofValue : kInvalidNumber));
  }
  if (peek() == 'e' || peek() == 'E') {
    integral = false;
    eat();
    bool positive_exp = true;
    if (peek() == '+') {
      eat();
    } else if (peek() == '-') {
      eat();
      positive_exp = false;
    }
    if (at_end()) return std::unexpected(error(kEofValue));
    char c = text_[pos_++];
    if (!is_digit(c)) return std::unexpected(error(kInvalidNumber));
    std::int64_t exp = c - '0';
    while (is_digit(peek())) {
      eat();
      exp = exp * 10 + (text_[pos_ - 1] - '0');
      if (exp > std::numeric_limits<std::int32_t>::max()) {
        // An exponent beyond 32 bits is infinite or zero, never a number.
        if (nonzero && positive_exp) return std::unexpected(error(kNumberOutOfRange));
        while (is_digit(peek())) eat();
        forced_zero = true;
        break;
      }
    }
  }

  ScannedNumber n;
  n.text = text_.substr(start, pos_ - start);
  if (integral && !overflow) {
    if (positive) {
      n.kind = Number::Kind::Unsigned;
      n.u = significand;
      return n;
    }
    if (significand != 0 && significand <= (std::uint64_t{1} << 63)) {
      n.kind = Number::Kind::Negative;
      n.i = significand == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min()
                                                     : -static_cast<std::int64_t>(significand);
      return n;
    }
  }
  n.kind = Number::Kind::Real;
  if (forced_zero || !nonzero) {
    n.d = positive ? 0.0 : -0.0;
    return n;
  }
  double d = 0;
  auto res = std::from_chars(n.text.data(), n.text.data() + n.text.size(), d);
  if (res.ec == std::errc::result_out_of_range) {
    auto lead = leading_exponent(n.text);
    if (lead && *lead > 0) return std::unexpected(error(kNumberOutOfRange));
    d = positive ? 0.0 : -0.0;
  } else if (res.ec != std::errc{} || !std::isfinite(d)) {
    return std::unexpected(error(kNumberOutOfRange));
  }
  n.d = d;
  return n;
}

Result<void> Reader::skip_number() {
  int c = peek();
  if (c >= 0) eat();
  if (c == '0') {
    if (is_digit(peek())) return std::unexpected(peek_error(kInvalidNumber));
  } else if (c >= '1' && c <= '9') {
    while (is_digit(peek())) eat();
  } else {
    return std::unexpected(error(kInvalidNumber));
  }
  if (peek() == '.') {
    eat();
    bool any = false;
    while (is_digit(peek())) {
      eat();
      any = true;
    }
    if (!any) return std::unexpected(peek_error(kInvalidNumber));
  }
  if (peek() == 'e' || peek() == 'E') {
    eat();
    if (peek() == '+' || peek() == '-') eat();
    int d = peek();
    if (d >= 0) eat();
    if (!is_digit(d)) return std::unexpected(error(kInvalidNumber));
    while (is_digit(peek())) eat();
  }
  return {};
}

// Skipping keeps its own stack of open brackets instead of recursing, so a
// skipped value may nest arbitrarily deep without touching the budget.
Result<void> Reader::skip() {
  std::string outer;   // enclosing brackets, innermost last
  char enclosing = 0;  // the container whose next member is being read
  for (;;) {
    int c = peek_ws();
    if (c < 0) return std::unexpected(peek_error(kEofValue));
    char frame = 0;
    switch (c) {
      case 'n': eat(); ZV_TRY(ident("ull")); break;
      case 't': eat(); ZV_TRY(ident("rue")); break;
      case 'f': eat(); ZV_TRY(ident("alse")); break;
      case '-': eat(); ZV_TRY(skip_number()); break;
      case '"': eat(); ZV_TRY(skip_string()); break;
      case '[':
      case '{':
        if (enclosing) outer.push_back(enclosing);
        enclosing = 0;
        eat();
        frame = static_cast<char>(c);
        break;
      default:
        if (!is_digit(c)) return std::unexpected(peek_error(kExpectedValue));
        ZV_TRY(skip_number());
    }

    bool accept_comma = true;
    if (frame) {
      accept_comma = false;
    } else if (enclosing) {
      frame = enclosing;
      enclosing = 0;
    } else if (!outer.empty()) {
      frame = outer.back();
      outer.pop_back();
    } else {
      return {};
    }

    for (;;) {
      int d = peek_ws();
      if (d == ',' && accept_comma) {
        eat();
        break;
      }
      bool closes = (d == ']' && frame == '[') || (d == '}' && frame == '{');
      if (!closes) {
        if (d < 0) return std::unexpected(peek_error(frame == '[' ? kEofList : kEofObject));
        if (accept_comma)
          return std::unexpected(
              peek_error(frame == '[' ? kExpectedListCommaOrEnd : kExpectedObjectCommaOrEnd));
        break;
      }
      eat();
      if (outer.empty()) return {};
      frame = outer.back();
      outer.pop_back();
      accept_comma = true;
    }

    if (frame == '{') {
      int d = peek_ws();
      if (d != '"') return std::unexpected(peek_error(d >= 0 ? kKeyMustBeString : kEofObject));
      eat();
      ZV_TRY(skip_string());
      d = peek_ws();
      if (d != ':') return std::unexpected(peek_error(d >= 0 ? kExpectedColon : kEofObject));
      eat();
    }
    enclosing = frame;
  }
}

Result<void> Reader::check() {
  int c = peek_ws();
  if (c < 0) return std::unexpected(peek_error(kEofValue));
  switch (c) {
    case 'n': eat(); return ident("ull");
    case 't': eat(); return ident("rue");
    case 'f': eat(); return ident("alse");
    case '"': return check_string();
    case '[':
    case '{': {
      const bool list = c == '[';
      ZV_TRY(enter());
      Result<void> status;
      bool first = true;
      for (;;) {
        auto more = list ? next_element(first) : next_key(first);
        if (!more || !*more) {
          if (!more) status = std::unexpected(more.error());
          break;
        }
        if (!list) {
          if (auto k = check_string(); !k) {
            status = std::move(k);
            break;
          }
          if (auto r = colon(); !r) {
            status = std::move(r);
            break;
          }
        }
        if (auto element = check(); !element) {
          status = std::move(element);
          break;
        }
      }
      leave();
      auto closed = list ? end_seq() : end_map();
      if (!status) return std::unexpected(fix(status.error()));
      return closed;
    }
    default: {
      if (c != '-' && !is_digit(c)) return std::unexpected(peek_error(kExpectedValue));
      ZV_TRY(number());
      return {};
    }
  }
}

Result<std::string_view> Reader::raw() {
  peek_ws();
  const std::size_t start = pos_;
  ZV_TRY(skip());
  std::string_view span = text_.substr(start, pos_ - start);
  if (!valid_utf8(span)) return std::unexpected(error(kInvalidCodePoint));
  return span;
}

Error Reader::invalid_type(std::string_view expected) {
  std::string found;
  switch (peek()) {
    case 'n': {
      eat();
      if (auto r = ident("ull"); !r) return r.error();
      found = "null";
      break;
    }
    case 't': {
      eat();
      if (auto r = ident("rue"); !r) return r.error();
      found = "boolean `true`";
      break;
    }
    case 'f': {
      eat();
      if (auto r = ident("alse"); !r) return r.error();
      found = "boolean `false`";
      break;
    }
    case '"': {
      auto s = string();
      if (!s) return s.error();
      found = describe_string(*s);
      break;
    }
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default: {
      if (peek() != '-' && !is_digit(peek())) return peek_error(kExpectedValue);
      auto n = number();
      if (!n) return n.error();
      found = describe(*n);
    }
  }
  return fix(json::invalid_type(found, expected));
}

Result<Value> Reader::value(bool canonical_objects) {
  int c = peek_ws();
  if (c < 0) return std::unexpected(peek_error(kEofValue));
  switch (c) {
    case 'n': eat(); ZV_TRY(ident("ull")); return Value();
    case 't': eat(); ZV_TRY(ident("rue")); return Value(true);
    case 'f': eat(); ZV_TRY(ident("alse")); return Value(false);
    case '"': return Value(ZV_TRY(string()));
    case '[': {
      ZV_TRY(enter());
      const std::size_t base = elements_.size();
      Result<void> status;
      bool first = true;
      for (;;) {
        auto more = next_element(first);
        if (!more || !*more) {
          if (!more) status = std::unexpected(more.error());
          break;
        }
        auto element = value(canonical_objects);
        if (!element) {
          status = std::unexpected(element.error());
          break;
        }
        elements_.push_back(std::move(*element));
      }
      Array elements(std::make_move_iterator(elements_.begin() + static_cast<std::ptrdiff_t>(base)),
                     std::make_move_iterator(elements_.end()));
      elements_.resize(base);
      leave();
      auto closed = end_seq();
      if (!status) return std::unexpected(fix(status.error()));
      if (!closed) return std::unexpected(closed.error());
      return Value(std::move(elements));
    }
    case '{': {
      ZV_TRY(enter());
      const std::size_t base = members_.size();
      Result<void> status;
      bool first = true;
      for (;;) {
        auto more = next_key(first);
        if (!more || !*more) {
          if (!more) status = std::unexpected(more.error());
          break;
        }
        auto k = key();
        if (!k) {
          status = std::unexpected(k.error());
          break;
        }
        if (auto r = colon(); !r) {
          status = std::unexpected(r.error());
          break;
        }
        auto v = value(canonical_objects);
        if (!v) {
          status = std::unexpected(v.error());
          break;
        }
        members_.push_back(Member{std::move(*k), std::move(*v)});
      }
      Object members(std::make_move_iterator(members_.begin() + static_cast<std::ptrdiff_t>(base)),
                     std::make_move_iterator(members_.end()));
      members_.resize(base);
      leave();
      auto closed = end_map();
      if (!status) return std::unexpected(fix(status.error()));
      if (!closed) return std::unexpected(closed.error());
      if (canonical_objects) keep_last_sorted(members);
      return Value(std::move(members));
    }
    default: {
      if (c != '-' && !is_digit(c)) return std::unexpected(peek_error(kExpectedValue));
      ScannedNumber n = ZV_TRY(number());
      return Value(Number{n.kind, std::string(n.text)});
    }
  }
}

std::expected<Value, Error> parse(std::string_view text, ParseOptions options) {
  Reader reader(text, options.max_depth);
  auto v = reader.value();
  if (!v) return std::unexpected(reader.fix(v.error()));
  ZV_TRY(reader.end());
  return v;
}

}  // namespace zevaved_contracts::json
