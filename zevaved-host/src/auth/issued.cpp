#include "zevaved_host/issued.h"

#include <algorithm>

#include "zevaved_contracts/text.h"
#include "zevaved_core/clock.h"
#include "zevaved_core/sync/decode.h"
#include "zevaved_core/sync/strict_json.h"
#include "zevaved_core/sync/wire.h"
#include "zevaved_host/api_client.h"

namespace zevaved_host::credentials {

namespace json = zevaved_contracts::json;

namespace {

constexpr std::size_t kMinTokenChars = 32;
constexpr std::size_t kMaxTokenChars = 512;

bool token_shaped(std::string_view token) {
  if (token.size() < kMinTokenChars || token.size() > kMaxTokenChars) return false;
  return std::all_of(token.begin(), token.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Decimal digits only: no sign, no space.
std::optional<std::int64_t> digits(std::string_view text) {
  std::int64_t out = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    out = out * 10 + (c - '0');
  }
  return out;
}

}  // namespace

Issued::~Issued() {
  zevaved_contracts::wipe(access_token);
  zevaved_contracts::wipe(refresh_token);
}

std::expected<Issued, SyncError> Issued::decode(std::string_view body) {
  if (auto gate = zevaved_core::sync::wire::check_strict(body); !gate) return std::unexpected(std::move(gate).error());
  auto issued = json::read<Issued>(body);
  if (!issued)
    return std::unexpected(SyncError::protocol(std::string(zevaved_core::sync::kResponseShape) + issued.error().text()));
  return std::move(*issued);
}

std::expected<void, std::string> Issued::validate(std::string_view expected_audience,
                                                  const std::vector<std::string>& requested,
                                                  const Issued* previous) const {
  const auto now = static_cast<std::int64_t>(now_seconds());
  const auto refresh = parse_timestamp(refresh_expires_at);
  if (!refresh) return std::unexpected(std::string(REFRESH_EXPIRY_TEXT));
  const auto family = parse_timestamp(family_expires_at);
  if (!family) return std::unexpected(std::string(FAMILY_EXPIRY_TEXT));

  using zevaved_core::sync::wire::valid_id;
  const auto unique_scopes = sorted(scopes);
  const bool matches =
      valid_id(account_id) && valid_id(device_id) && token_shaped(access_token) && token_shaped(refresh_token) &&
      access_token != refresh_token && token_type == "Bearer" && expires_in >= 1 &&
      expires_in <= MAX_ACCESS_LIFETIME && audience == expected_audience && scopes.size() == requested.size() &&
      std::adjacent_find(unique_scopes.begin(), unique_scopes.end()) == unique_scopes.end() &&
      unique_scopes == sorted(requested) && *refresh - now <= MAX_REFRESH_LIFETIME && *refresh <= *family &&
      *refresh > now && *family - now <= MAX_FAMILY_LIFETIME;
  if (!matches) return std::unexpected(std::string(MISMATCH_TEXT));

  if (previous && (account_id != previous->account_id || device_id != previous->device_id ||
                   family_expires_at != previous->family_expires_at || refresh_token == previous->refresh_token))
    return std::unexpected(std::string(ROTATION_TEXT));
  return {};
}

Stored Stored::ready(std::string issuer, std::string client_id, Issued credential, std::optional<Identity> identity) {
  Stored out;
  out.issuer = std::move(issuer);
  out.client_id = std::move(client_id);
  out.account_id = credential.account_id;
  out.device_id = credential.device_id;
  out.phase = Phase::Ready;
  out.credential = std::move(credential);
  out.identity = std::move(identity);
  return out;
}

Stored Stored::consuming(const Stored& document) {
  Stored out;
  out.issuer = document.issuer;
  out.client_id = document.client_id;
  out.account_id = document.account_id;
  out.device_id = document.device_id;
  out.phase = Phase::Consuming;
  return out;
}

bool Stored::valid_for_profile(std::string_view profile_issuer) const {
  return phase == Phase::Ready && credential && credential->account_id == account_id &&
         credential->device_id == device_id && credential->audience == audience_of(profile_issuer);
}

std::string Stored::to_bytes() const {
  // Every member is plain text, numbers and records: the writer cannot fail.
  auto text = json::to_text(*this);
  return text ? std::move(*text) : std::string();
}

std::optional<Stored> Stored::from_bytes(std::string_view bytes) {
  auto read = json::read<Stored>(bytes);
  if (!read) return std::nullopt;
  return std::move(*read);
}

std::string audience_of(std::string_view issuer) { return std::string(issuer) + std::string(http::API_BASE_PATH); }

std::optional<std::int64_t> parse_timestamp(std::string_view t) {
  if (t.size() != 20 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':' || t[19] != 'Z')
    return std::nullopt;
  const auto year = digits(t.substr(0, 4)), month = digits(t.substr(5, 2)), day = digits(t.substr(8, 2)),
             hour = digits(t.substr(11, 2)), minute = digits(t.substr(14, 2)), second = digits(t.substr(17, 2));
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour >= 24 || *minute >= 60 || *second > 60)
    return std::nullopt;
  return days_from_civil(*year, *month, *day) * 86'400 + *hour * 3'600 + *minute * 60 + *second;
}

std::uint64_t now_seconds() { return zevaved_core::unix_seconds(); }

bool has_publish_scope(const std::vector<std::string>& scopes) {
  return std::find(scopes.begin(), scopes.end(), PUBLISH_SCOPE) != scopes.end();
}

std::optional<std::string> reply_error_code(const json::Value& reply) {
  if (!reply.is_object()) return std::nullopt;
  const json::Value* error = reply.find("error");
  if (!error || !error->is_object()) return std::nullopt;
  const json::Value* code = error->find("code");
  if (!code || !code->is_string()) return std::nullopt;
  return code->as_string();
}

}  // namespace zevaved_host::credentials
