// The gate that every cloud reply body passes before any record reader sees
// it. It refuses what an ordinary JSON reader would tolerate or resolve its
// own way (repeated keys, deep nesting, numbers that are not plain integers,
// trailing bytes, oversized or non-UTF-8 bodies), so that the reply a record
// is decoded from has exactly one meaning. It builds nothing.
#include <string>
#include <string_view>
#include <unordered_set>

#include "zevaved_core/sync/strict_json.h"
#include "zevaved_core/names/text.h"
#include "zevaved_contracts/json_reader.h"
#include "zevaved_contracts/text.h"
#include "zevaved_contracts/utf8.h"

namespace zevaved_core::sync::wire {

namespace {

constexpr std::string_view kNestingTooDeep = "nesting too deep";
constexpr std::string_view kMissingValue = "missing value";
constexpr std::string_view kUnexpectedToken = "unexpected token";
constexpr std::string_view kUnsupportedLiteral = "unsupported literal";
constexpr std::string_view kDuplicateKey = "duplicate key";
constexpr std::string_view kUnterminatedString = "unterminated string";
constexpr std::string_view kBadString = "string";

constexpr int kMaxDepth = 32;

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Reads four hexadecimal digits at s[i..i+4).
bool hex4(std::string_view s, std::size_t i, unsigned& out) {
  if (i + 4 > s.size()) return false;
  out = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    int d = zevaved_contracts::hex_digit(s[i + k]);
    if (d < 0) return false;
    out = out * 16 + static_cast<unsigned>(d);
  }
  return true;
}

// Decodes the contents of one string token (between its quotes) by the JSON
// string rules. The body is already known to be valid UTF-8.
bool decode_string(std::string_view body, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < body.size();) {
    unsigned char c = static_cast<unsigned char>(body[i]);
    if (c < 0x20) return false;
    if (c != '\\') {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    if (i + 1 >= body.size()) return false;
    char e = body[i + 1];
    i += 2;
    switch (e) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        unsigned cp = 0;
        if (!hex4(body, i, cp)) return false;
        i += 4;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a low surrogate alone
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          unsigned low = 0;
          if (i + 2 > body.size() || body[i] != '\\' || body[i + 1] != 'u') return false;
          if (!hex4(body, i + 2, low) || low < 0xDC00 || low > 0xDFFF) return false;
          i += 6;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        zevaved_contracts::append_utf8(out, cp);
        break;
      }
      default: return false;
    }
  }
  return true;
}

bool is_plain_integer(std::string_view t) {
  std::size_t i = 0;
  if (i < t.size() && t[i] == '-') ++i;
  if (i == t.size()) return false;
  std::string_view digits = t.substr(i);
  for (char c : digits)
    if (c < '0' || c > '9') return false;
  if (digits.size() > 1 && digits[0] == '0') return false;
  if (i == 1 && digits == "0") return false;  // minus zero
  return true;
}

class Gate {
 public:
  Gate(std::string_view text, StrictDialect dialect) : s_(text), dialect_(dialect) {}

  // The reason of the first refusal, or empty when the value is acceptable.
  std::string_view run() {
    if (!value(0)) return reason_;
    skip_ws();
    if (i_ < s_.size()) return kTrailing;
    return {};
  }

  static constexpr std::string_view kTrailing = "trailing";

  // App: the reader's error for the string it could not decode.
  const std::string& string_error() const { return string_error_; }

 private:
  bool fail(std::string_view reason) {
    reason_ = reason;
    return false;
  }

  void skip_ws() {
    while (i_ < s_.size() && is_ws(s_[i_])) ++i_;
  }

  bool value(int depth) {
    skip_ws();
    if (i_ >= s_.size()) return fail(depth > kMaxDepth ? kNestingTooDeep : kMissingValue);
    if (depth > kMaxDepth) return fail(kNestingTooDeep);
    switch (s_[i_]) {
      case '"': return string_token(nullptr);
      case '{': return object(depth);
      case '[': return array(depth);
      default: return scalar();
    }
  }

