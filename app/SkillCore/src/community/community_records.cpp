#include "ruroz_skill_core/community/community_records.h"

#include <QUrl>

#include "sync_fields.h"

namespace ruroz {

namespace community_detail {

bool parsesAsURL(std::string_view text) {
  const QUrl url(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), QUrl::StrictMode);
  return url.isValid();
}

std::string SyncFields::url(std::string_view key) {
  auto v = required(key, &SyncJSON::string);
  if (v && !parsesAsURL(*v)) {
    fail(key);
    return {};
  }
  return v.value_or("");
}

}  // namespace community_detail

using community_detail::SyncFields;

namespace {

SyncJSON::Array arrayOf(const auto& records) {
  SyncJSON::Array out;
  out.reserve(records.size());
  for (const auto& r : records) out.push_back(r.toSyncJSON());
  return out;
}

}  // namespace

SyncJSON CommunitySetup::toSyncJSON() const {
  return SyncJSON::Object{{"handle", handle},          {"displayName", displayName}, {"summary", summary},
                          {"revision", revision},      {"publishedAt", publishedAt}, {"url", url},
                          {"revisionURL", revisionURL}};
}

RecordResult<CommunitySetup> CommunitySetup::read(const SyncJSON& value) {
  SyncFields f(value);
  CommunitySetup s;
  s.handle = f.text("handle");
  s.displayName = f.text("displayName");
  s.summary = f.text("summary");
  s.revision = f.integer("revision");
  s.publishedAt = f.integer("publishedAt");
  s.url = f.url("url");
  s.revisionURL = f.url("revisionURL");
  return f.finish(std::move(s));
}

SyncJSON CommunityPage::toSyncJSON() const {
  SyncJSON::Object o{{"version", version}, {"setups", arrayOf(setups)}, {"truncated", truncated}};
  if (nextCursor) o.emplace("nextCursor", *nextCursor);
  return o;
}

RecordResult<CommunityPage> CommunityPage::read(const SyncJSON& value) {
  SyncFields f(value);
  CommunityPage p;
  p.version = f.integer("version");
  p.setups = f.list<CommunitySetup>("setups");
  p.nextCursor = f.optionalText("nextCursor");
  p.truncated = f.boolean("truncated");
  return f.finish(std::move(p));
}

std::string CommunityReference::id() const { return repository + "/" + folder + "@" + ref; }

std::string CommunityReference::publisherURL() const {
  // Only references that passed `handoff` are asked, and for them the
  // joined text is already a whole address.
  std::string text = repository + "/blob/" + ref + "/";
  if (!folder.empty()) text += folder + "/";
  return text + "SKILL.md";
}

std::string CommunityReference::linkURL() const {
  // Each name and value is escaped as a query component, so a "&", "=" or
  // "+" in a value reaches the link reader as itself.
  auto component = [](const std::string& v) {
    return QString::fromUtf8(QUrl::toPercentEncoding(QString::fromStdString(v)));
  };
  QUrl url;
  url.setScheme("zevaved");
  url.setHost("skill");
  url.setQuery("v=1&repository=" + component(repository) + "&folder=" + component(folder) + "&ref=" + component(ref),
               QUrl::StrictMode);
  if (!url.isValid()) return {};
  return url.toString(QUrl::FullyEncoded).toStdString();
}

std::expected<SharedSkillLink, CommunityFailure> CommunityReference::handoff() const {
  const std::string link = linkURL();
  if (link.empty()) return std::unexpected(CommunityFailure(CommunityError::invalidResponse()));
  auto parsed = SharedSkillLink::fromURL(link);
  if (!parsed) return std::unexpected(CommunityFailure(parsed.error()));
  return std::move(*parsed);
}

SyncJSON CommunityReference::toSyncJSON() const {
  return SyncJSON::Object{{"repository", repository}, {"folder", folder}, {"ref", ref}};
}

RecordResult<CommunityReference> CommunityReference::read(const SyncJSON& value) {
  SyncFields f(value);
  CommunityReference r;
  r.repository = f.text("repository");
  r.folder = f.text("folder");
  r.ref = f.text("ref");
  return f.finish(std::move(r));
}

SyncJSON CommunityReferences::toSyncJSON() const {
  return SyncJSON::Object{{"version", version},
                          {"setup", setup.toSyncJSON()},
                          {"sourceHash", sourceHash},
                          {"references", arrayOf(references)},
                          {"truncated", truncated}};
}

RecordResult<CommunityReferences> CommunityReferences::read(const SyncJSON& value) {
  SyncFields f(value);
  CommunityReferences r;
  r.version = f.integer("version");
  r.setup = f.record<CommunitySetup>("setup");
  r.sourceHash = f.text("sourceHash");
  r.references = f.list<CommunityReference>("references");
  r.truncated = f.boolean("truncated");
  return f.finish(std::move(r));
}

std::string describe(const CommunityFailure& failure) {
  if (const auto* e = std::get_if<CommunityError>(&failure)) return e->errorDescription();
  return std::get<LibraryError>(failure).message;
}

std::string CommunityError::errorDescription() const {
  switch (case_) {
    case Case::service:
      return "Community discovery is temporarily unavailable. Try again.";
    case Case::invalidOrigin:
      return "The community service address is not supported.";
    case Case::invalidResponse:
      return "The community service returned an unsupported response. Try again later.";
    case Case::tooLarge:
      return "This response is too large to review here. Open the public setup on the website.";
    case Case::unavailable:
      return "This setup changed or is no longer public. Search again for its current version.";
    case Case::rateLimited:
      return "Too many requests. Wait a minute, then try again.";
  }
  return {};
}

}  // namespace ruroz
