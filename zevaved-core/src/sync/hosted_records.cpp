// The hosted publication readers and their validators.
#include "zevaved_core/sync/hosted_records.h"

#include <algorithm>
#include <array>
#include <vector>

#include "zevaved_core/sync/wire.h"

namespace zevaved_core::sync::hosted {

namespace json = zevaved_contracts::json;

namespace {

constexpr std::string_view kDraft = "draft";
constexpr std::string_view kRelease = "release";
constexpr std::string_view kAttribution = "attribution";
constexpr std::string_view kValidation = "validation";

constexpr std::size_t kMaxIssues = 100;
constexpr std::string_view kReviewDescriptor = "review descriptor";
constexpr std::size_t kMaxFiles = 256;
constexpr std::uint64_t kMaxTotalBytes = 16'777'216;
constexpr std::size_t kMaxReleaseIds = 1000;
constexpr std::size_t kMaxWarnings = 100;

constexpr std::array<std::string_view, 3> kDraftStatuses = {"draft", "published", "withdrawn"};
constexpr std::array<std::string_view, 2> kValidationStatuses = {"warnings", "conforming"};
constexpr std::array<std::string_view, 6> kIssueCodes = {
    "parser_limit",          "name_mismatch",          "unknown_frontmatter",
    "invalid_frontmatter",   "missing_required_field", "compatibility_unverified",
};

// The eight members a disclosure holds, no more and no fewer.
constexpr std::array<std::string_view, 8> kDisclosureKeys = {
    "audience", "fileCount", "totalBytes", "skillIds", "releaseIds", "ownerAttribution", "warnings",
    "publicCopiesIrrevocable",
};

// Characters (Unicode scalar values) of text the JSON reader already checked
// to be UTF-8.
std::size_t characters(std::string_view text) {
  return static_cast<std::size_t>(std::ranges::count_if(text, [](char c) { return (c & 0xC0) != 0x80; }));
}

bool one_of(std::string_view text, const auto& list) { return std::ranges::find(list, text) != std::ranges::end(list); }

bool is_integer(const json::Value& v) { return v.is_number() && v.as_number().kind != json::Number::Kind::Real; }

bool id_string(const json::Value* v) { return v && v->is_string() && wire::valid_id(v->as_string()); }

bool all_present(const json::Value& value, std::initializer_list<std::string_view> keys) {
  return value.is_object() && std::ranges::all_of(keys, [&](std::string_view k) { return value.find(k) != nullptr; });
}

// The metadata rules over members that must be strings; a null credit
// counts as none.
bool metadata_ok(const json::Value& value) {
  const json::Value* title = value.find("title");
  const json::Value* summary = value.find("summary");
  const json::Value* license = value.find("license");
  const json::Value* credit = value.find("sourceCredit");
  if (!title->is_string() || !summary->is_string() || !license->is_string()) return false;
  std::optional<std::string_view> credit_text;
  if (credit->is_string()) credit_text = credit->as_string();
  return valid_metadata(title->as_string(), summary->as_string(), license->as_string(), credit_text);
}

bool null_or_string(const json::Value* v) { return v->is_null() || v->is_string(); }

bool lowercase_digest(std::string_view text) {
  return text.size() == 64 &&
         std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool digits(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

int number_at(std::string_view text, std::size_t at, std::size_t length) {
  int n = 0;
  for (char c : text.substr(at, length)) n = n * 10 + (c - '0');
  return n;
}

json::Value copy_of(const json::Value& value, std::string_view key) { return *value.find(key); }

}  // namespace

bool length_within(std::string_view text, std::size_t low, std::size_t high) {
  const std::size_t n = characters(text);
  return n >= low && n <= high;
}

SyncError protocol_violation(std::string_view message) { return SyncError::protocol(std::string(message)); }

bool valid_metadata(std::string_view title, std::string_view summary, std::string_view license,
                    std::optional<std::string_view> source_credit) {
  return length_within(title, 1, 100) && length_within(summary, 0, 1024) && length_within(license, 1, 500) &&
         (!source_credit || length_within(*source_credit, 1, 2048));
}

bool valid_date(std::string_view text) {
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != 'Z')
    return false;
  constexpr std::pair<std::size_t, std::size_t> kFields[] = {{0, 4}, {5, 2}, {8, 2}, {11, 2}, {14, 2}, {17, 2}};
  for (auto [at, length] : kFields)
    if (!digits(text.substr(at, length))) return false;
  const int month = number_at(text, 5, 2), day = number_at(text, 8, 2);
  return month >= 1 && month <= 12 && day >= 1 && day <= 31 && number_at(text, 11, 2) <= 23 &&
         number_at(text, 14, 2) <= 59 && number_at(text, 17, 2) <= 60;
}

bool valid_cursor(std::string_view text) {
  return text.size() >= 32 && text.size() <= 2048 && std::ranges::all_of(text, [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
         });
}

bool is_public(const json::Value& value, std::size_t depth, std::size_t limit) {
  if (depth >= limit) return false;
  if (value.is_array())
    return std::ranges::all_of(value.as_array(), [&](const json::Value& v) { return is_public(v, depth + 1, limit); });
  if (value.is_object())
    return std::ranges::all_of(value.as_object(), [&](const json::Member& m) {
      return !one_of(m.key, PRIVATE_KEYS) && is_public(m.value, depth + 1, limit);
    });
  return true;
}

std::expected<json::Value, SyncError> read_draft(const json::Value& value) {
  const auto refuse = [] { return std::unexpected(protocol_violation(kDraft)); };
  if (!all_present(value, {"publicationId", "skillId", "revisionId", "version", "currentReleaseId", "status", "title",
                           "summary", "license", "sourceCredit"}))
    return refuse();
  if (!null_or_string(value.find("sourceCredit"))) return refuse();
  if (!id_string(value.find("publicationId")) || !id_string(value.find("skillId")) ||
      !id_string(value.find("revisionId")))
    return refuse();
  const json::Value* version = value.find("version");
  const auto v = is_integer(*version) ? version->as_number().as_i64() : std::nullopt;
  if (!v || *v < 1 || *v > 2147483647) return refuse();
  const json::Value* current = value.find("currentReleaseId");
  if (!current->is_null() && !id_string(current)) return refuse();
  const json::Value* status = value.find("status");
  if (!status->is_string() || !one_of(status->as_string(), kDraftStatuses)) return refuse();
  if (!metadata_ok(value)) return refuse();

  json::Value out = json::Value::object();
  for (std::string_view key : {"currentReleaseId", "license", "publicationId", "revisionId", "skillId", "sourceCredit",
                               "status", "summary", "title", "version"})
    out.add(std::string(key), copy_of(value, key));
  return out;
}

std::expected<json::Value, SyncError> read_attribution(const json::Value& value) {
  const auto refuse = [] { return std::unexpected(protocol_violation(kAttribution)); };
  if (!all_present(value, {"displayName", "profileUrl"}) || !is_public(value, 0)) return refuse();
  const json::Value* name = value.find("displayName");
  if (!name->is_string() || !length_within(name->as_string(), 1, 100)) return refuse();
  const json::Value* url = value.find("profileUrl");
  if (!url->is_null() &&
      (!url->is_string() || !length_within(url->as_string(), 1, 2048) ||
       url->as_string().find("://") == std::string::npos))
    return refuse();
  json::Value out = json::Value::object();
  out.add("displayName", *name).add("profileUrl", *url);
  return out;
}

std::expected<json::Value, SyncError> read_release(const json::Value& value) {
  const auto refuse = [] { return std::unexpected(protocol_violation(kRelease)); };
  if (!all_present(value, {"publicationId", "releaseId", "title", "summary", "license", "sourceCredit", "publisher",
                           "bundleHash", "publishedAt"}))
    return refuse();
  if (!is_public(value, 0) || !null_or_string(value.find("sourceCredit"))) return refuse();
  if (!id_string(value.find("publicationId")) || !id_string(value.find("releaseId"))) return refuse();
  const json::Value* hash = value.find("bundleHash");
  if (!hash->is_string() || !lowercase_digest(hash->as_string())) return refuse();
  const json::Value* published = value.find("publishedAt");
  if (!published->is_string() || !valid_date(published->as_string())) return refuse();
  if (!metadata_ok(value)) return refuse();

  auto publisher = read_attribution(*value.find("publisher"));
  if (!publisher) return std::unexpected(std::move(publisher).error());
  json::Value out = json::Value::object();
  for (std::string_view key : {"bundleHash", "license", "publicationId", "publishedAt"})
    out.add(std::string(key), copy_of(value, key));
  out.add("publisher", std::move(*publisher));
  for (std::string_view key : {"releaseId", "sourceCredit", "summary", "title"})
    out.add(std::string(key), copy_of(value, key));
  return out;
}

std::expected<void, SyncError> read_validation(const json::Value& value) {
  const auto refuse = [] { return std::unexpected(protocol_violation(kValidation)); };
  const json::Value* issues = value.is_object() ? value.find("issues") : nullptr;
  if (!issues || !issues->is_array() || issues->as_array().size() > kMaxIssues) return refuse();
  const json::Value* baseline = value.find("baseline");
  if (!baseline || !baseline->is_string() || baseline->as_string() != VALIDATION_BASELINE) return refuse();
  const json::Value* status = value.find("status");
  if (!status || !status->is_string() || !one_of(status->as_string(), kValidationStatuses)) return refuse();
  for (const auto& issue : issues->as_array()) {
    const json::Value* code = issue.is_object() ? issue.find("code") : nullptr;
    const json::Value* path = issue.is_object() ? issue.find("path") : nullptr;
    const json::Value* message = issue.is_object() ? issue.find("message") : nullptr;
    if (!code || !code->is_string() || !one_of(code->as_string(), kIssueCodes)) return refuse();
    if (!path || !path->is_string() || !length_within(path->as_string(), 1, 240)) return refuse();
    if (!message || !message->is_string() || !length_within(message->as_string(), 1, 500)) return refuse();
  }
  return {};
}

namespace {

// An integer count within [1, high]; anything else (a real, a negative
// number) counts as 0 and is refused.
std::optional<std::uint64_t> count_within(const json::Value* v, std::uint64_t high) {
  if (!v || !is_integer(*v)) return std::nullopt;
  const auto n = v->as_number().as_u64();
  if (!n || *n < 1 || *n > high) return std::nullopt;
  return n;
}

bool exactly_members(const json::Value& value, const auto& keys) {
  if (!value.is_object() || value.as_object().size() != std::size(keys)) return false;
  std::vector<std::string_view> seen;
  for (const auto& m : value.as_object()) {
    if (!one_of(m.key, keys) || std::ranges::find(seen, m.key) != seen.end()) return false;
    seen.push_back(m.key);
  }
  return true;
}

}  // namespace

std::expected<ReviewDescriptor, SyncError> read_review_descriptor(const json::Value& descriptor,
                                                                  const json::Value& draft,
                                                                  const zevaved_contracts::Manifest* manifest) {
  const auto refuse = [] { return std::unexpected(SyncError::recovery_required(std::string(kReviewDescriptor))); };
  if (!all_present(descriptor, {"reviewId", "subjectId", "subjectVersion", "contentHash", "expiresAt", "disclosure"}))
    return refuse();
  const json::Value* review = descriptor.find("reviewId");
  const json::Value* hash = descriptor.find("contentHash");
  const json::Value* expires = descriptor.find("expiresAt");
  if (!id_string(review) || !hash->is_string() || !lowercase_digest(hash->as_string()) || !expires->is_string() ||
      !valid_date(expires->as_string()))
    return refuse();
  const json::Value* subject = draft.is_object() ? draft.find("publicationId") : nullptr;
  const json::Value* version = draft.is_object() ? draft.find("version") : nullptr;
  if (!subject || !version || !json::equal(*descriptor.find("subjectId"), *subject) ||
      !json::equal(*descriptor.find("subjectVersion"), *version))
    return refuse();

  const json::Value& disclosure = *descriptor.find("disclosure");
  if (!exactly_members(disclosure, kDisclosureKeys)) return refuse();
  const json::Value* audience = disclosure.find("audience");
  if (!audience->is_string() || audience->as_string() != "public") return refuse();
  const auto files = count_within(disclosure.find("fileCount"), kMaxFiles);
  const auto bytes = count_within(disclosure.find("totalBytes"), kMaxTotalBytes);
  if (!files || !bytes) return refuse();
  const json::Value* skill = draft.find("skillId");
  const json::Value* skills = disclosure.find("skillIds");
  if (!skill || !skills->is_array() || skills->as_array().size() != 1 || !json::equal(skills->as_array()[0], *skill))
    return refuse();
  const json::Value* releases = disclosure.find("releaseIds");
  if (!releases->is_array() || releases->as_array().size() > kMaxReleaseIds ||
      !std::ranges::all_of(releases->as_array(), [](const json::Value& v) { return id_string(&v); }))
    return refuse();
  const json::Value* warnings = disclosure.find("warnings");
  if (!warnings->is_array() || warnings->as_array().size() > kMaxWarnings) return refuse();
  const json::Value* irrevocable = disclosure.find("publicCopiesIrrevocable");
  if (!irrevocable->is_bool() || !irrevocable->as_bool()) return refuse();
  if (manifest) {
    std::uint64_t total = 0;
    for (const auto& entry : manifest->entries()) total += entry.size;
    if (*files != manifest->entries().size() || *bytes != total) return refuse();
  }
  auto owner = read_attribution(*disclosure.find("ownerAttribution"));
  if (!owner) return refuse();
  return ReviewDescriptor{review->as_string(), hash->as_string(), expires->as_string(), disclosure, std::move(*owner)};
}

}  // namespace zevaved_core::sync::hosted
