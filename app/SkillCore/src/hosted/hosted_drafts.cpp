// Publication drafts and the slug rule.
#include "ruroz_skill_core/hosted/hosted_drafts.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <array>

#include "ruroz_skill_core/records/record_rules.h"
#include "zevaved_contracts/try.h"
#include "../records/record_forms.h"

namespace ruroz {

namespace {

using record_forms::orNull;
using record_forms::violation;

namespace rules = record_rules;

constexpr std::array<std::string_view, 10> kDraftFields = {
    "publicationId", "version", "skillId",      "revisionId",       "title",
    "summary",       "license", "sourceCredit", "currentReleaseId", "status"};

constexpr std::int64_t kMaxDraftVersion = 2'147'483'647;

}  // namespace

// --- HostedDraftInput -------------------------------------------------------

std::expected<HostedDraftInput, SyncFailure> HostedDraftInput::create(std::string title, std::string summary,
                                                                      std::string license,
                                                                      std::optional<std::string> sourceCredit,
                                                                      std::optional<std::string> slug) {
  if (!HostedWire::metadata(title, summary, license, sourceCredit)) return violation();
  if (slug && !HostedSlug::valid(*slug)) return violation();
  HostedDraftInput input;
  input.title_ = std::move(title);
  input.summary_ = std::move(summary);
  input.license_ = std::move(license);
  input.sourceCredit_ = std::move(sourceCredit);
  input.slug_ = std::move(slug);
  return input;
}

JSONValue HostedDraftInput::toJSONValue() const {
  JSONValue::Object o{{"title", title_}, {"summary", summary_}, {"license", license_}};
  if (sourceCredit_) o.emplace("sourceCredit", *sourceCredit_);
  if (slug_) o.emplace("slug", *slug_);
  return JSONValue(std::move(o));
}

RecordResult<HostedDraftInput> HostedDraftInput::read(const JSONValue& value) {
  RecordReader r(value);
  HostedDraftInput input;
  input.title_ = r.text("title");
  input.summary_ = r.text("summary");
  input.license_ = r.text("license");
  input.sourceCredit_ = r.optionalText("sourceCredit");
  input.slug_ = r.optionalText("slug");
  return r.finish(std::move(input));
}

// --- HostedSlug -------------------------------------------------------------

std::string HostedSlug::fromTitle(std::string_view title) {
  // Only the proposal is built from the decomposed, lower-cased text; it is
  // all ASCII, so the cut below counts bytes and characters alike.
  constexpr std::size_t kProposedLength = 56;
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
  icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(title.data(), static_cast<int32_t>(title.size())));
  if (U_SUCCESS(status)) {
    icu::UnicodeString decomposed = nfkd->normalize(text, status);
    if (U_SUCCESS(status)) text = std::move(decomposed);
  }
  text.toLower(icu::Locale::getRoot());

  std::string slug;
  for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
    const UChar32 c = text.char32At(i);
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
      slug.push_back(static_cast<char>(c));
    else if (!slug.empty() && slug.back() != '-')
      slug.push_back('-');
  }
  if (slug.size() > kProposedLength) slug.resize(kProposedLength);
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  return slug.empty() ? std::string("skill") : slug;
}

bool HostedSlug::valid(std::string_view slug) { return rules::bytes(slug) <= maxLength && rules::slug(slug); }

// --- HostedDraft ------------------------------------------------------------

std::span<const std::string_view> HostedDraft::fields() { return kDraftFields; }

JSONValue HostedDraft::toJSONValue() const {
  return JSONValue::object({{"publicationId", publicationId},
                            {"version", version},
                            {"skillId", skillId},
                            {"revisionId", revisionId},
                            {"title", title},
                            {"summary", summary},
                            {"license", license},
                            {"sourceCredit", orNull(sourceCredit)},
                            {"currentReleaseId", orNull(currentReleaseId)},
                            {"status", status}});
}

RecordResult<HostedDraft> HostedDraft::read(const JSONValue& value) {
  RecordReader r(value);
  HostedDraft d;
  d.publicationId = r.text("publicationId");
  d.version = r.integer("version");
  d.skillId = r.text("skillId");
  d.revisionId = r.text("revisionId");
  d.title = r.text("title");
  d.summary = r.text("summary");
  d.license = r.text("license");
  d.sourceCredit = r.optionalText("sourceCredit");
  d.currentReleaseId = r.optionalText("currentReleaseId");
  d.status = r.text("status");
  return r.finish(std::move(d));
}

SyncReadResult<HostedDraft> HostedDraft::fromWire(const SyncJSON& value) {
  ZV_TRY(HostedWire::keys(value, kDraftFields));
  auto d = ZV_TRY(SyncWireJSON::decode<HostedDraft>(value.data()));
  if (!rules::canonicalID(d.publicationId) || !rules::canonicalID(d.skillId) || !rules::canonicalID(d.revisionId))
    return violation();
  if (d.version < 1 || d.version > kMaxDraftVersion) return violation();
  if (d.currentReleaseId && !rules::canonicalID(*d.currentReleaseId)) return violation();
  if (d.status != "draft" && d.status != "published" && d.status != "withdrawn") return violation();
  ZV_TRY(HostedWire::metadata(d.title, d.summary, d.license, d.sourceCredit));
  return d;
}

}  // namespace ruroz
