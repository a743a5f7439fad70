// The sync state records' names and JSON forms, and the enrolment sentence.
#include "ruroz_skill_core/sync/sync_state.h"

#include <array>
#include <numeric>
#include <utility>
#include "../records/record_forms.h"
#include "zevaved_contracts/text.h"

namespace ruroz {

namespace {

using record_forms::putOptional;

constexpr std::array<std::pair<SyncSkillStatus, std::string_view>, 9> kStatusNames{{
    {SyncSkillStatus::pending, "pending"},
    {SyncSkillStatus::installed, "installed"},
    {SyncSkillStatus::available, "available"},
    {SyncSkillStatus::stopped, "stopped"},
    {SyncSkillStatus::removedLocally, "removedLocally"},
    {SyncSkillStatus::cloudDeleted, "cloudDeleted"},
    {SyncSkillStatus::conflict, "conflict"},
    {SyncSkillStatus::failed, "failed"},
    {SyncSkillStatus::recoveryRequired, "recoveryRequired"},
}};

using PendingKind = SyncPendingOperation::Kind;
constexpr std::array<std::pair<PendingKind, std::string_view>, 7> kPendingKindNames{{
    {PendingKind::content, "content"},
    {PendingKind::metadata, "metadata"},
    {PendingKind::remove, "delete"},
    {PendingKind::restore, "restore"},
    {PendingKind::resolve, "resolve"},
    {PendingKind::discard, "discard"},
    {PendingKind::ack, "ack"},
}};

template <class E, std::size_t N>
std::string_view nameIn(const std::array<std::pair<E, std::string_view>, N>& names, E value) {
  for (const auto& [v, n] : names)
    if (v == value) return n;
  return {};
}

template <class E, std::size_t N>
std::optional<E> caseIn(const std::array<std::pair<E, std::string_view>, N>& names, std::string_view name) {
  for (const auto& [v, n] : names)
    if (n == name) return v;
  return std::nullopt;
}

// A required string member naming one case; any other text fails the record.
template <class E, class F>
E named(RecordReader& r, std::string_view key, F from, RecordError& failed, E fallback) {
  const std::string text = r.text(key);
  if (!r.ok()) return fallback;
  if (auto v = from(text)) return *v;
  if (failed.path.empty()) failed.path = std::string(key);
  return fallback;
}

}  // namespace

std::string_view name(SyncSkillStatus status) { return nameIn(kStatusNames, status); }

std::optional<SyncSkillStatus> syncSkillStatusFrom(std::string_view name) { return caseIn(kStatusNames, name); }

std::string_view SyncPendingOperation::name(Kind kind) { return nameIn(kPendingKindNames, kind); }

std::optional<PendingKind> SyncPendingOperation::kindFrom(std::string_view name) {
  return caseIn(kPendingKindNames, name);
}

JSONValue SyncSkillState::toJSONValue() const {
  JSONValue::Object o{{"cloudID", cloudID_},
                      {"enabled", enabled},
                      {"base", base.toJSONValue()},
                      {"status", std::string(name(status))}};
  if (localIdentity) {
    auto identity = JSONValue::parse(localIdentity->toJSON());
    if (identity) o.emplace("localIdentity", std::move(*identity));
  }
  putOptional(o, "localHash", localHash);
  putOptional(o, "installedRevisionID", installedRevisionID);
  putOptional(o, "desiredRevisionID", desiredRevisionID);
  putOptional(o, "failureCode", failureCode);
  putOptional(o, "failureDetail", failureDetail);
  return JSONValue(std::move(o));
}

RecordResult<SyncSkillState> SyncSkillState::read(const JSONValue& value) {
  RecordReader r(value);
  RecordError badName;
  auto cloudID = r.text("cloudID");
  auto localIdentity = r.optionalRecord<SkillIdentity>("localIdentity", &SkillIdentity::read);
  const bool enabled = r.boolean("enabled");
  auto base = r.record<SyncBase>("base", &SyncBase::read);
  auto localHash = r.optionalText("localHash");
  auto installed = r.optionalText("installedRevisionID");
  auto desired = r.optionalText("desiredRevisionID");
  const auto status = named(r, "status", &syncSkillStatusFrom, badName, SyncSkillStatus::pending);
  auto failureCode = r.optionalText("failureCode");
  auto failureDetail = r.optionalText("failureDetail");
  if (r.ok() && !badName.path.empty()) return std::unexpected(badName);
  return r.finish(SyncSkillState(std::move(cloudID), std::move(localIdentity), enabled, std::move(base),
                                 std::move(localHash), std::move(installed), std::move(desired), status,
                                 std::move(failureCode), std::move(failureDetail)));
}

JSONValue SyncPendingOperation::toJSONValue() const {
  JSONValue::Array keys;
  for (const auto& k : keys_) keys.push_back(JSONValue(k));
  JSONValue::Object o{{"id", id},
                      {"kind", std::string(name(kind_))},
                      {"base", base_.toJSONValue()},
                      {"keys", JSONValue(std::move(keys))},
                      {"step", step},
                      {"uncertain", uncertain}};
  putOptional(o, "skillID", skillID_);
  if (metadata_) o.emplace("metadata", metadata_->toJSONValue());
  putOptional(o, "snapshotID", snapshotID_);
  putOptional(o, "bundleHash", bundleHash_);
  putOptional(o, "uploadID", uploadID_);
  putOptional(o, "revisionID", revisionID_);
  putOptional(o, "referenceID", referenceID_);
  putOptional(o, "blocked", blocked);
  return JSONValue(std::move(o));
}

RecordResult<SyncPendingOperation> SyncPendingOperation::read(const JSONValue& value) {
  RecordReader r(value);
  RecordError badName;
  auto id = r.text("id");
  auto skillID = r.optionalText("skillID");
  const auto kind = named(r, "kind", &SyncPendingOperation::kindFrom, badName, Kind::content);
  auto base = r.record<SyncBase>("base", &SyncBase::read);
  auto metadata = r.optionalRecord<SyncMetadata>("metadata", &SyncMetadata::read);
  auto snapshotID = r.optionalText("snapshotID");
  auto bundleHash = r.optionalText("bundleHash");
  auto uploadID = r.optionalText("uploadID");
  auto revisionID = r.optionalText("revisionID");
  auto referenceID = r.optionalText("referenceID");
  auto keys = r.textList("keys");
  const auto step = r.integer("step");
  const bool uncertain = r.boolean("uncertain");
  auto blocked = r.optionalText("blocked");
  if (r.ok() && !badName.path.empty()) return std::unexpected(badName);
  return r.finish(SyncPendingOperation(std::move(id), std::move(skillID), kind, std::move(base), std::move(metadata),
                                       std::move(snapshotID), std::move(bundleHash), std::move(uploadID),
                                       std::move(revisionID), std::move(referenceID), std::move(keys), step,
                                       uncertain, std::move(blocked)));
}

std::string SyncEnrollmentReview::description() const {
  const auto& files = bundle_.manifest.files;
  const std::int64_t bytes =
      std::accumulate(files.begin(), files.end(), std::int64_t{0}, [](std::int64_t sum, const SyncFileEntry& f) {
        return sum + f.size;
      });
  using zevaved_contracts::counted;
  // "all 2 files" but "1 file"; "1 byte".
  const std::string count = files.size() == 1 ? "1 file" : "all " + counted(files.size(), "file", "files");
  std::string text = "Upload " + count + " (" + counted(static_cast<std::uint64_t>(bytes), "byte", "bytes") +
                     ") privately to this account. Scripts retain their executable bit. Source and license "
                     "are included as shown; no agent activation is implied.";
  if (!notSynced.empty()) {
    text += " Not synced: ";
    for (std::size_t i = 0; i < notSynced.size(); ++i) text += (i ? ", " : "") + notSynced[i];
    text += ".";
  }
  return text;
}

}  // namespace ruroz
