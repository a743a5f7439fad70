#include "zevaved_platform/node_id.h"

#include <cstdio>

#include "zevaved_contracts/text.h"

namespace zevaved_platform {

namespace {

std::string hex(unsigned __int128 v) {
  if (v == 0) return "0";
  std::string out;
  while (v != 0) {
    out.insert(out.begin(), "0123456789abcdef"[static_cast<unsigned>(v & 0xF)]);
    v >>= 4;
  }
  return out;
}

// One optional "+" and at least one hexadecimal digit; nothing on overflow
// beyond `bits`.
std::optional<unsigned __int128> parse_hex(std::string_view s, unsigned bits) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  const unsigned __int128 max = bits == 128 ? ~static_cast<unsigned __int128>(0)
                                            : (static_cast<unsigned __int128>(1) << bits) - 1;
  unsigned __int128 v = 0;
  for (char c : s) {
    const int digit = zevaved_contracts::hex_digit(c);
    if (digit < 0) return std::nullopt;
    const auto d = static_cast<unsigned>(digit);
    if (v > (max >> 4)) return std::nullopt;
    v = (v << 4) | d;
  }
  return v;
}

// Decimal digits, at least one, at most `max`.
std::optional<std::uint64_t> parse_digits(std::string_view s, std::uint64_t max) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (v > (max - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::optional<std::int64_t> parse_i64(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  const std::uint64_t limit = negative ? 9'223'372'036'854'775'808ULL : 9'223'372'036'854'775'807ULL;
  auto v = parse_digits(s, limit);
  if (!v) return std::nullopt;
  return negative ? static_cast<std::int64_t>(0 - *v) : static_cast<std::int64_t>(*v);
}

std::optional<std::uint32_t> parse_u32(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  auto v = parse_digits(s, 0xFFFF'FFFFULL);
  if (!v) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

}  // namespace

std::string NodeId::text() const {
  std::string out = hex(device) + ":" + hex(inode) + ":";
  if (created) {
    char ns[16];
    std::snprintf(ns, sizeof ns, "%09u", static_cast<unsigned>(created->nanoseconds));
    out += std::to_string(created->seconds) + "." + ns;
  } else {
    out += "-";
  }
  out += ":";
  out += extra ? hex(*extra) : "-";
  return out;
}

std::optional<NodeId> NodeId::parse(std::string_view text) {
  std::string_view fields[4];
  for (int i = 0; i < 4; ++i) {
    auto colon = text.find(':');
    if (i < 3) {
      if (colon == std::string_view::npos) return std::nullopt;
      fields[i] = text.substr(0, colon);
      text.remove_prefix(colon + 1);
    } else {
      if (colon != std::string_view::npos) return std::nullopt;
      fields[i] = text;
    }
  }
  NodeId id;
  auto device = parse_hex(fields[0], 64);
  auto inode = parse_hex(fields[1], 128);
  if (!device || !inode) return std::nullopt;
  id.device = static_cast<std::uint64_t>(*device);
  id.inode = *inode;
  if (fields[2] != "-") {
    auto dot = fields[2].find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    auto seconds = parse_i64(fields[2].substr(0, dot));
    auto nanos = parse_u32(fields[2].substr(dot + 1));
    if (!seconds || !nanos) return std::nullopt;
    id.created = BirthTime{*seconds, *nanos};
  }
  if (fields[3] != "-") {
    auto extra = parse_hex(fields[3], 64);
    if (!extra) return std::nullopt;
    id.extra = static_cast<std::uint64_t>(*extra);
  }
  return id;
}

bool witness_matches(std::string_view stored, const NodeId& live) {
  auto parsed = NodeId::parse(stored);
  if (!parsed) return false;
  if (!parsed->extra) parsed->extra = live.extra;
  return *parsed == live;
}

}  // namespace zevaved_platform
