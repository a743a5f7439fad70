#include "cloud_publications.h"

#include <cstdio>
#include <ctime>

#include "zevaved_contracts/manifest.h"
#include "zevaved_core/sync/hosted_records.h"
#include "zevaved_core/sync/wire.h"

namespace zevaved_testsupport::detail {

namespace {

namespace json = zevaved_contracts::json;

constexpr std::string_view kPrefix = "/api/native/v1/publications/";
constexpr std::string_view kAccountList = "/api/native/v1/account/publications";
constexpr const char* kJson = "application/json";

Reply ok(int status, const json::Value& body) { return {status, kJson, {}, json::write(body)}; }
Reply version_conflict() { return CloudStandIn::refusal(409, "version_conflict", "the draft has another version"); }

std::int64_t version_of(const json::Value& draft) { return *body_integer(draft, "version"); }

// The draft with one member set, the others kept, in key order.
json::Value with(const json::Value& draft, std::string_view key, json::Value value) {
  json::Value out = json::Value::object();
  for (const auto& m : draft.as_object()) out.add(m.key, m.key == key ? value : m.value);
  return out;
}

json::Value next_version(const json::Value& draft) { return with(draft, "version", version_of(draft) + 1); }

std::string now_text() {
  const std::time_t now = std::time(nullptr) + 600;
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

std::optional<zevaved_contracts::Manifest> source_manifest(const json::Value& draft, CloudLibrary& library) {
  auto bundle = library.revision_bundle(body_text(draft, "skillId"), body_text(draft, "revisionId"));
  if (!bundle) return std::nullopt;
  auto manifest = zevaved_contracts::Manifest::from_entries(bundle->entries);
  if (!manifest) return std::nullopt;
  return std::move(*manifest);
}

}  // namespace

const json::Value* body_member(const json::Value& body, std::string_view key) {
  return body.is_object() ? body.find(key) : nullptr;
}

std::optional<std::int64_t> body_integer(const json::Value& body, std::string_view key) {
  const json::Value* v = body_member(body, key);
  if (!v || !v->is_number() || v->as_number().kind == json::Number::Kind::Real) return std::nullopt;
  return v->as_number().as_i64();
}

std::string body_text(const json::Value& body, std::string_view key) {
  const json::Value* v = body_member(body, key);
  return v && v->is_string() ? v->as_string() : std::string();
}

bool CloudPublications::serves(const LoggedRequest& r) {
  if (r.path == kAccountList) return r.method == "GET";
  if (!r.path.starts_with(kPrefix)) return false;
  const auto parts = split_path(std::string_view(r.path).substr(kPrefix.size()));
  if (parts.size() != 2) return false;
  if (parts[1] == "draft") return r.method == "GET" || r.method == "PUT";
  if (parts[1] == "address") return r.method == "GET";
  return r.method == "POST" && (parts[1] == "reviews" || parts[1] == "publish" || parts[1] == "withdraw");
}

std::optional<Reply> CloudPublications::answer(const LoggedRequest& r, CloudLibrary& library,
                                               const std::string& origin) {
  if (!serves(r)) return std::nullopt;
  std::lock_guard lock(mutex_);
  if (r.path == kAccountList) return listing(origin);
  const auto parts = split_path(std::string_view(r.path).substr(kPrefix.size()));
  const std::string id(parts[0]);
  if (r.method == "GET") {
    auto found = publications_.find(id);
    if (found == publications_.end() || found->second.draft.is_null())
      return CloudStandIn::refusal(404, "not_found", "no draft");
    if (parts[1] == "address") return ok(200, address(id, found->second, origin));
    return ok(200, found->second.draft);
  }
  if (refusal_) {
    Reply reply = std::move(*refusal_);
    refusal_.reset();
    return reply;
  }
  auto body = json::parse(r.body);
  if (!body || !body->is_object()) return CloudStandIn::refusal(400, "invalid_request", "the body is no object");
  Publication& publication = publications_[id];
  if (parts[1] == "draft") return save(publication, id, *body);
  if (publication.draft.is_null()) return CloudStandIn::refusal(404, "not_found", "no draft");
  if (body_integer(*body, "expectedVersion") != version_of(publication.draft)) return version_conflict();
  if (parts[1] == "reviews") return review(publication, *body, library);
  if (parts[1] == "publish") return publish(publication, id, *body, library);
  return withdraw(publication, *body);
}

Reply CloudPublications::save(Publication& publication, const std::string& id, const json::Value& body) {
  const auto expected = body_integer(body, "expectedVersion");
  const bool creating = publication.draft.is_null();
  if (!expected || *expected != (creating ? 0 : version_of(publication.draft))) return version_conflict();
  const json::Value* credit = body_member(body, "sourceCredit");
  std::vector<std::string> fields;
  for (std::string_view key : {"title", "summary", "license"})
    if (!body_member(body, key) || !body_member(body, key)->is_string()) fields.emplace_back(key);
  if (fields.empty() && !zevaved_core::sync::hosted::valid_metadata(
                            body_text(body, "title"), body_text(body, "summary"), body_text(body, "license"),
                            credit && credit->is_string() ? std::optional<std::string_view>(credit->as_string())
                                                          : std::nullopt))
    fields.emplace_back("title");
  if (!fields.empty()) {
    json::Value names = json::Value::array();
    for (auto& f : fields) names.push(f);
    json::Value details = json::Value::object();
    details.add("fields", std::move(names));
    return CloudStandIn::refusal(400, "invalid_request", "the draft is not valid", false, std::nullopt,
                                 json::write(details));
  }
  json::Value draft = json::Value::object();
  draft.add("currentReleaseId", creating ? json::Value() : *publication.draft.find("currentReleaseId"))
      .add("license", body_text(body, "license"))
      .add("publicationId", id)
      .add("revisionId", body_text(body, "revisionId"))
      .add("skillId", body_text(body, "skillId"))
      .add("sourceCredit", credit ? *credit : json::Value())
      .add("status", creating ? json::Value("draft") : *publication.draft.find("status"))
      .add("summary", body_text(body, "summary"))
      .add("title", body_text(body, "title"))
      .add("version", *expected + 1);
  publication.draft = std::move(draft);
  const json::Value* slug = body_member(body, "slug");
  publication.draft_slug = slug && slug->is_string() ? std::optional(slug->as_string()) : std::nullopt;
  ++publication.applied;
  return ok(200, publication.draft);
}

json::Value CloudPublications::attribution(bool release) const {
  json::Value out = json::Value::object();
  out.add("displayName", release && release_publisher_ ? *release_publisher_ : owner_)
      .add("profileUrl", owner_url_ ? json::Value(*owner_url_) : json::Value());
  return out;
}

Reply CloudPublications::review(Publication& publication, const json::Value&, CloudLibrary& library) {
  const auto manifest = source_manifest(publication.draft, library);
  if (!manifest) return CloudStandIn::refusal(409, "source_unavailable", "the draft's source is not stored");
  std::uint64_t total = 0;
  for (const auto& entry : manifest->entries()) total += entry.size;
  char id[40];
  std::snprintf(id, sizeof id, "7e7e7e7e-0000-4000-8000-%012zu", ++reviews_made_);
  json::Value skills = json::Value::array();
  skills.push(*publication.draft.find("skillId"));
  json::Value releases = json::Value::array();
  if (const json::Value* current = publication.draft.find("currentReleaseId"); current->is_string())
    releases.push(*current);
  json::Value disclosure = json::Value::object();
  disclosure.add("audience", "public")
      .add("fileCount", static_cast<std::uint64_t>(manifest->entries().size()))
      .add("ownerAttribution", attribution(false))
      .add("publicCopiesIrrevocable", true)
      .add("releaseIds", std::move(releases))
      .add("skillIds", std::move(skills))
      .add("totalBytes", total)
      .add("warnings", json::Value::array());
  json::Value out = json::Value::object();
  out.add("contentHash", manifest->bundle_hash())
      .add("disclosure", std::move(disclosure))
      .add("expiresAt", now_text())
      .add("reviewId", std::string(id))
      .add("subjectId", *publication.draft.find("publicationId"))
      .add("subjectVersion", *publication.draft.find("version"));
  publication.reviews[id] = version_of(publication.draft);
  ++publication.applied;
  return ok(201, out);
}

Reply CloudPublications::publish(Publication& publication, const std::string& id, const json::Value& body,
                                 CloudLibrary& library) {
  const auto review = publication.reviews.find(body_text(body, "reviewId"));
  if (review == publication.reviews.end() || review->second != version_of(publication.draft))
    return CloudStandIn::refusal(409, "review_stale", "no current review with this id");
  const std::string release_id = body_text(body, "releaseId");
  if (!zevaved_core::sync::wire::valid_id(release_id))
    return CloudStandIn::refusal(400, "invalid_request", "releaseId", false, std::nullopt,
                                 R"({"fields":["releaseId"]})");
  const auto manifest = source_manifest(publication.draft, library);
  if (!manifest) return CloudStandIn::refusal(409, "source_unavailable", "the draft's source is not stored");
  const json::Value& draft = publication.draft;
  json::Value release = json::Value::object();
  release.add("bundleHash", manifest->bundle_hash())
      .add("license", *draft.find("license"))
      .add("publicationId", id)
      .add("publishedAt", "2026-12-01T00:00:00Z")
      .add("publisher", attribution(true))
      .add("releaseId", release_id)
      .add("sourceCredit", *draft.find("sourceCredit"))
      .add("summary", *draft.find("summary"))
      .add("title", *draft.find("title"));
  publication.slug = publication.draft_slug.value_or("skill-" + id.substr(0, 8));
  publication.draft = next_version(with(with(draft, "status", "published"), "currentReleaseId", release_id));
  publication.reviews.erase(review);
  ++publication.applied;
  return ok(201, release);
}

Reply CloudPublications::withdraw(Publication& publication, const json::Value&) {
  publication.draft = next_version(with(publication.draft, "status", "withdrawn"));
  ++publication.applied;
  return ok(200, publication.draft);
}

json::Value CloudPublications::address(const std::string& id, const Publication& publication,
                                       const std::string& origin) const {
  using F = CloudStandIn::AddressFault;
  const bool published = body_text(publication.draft, "status") == "published";
  const std::string site = address_fault_ == F::OtherOrigin ? "https://elsewhere.example" : origin;
  const std::string handle = address_fault_ == F::HandleWithSlash ? "own/er" : "owner";
  json::Value out = json::Value::object();
  out.add("canonicalUrl", publication.slug ? json::Value(site + "/u/" + handle + "/skills/" + *publication.slug)
                                           : json::Value())
      .add("draftSlug", publication.draft_slug && address_fault_ != F::DraftSlugUnset
                            ? json::Value(*publication.draft_slug)
                            : json::Value())
      .add("publicationId", id)
      .add("setupPublic", address_fault_ == F::SetupPublicNull ? json::Value() : json::Value(published))
      .add("slug", publication.slug ? json::Value(*publication.slug) : json::Value());
  return out;
}

Reply CloudPublications::listing(const std::string& origin) const {
  json::Value items = json::Value::array();
  const auto summary = [&](const std::string& id, const Publication& publication) {
    json::Value item = address(id, publication, origin);
    json::Value out = json::Value::object();
    for (const auto& m : item.as_object()) {
      out.add(m.key, m.value);
      if (m.key == "canonicalUrl") out.add("currentReleaseId", *publication.draft.find("currentReleaseId"));
      if (m.key == "setupPublic") out.add("skillId", *publication.draft.find("skillId"));
      if (m.key == "slug") out.add("status", *publication.draft.find("status"));
    }
    return out;
  };
  for (const auto& [id, publication] : publications_)
    if (!publication.draft.is_null()) items.push(summary(id, publication));
  for (std::size_t n = items.as_array().size(); n < list_padding_; ++n) {
    char id[48];  // room for any count, though the padding stays within the 12 digits
    std::snprintf(id, sizeof id, "9a9a9a9a-0000-4000-8000-%012zu", n);
    Publication padded;
    padded.draft = json::Value::object();
    padded.draft.add("currentReleaseId", std::string(id)).add("skillId", std::string(id)).add("status", "published");
    padded.slug = "padded-" + std::to_string(n);
    items.push(summary(id, padded));
  }
  if (address_fault_ == CloudStandIn::AddressFault::RepeatedPublication && !items.as_array().empty())
    items.push(json::Value(items.as_array().front()));
  json::Value out = json::Value::object();
  out.add("items", std::move(items));
  return ok(200, out);
}

void CloudPublications::set_address_fault(CloudStandIn::AddressFault fault) {
  std::lock_guard lock(mutex_);
  address_fault_ = fault;
}

void CloudPublications::pad_list(std::size_t items) {
  std::lock_guard lock(mutex_);
  list_padding_ = items;
}

std::optional<std::string> CloudPublications::draft(const std::string& publication_id) const {
  std::lock_guard lock(mutex_);
  auto found = publications_.find(publication_id);
  if (found == publications_.end() || found->second.draft.is_null()) return std::nullopt;
  return json::write(found->second.draft);
}

std::size_t CloudPublications::applied(const std::string& publication_id) const {
  std::lock_guard lock(mutex_);
  auto found = publications_.find(publication_id);
  return found == publications_.end() ? 0 : found->second.applied;
}

bool CloudPublications::change_elsewhere(const std::string& publication_id, const std::string& title) {
  std::lock_guard lock(mutex_);
  auto found = publications_.find(publication_id);
  if (found == publications_.end() || found->second.draft.is_null()) return false;
  found->second.draft = next_version(with(found->second.draft, "title", title));
  return true;
}

void CloudPublications::set_owner(std::string display_name, std::optional<std::string> profile_url) {
  std::lock_guard lock(mutex_);
  owner_ = std::move(display_name);
  owner_url_ = std::move(profile_url);
}

void CloudPublications::set_release_publisher(std::optional<std::string> display_name) {
  std::lock_guard lock(mutex_);
  release_publisher_ = std::move(display_name);
}

void CloudPublications::refuse_next(Reply reply) {
  std::lock_guard lock(mutex_);
  refusal_ = std::move(reply);
}

}  // namespace zevaved_testsupport::detail