  bool object(int depth) {
    ++i_;
    skip_ws();
    if (i_ < s_.size() && s_[i_] == '}') {
      ++i_;
      return true;
    }
    std::unordered_set<std::string> seen;
    std::string name;
    for (;;) {
      if (!string_token(&name)) return false;
      if (dialect_ == StrictDialect::App) name = zevaved_core::manage::text::nfc(name);
      if (!seen.insert(name).second) return fail(kDuplicateKey);
      skip_ws();
      if (i_ >= s_.size() || s_[i_] != ':') return fail(kUnexpectedToken);
      ++i_;
      if (!value(depth + 1)) return false;
      skip_ws();
      if (i_ >= s_.size()) return fail(kUnexpectedToken);
      if (s_[i_] == '}') {
        ++i_;
        return true;
      }
      if (s_[i_] != ',') return fail(kUnexpectedToken);
      ++i_;
    }
  }

  bool array(int depth) {
    ++i_;
    skip_ws();
    if (i_ < s_.size() && s_[i_] == ']') {
      ++i_;
      return true;
    }
    for (;;) {
      if (!value(depth + 1)) return false;
      skip_ws();
      if (i_ >= s_.size()) return fail(kUnexpectedToken);
      if (s_[i_] == ']') {
        ++i_;
        return true;
      }
      if (s_[i_] != ',') return fail(kUnexpectedToken);
      ++i_;
    }
  }

  // Reads a string token; its decoded text goes to `out` when given.
  bool string_token(std::string* out) {
    skip_ws();
    if (i_ >= s_.size() || s_[i_] != '"') return fail(kUnexpectedToken);
    std::size_t j = i_ + 1;
    for (;;) {
      if (j >= s_.size()) return fail(kUnterminatedString);
      if (s_[j] == '\\') {
        j += 2;
        continue;
      }
      if (s_[j] == '"') break;
      ++j;
    }
    std::string scratch;
    if (dialect_ == StrictDialect::App) {
      zevaved_contracts::json::Reader reader(s_.substr(i_, j - i_ + 1));
      auto text = reader.string();
      if (!text) {
        string_error_ = text.error().message;
        return fail(kBadString);
      }
      (out ? *out : scratch) = std::move(*text);
    } else if (!decode_string(s_.substr(i_ + 1, j - i_ - 1), out ? *out : scratch)) {
      return fail(kBadString);
    }
    i_ = j + 1;
    return true;
  }

  bool scalar() {
    std::size_t j = i_;
    while (j < s_.size()) {
      char c = s_[j];
      if (is_ws(c) || c == ',' || c == '}' || c == ']') break;
      ++j;
    }
    std::string_view token = s_.substr(i_, j - i_);
    i_ = j;
    if (token == "true" || token == "false" || token == "null" || is_plain_integer(token)) return true;
    return fail(kUnsupportedLiteral);
  }

  std::string_view s_;
  StrictDialect dialect_;
  std::size_t i_ = 0;
  std::string_view reason_;
  std::string string_error_;
};

}  // namespace

std::expected<void, StrictRefusal> check_strict(std::string_view body, StrictDialect dialect) {
  using Kind = StrictRefusal::Kind;
  if (body.size() > kMaxReplyBytes || !zevaved_contracts::valid_utf8(body))
    return std::unexpected(StrictRefusal{Kind::Protocol, std::string(kNotBoundedUtf8)});
  Gate gate(body, dialect);
  std::string_view reason = gate.run();
  if (reason.empty()) return {};
  if (reason == Gate::kTrailing) return std::unexpected(StrictRefusal{Kind::Protocol, std::string(kTrailingData)});
  if (dialect == StrictDialect::App && reason == kBadString)
    return std::unexpected(StrictRefusal{Kind::String, gate.string_error()});
  return std::unexpected(StrictRefusal{Kind::Protocol, std::string(kMalformedPrefix) + std::string(reason)});
}

std::optional<std::string> strict_refusal(std::string_view body) {
  auto r = check_strict(body, StrictDialect::Host);
  if (r) return std::nullopt;
  return std::move(r.error().message);
}

std::expected<void, SyncError> check_strict(std::string_view body) {
  if (auto refusal = strict_refusal(body)) return std::unexpected(SyncError::protocol(std::move(*refusal)));
  return {};
}

}  // namespace zevaved_core::sync::wire
