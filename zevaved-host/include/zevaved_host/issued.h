#pragma once
// The token set the cloud service issues at sign-in, refresh and upgrade, the
// rules by which the host accepts one, and the stored credential document the
// coordinator keeps in the profile's credential store. Nothing here does any
// input or output.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevaved_contracts/json.h"
#include "zevaved_contracts/record.h"
#include "zevaved_core/sync/error.h"
#include "zevaved_host/credentials.h"

namespace zevaved_host::credentials {

using zevaved_core::sync::SyncError;

// The texts `Issued::validate` answers with.
inline constexpr std::string_view REFRESH_EXPIRY_TEXT = "refreshExpiresAt";
inline constexpr std::string_view FAMILY_EXPIRY_TEXT = "familyExpiresAt";
inline constexpr std::string_view MISMATCH_TEXT = "the issued credential does not match the request";
inline constexpr std::string_view ROTATION_TEXT = "the rotated credential does not continue the same device session";

// Accepted token lifetimes, seconds from now.
inline constexpr std::int64_t MAX_ACCESS_LIFETIME = 600;
inline constexpr std::int64_t MAX_REFRESH_LIFETIME = 2'592'060;  // 30 days and a minute
inline constexpr std::int64_t MAX_FAMILY_LIFETIME = 7'776'060;   // 90 days and a minute

inline constexpr std::string_view PUBLISH_SCOPE = "skills:publish";

// One token set. Its tokens are wiped when the value is released.
struct Issued {
  std::string account_id;
  std::string device_id;
  std::string access_token;
  std::string refresh_token;
  std::string token_type;
  std::int64_t expires_in = 0;
  std::string refresh_expires_at;
  std::string family_expires_at;
  std::vector<std::string> scopes;
  std::string audience;

  Issued() = default;
  Issued(const Issued&) = default;
  Issued(Issued&&) = default;
  Issued& operator=(const Issued&) = default;
  Issued& operator=(Issued&&) = default;
  ~Issued();

  // A token reply body: the strict gate (its refusal unchanged), then one
  // object with all ten members; otherwise the protocol violation
  // "response shape: {}" with the reader's description.
  static std::expected<Issued, SyncError> decode(std::string_view body);

  // Whether the set answers the request (the expected audience, exactly the
  // requested scopes in any order, well-formed ids and tokens, lifetimes in
  // bounds) and, with `previous`, continues its device session. The error is
  // one of the four texts above.
  std::expected<void, std::string> validate(std::string_view audience, const std::vector<std::string>& requested,
                                            const Issued* previous = nullptr) const;

  static constexpr std::string_view json_name = "Issued";
  static constexpr auto json_fields() {
    using zevaved_contracts::json::field;
    return std::tuple{
        field("accountId", &Issued::account_id),
        field("deviceId", &Issued::device_id),
        field("accessToken", &Issued::access_token),
        field("refreshToken", &Issued::refresh_token),
        field("tokenType", &Issued::token_type),
        field("expiresIn", &Issued::expires_in),
        field("refreshExpiresAt", &Issued::refresh_expires_at),
        field("familyExpiresAt", &Issued::family_expires_at),
        field("scopes", &Issued::scopes),
        field("audience", &Issued::audience),
    };
  }
  bool operator==(const Issued&) const = default;
};

enum class Phase { Ready, Consuming };
constexpr auto json_variants(Phase) {
  using zevaved_contracts::json::Variant;
  return std::array{Variant{Phase::Ready, "ready"}, Variant{Phase::Consuming, "consuming"}};
}

// The stored credential document. A consuming document (a refresh token
// being spent, or a sign-out begun) carries no credential.
struct Stored {
  std::string issuer;
  std::string client_id;
  std::string account_id;
  std::string device_id;
  Phase phase = Phase::Ready;
  std::optional<Issued> credential;
  std::optional<Identity> identity;

  static Stored ready(std::string issuer, std::string client_id, Issued credential, std::optional<Identity> identity);
  // The same document without credential and identity, phase consuming.
  static Stored consuming(const Stored& document);
  // Ready, with a credential of the document's account and device whose
  // audience is the issuer's API.
  bool valid_for_profile(std::string_view issuer) const;

  // The compact form handed to the store: no white space, members in
  // declaration order, absent values as null.
  std::string to_bytes() const;
  // Members in any order, unknown ones skipped, none twice; credential and
  // identity may be null or absent.
  static std::optional<Stored> from_bytes(std::string_view bytes);

  static constexpr std::string_view json_name = "Stored";
  static constexpr auto json_fields() {
    using zevaved_contracts::json::field;
    return std::tuple{
        field("issuer", &Stored::issuer),
        field("clientId", &Stored::client_id),
        field("accountId", &Stored::account_id),
        field("deviceId", &Stored::device_id),
        field("phase", &Stored::phase),
        field("credential", &Stored::credential).or_default(),
        field("identity", &Stored::identity).or_default(),
    };
  }
  bool operator==(const Stored&) const = default;
};

// The issuer's API, the audience its tokens must name.
std::string audience_of(std::string_view issuer);

// "YYYY-MM-DDTHH:MM:SSZ" as seconds since the epoch (negative before 1970).
// A day past its month's end rolls over; second 60 is the next minute's first.
std::optional<std::int64_t> parse_timestamp(std::string_view text);
// The wall clock in whole seconds; 0 before the epoch.
std::uint64_t now_seconds();
bool has_publish_scope(const std::vector<std::string>& scopes);
// The text at error.code of a refusal's body; none when any part is missing
// or of another type.
std::optional<std::string> reply_error_code(const zevaved_contracts::json::Value& reply);

}  // namespace zevaved_host::credentials
