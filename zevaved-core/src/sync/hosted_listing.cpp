// Reading where a publication lives on the service's site, listing the
// account's publications and the local log of hosted operations. The
// address and list replies are checked whole before anything of them is
// handed on.
#include <set>

#include "sync_detail.h"
#include "zevaved_contracts/try.h"
#include "zevaved_core/sync/decode.h"
#include "zevaved_core/sync/engine.h"

namespace zevaved_core::sync {

namespace {

namespace json = zevaved_contracts::json;

constexpr std::string_view ADDRESS_KEYS[] = {"canonicalUrl", "draftSlug", "publicationId", "setupPublic", "slug"};
constexpr std::string_view SUMMARY_KEYS[] = {"canonicalUrl",  "currentReleaseId", "draftSlug", "publicationId",
                                             "setupPublic",   "skillId",          "slug",      "status"};

using detail::protocol;

bool is_id(const json::Value& value) { return value.is_string() && wire::valid_id(value.as_string()); }

// Whether the object holds every key (a null member counts as held).
bool holds_all(const json::Value& value, std::span<const std::string_view> keys) {
  if (!value.is_object()) return false;
  for (std::string_view key : keys)
    if (!value.find(key)) return false;
  return true;
}

// A fresh object of the keys, copied, in ascending order of name.
json::Value copy_of(const json::Value& value, std::span<const std::string_view> keys) {
  json::Value out = json::Value::object();
  for (std::string_view key : keys) out.add(std::string(key), *value.find(key));
  return out;
}

// Null or missing, or a string in slug form.
bool null_or_slug(const json::Value& value) {
  return value.is_null() || (value.is_string() && hosted::valid_slug(value.as_string()));
}

// One item of the account's publication list, checked whole.
bool valid_summary(std::string_view origin, const json::Value& item) {
  if (!holds_all(item, SUMMARY_KEYS)) return false;
  const json::Value& status = *item.find("status");
  const json::Value& release = *item.find("currentReleaseId");
  return is_id(*item.find("publicationId")) && is_id(*item.find("skillId")) && status.is_string() &&
         (status.as_string() == "published" || status.as_string() == "withdrawn" || status.as_string() == "draft") &&
         (release.is_null() || is_id(release)) && item.find("setupPublic")->is_bool() &&
         hosted::valid_address(origin, item);
}

}  // namespace

bool hosted::valid_address(std::string_view origin, const json::Value& value) {
  const json::Value& slug = member_or_null(value, "slug");
  if (!null_or_slug(slug) || !null_or_slug(member_or_null(value, "draftSlug"))) return false;
  const json::Value& url = member_or_null(value, "canonicalUrl");
  if (url.is_null()) return true;
  if (!url.is_string() || !slug.is_string()) return false;
  const std::string_view text = url.as_string();
  const std::string prefix = std::string(origin) + "/u/";
  const std::string suffix = "/skills/" + slug.as_string();
  if (text.size() > MAX_ADDRESS_BYTES || !text.starts_with(prefix)) return false;
  const std::string_view rest = text.substr(prefix.size());
  if (!rest.ends_with(suffix)) return false;
  const std::string_view handle = rest.substr(0, rest.size() - suffix.size());
  return !handle.empty() && handle.find('/') == std::string_view::npos;
}

bool hosted::valid_address(const SyncEngine& engine, const json::Value& value) {
  return valid_address(engine.issuer(), value);
}

std::expected<json::Value, SyncError> SyncEngine::hosted_address(std::string_view publication_id) {
  if (!wire::valid_id(publication_id)) return std::unexpected(protocol(hosted::PUBLICATION_TEXT));
  ZV_TRY(begin());
  const std::uint64_t seen = generation_->load();
  const std::string body = ZV_TRY(get("/publications/" + std::string(publication_id) + "/address"));
  const json::Value reply = ZV_TRY(decode_response<json::Value>(body));
  if (generation_->load() != seen) return std::unexpected(SyncError::paused());
  if (!holds_all(reply, ADDRESS_KEYS) || !json::equal(*reply.find("publicationId"), json::Value(publication_id)) ||
      !hosted::valid_address(*this, reply))
    return std::unexpected(protocol(hosted::ADDRESS_TEXT));
  return copy_of(reply, ADDRESS_KEYS);
}

std::expected<std::vector<json::Value>, SyncError> SyncEngine::my_publications() {
  ZV_TRY(begin());
  const std::uint64_t seen = generation_->load();
  const std::string body = ZV_TRY(get("/account/publications"));
  const json::Value reply = ZV_TRY(decode_response<json::Value>(body));
  if (generation_->load() != seen) return std::unexpected(SyncError::paused());
  const json::Value& items = hosted::member_or_null(reply, "items");
  if (!items.is_array() || items.as_array().size() > hosted::MAX_PUBLICATIONS)
    return std::unexpected(protocol(hosted::PUBLICATIONS_TEXT));

  std::vector<json::Value> out;
  std::set<std::string, std::less<>> seen_ids;
  for (const json::Value& item : items.as_array()) {
    if (!valid_summary(issuer_, item) || !seen_ids.insert(item.find("publicationId")->as_string()).second)
      return std::unexpected(protocol(hosted::PUBLICATION_SUMMARY_TEXT));
    out.push_back(copy_of(item, SUMMARY_KEYS));
  }
  return out;
}

std::expected<std::vector<hosted::HostedOperation>, SyncError> SyncEngine::hosted_operations() {
  ZV_TRY(begin());
  return partition_->hosted.operations;
}

}  // namespace zevaved_core::sync
