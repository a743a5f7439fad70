// A placed collection's local state, its agent folders and its entries.
#include "ruroz_skill_core/group_sync/group_local_collection.h"

#include <QString>
#include <QUrl>

#include "../unicode_text.h"

namespace ruroz {

namespace {

using unicode_text::same;

template <class T>
JSONValue listValue(const std::vector<T>& records) {
  JSONValue::Array out;
  for (const auto& r : records) out.push_back(r.toJSONValue());
  return JSONValue(std::move(out));
}

// A file location's JSON form is its address. Only a file address is a
// location: any other address, or text that is no address, fails the read.
RecordResult<std::filesystem::path> fileLocation(const JSONValue& value) {
  const auto text = value.string();
  if (!text) return std::unexpected(RecordError{"(not a string)"});
  const QUrl url(QString::fromStdString(*text), QUrl::StrictMode);
  if (!url.isValid() || !url.isLocalFile()) return std::unexpected(RecordError{"(not a file address)"});
  return std::filesystem::path(url.toLocalFile().toStdString());
}

std::string fileAddress(const std::filesystem::path& path) {
  return QUrl::fromLocalFile(QString::fromStdString(path.string())).toString(QUrl::FullyEncoded).toStdString();
}

}  // namespace

// --- GroupAgentMapping ------------------------------------------------------

JSONValue GroupAgentMapping::toJSONValue() const {
  return JSONValue::object(
      {{"agent", agent}, {"parent", fileAddress(parent)}, {"supportsSeparateRoot", supportsSeparateRoot}});
}

RecordResult<GroupAgentMapping> GroupAgentMapping::read(const JSONValue& value) {
  RecordReader r(value);
  GroupAgentMapping m;
  m.agent = r.text("agent");
  m.parent = r.member<std::filesystem::path>("parent", fileLocation);
  m.supportsSeparateRoot = r.boolean("supportsSeparateRoot");
  return r.finish(std::move(m));
}

bool GroupAgentMapping::operator==(const GroupAgentMapping& o) const {
  return same(agent, o.agent) && parent == o.parent && supportsSeparateRoot == o.supportsSeparateRoot;
}

// --- GroupOwnedEntry and GroupDetachedEntry ---------------------------------

JSONValue GroupOwnedEntry::toJSONValue() const {
  return JSONValue::object({{"entry", entry.toJSONValue()},
                            {"path", path},
                            {"bundleHash", bundleHash},
                            {"witness", witness.toJSONValue()}});
}

RecordResult<GroupOwnedEntry> GroupOwnedEntry::read(const JSONValue& value) {
  RecordReader r(value);
  GroupOwnedEntry e;
  e.entry = r.record<GroupReleaseEntry>("entry", &GroupReleaseEntry::read);
  e.path = r.text("path");
  e.bundleHash = r.text("bundleHash");
  e.witness = r.record<GroupTreeWitness>("witness", &GroupTreeWitness::read);
  return r.finish(std::move(e));
}

bool GroupOwnedEntry::operator==(const GroupOwnedEntry& o) const {
  return entry == o.entry && same(path, o.path) && same(bundleHash, o.bundleHash) && witness == o.witness;
}

std::string GroupDetachedEntry::name() const {
  std::string_view p = path;
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  if (p == "/") return std::string(p);
  const std::size_t slash = p.rfind('/');
  return unicode_text::lower(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

JSONValue GroupDetachedEntry::toJSONValue() const {
  return JSONValue::object({{"entry", entry.toJSONValue()}, {"path", path}, {"bundleHash", bundleHash}});
}

RecordResult<GroupDetachedEntry> GroupDetachedEntry::read(const JSONValue& value) {
  RecordReader r(value);
  GroupDetachedEntry e;
  e.entry = r.record<GroupReleaseEntry>("entry", &GroupReleaseEntry::read);
  e.path = r.text("path");
  e.bundleHash = r.text("bundleHash");
  return r.finish(std::move(e));
}

bool GroupDetachedEntry::operator==(const GroupDetachedEntry& o) const {
  return entry == o.entry && same(path, o.path) && same(bundleHash, o.bundleHash);
}

// --- GroupLocalCollection ---------------------------------------------------

const std::vector<GroupDetachedEntry>& GroupLocalCollection::unmanaged() const {
  static const std::vector<GroupDetachedEntry> none;
  return detached ? *detached : none;
}

JSONValue GroupLocalCollection::toJSONValue() const {
  JSONValue::Object o{{"key", key_.toJSONValue()},
                      {"subscription", subscription.toJSONValue()},
                      {"agents", listValue(agents)},
                      {"approved", approved},
                      {"status", status},
                      {"rolloutVersion", rolloutVersion},
                      {"entries", listValue(entries)}};
  if (destination) o.emplace("destination", *destination);
  if (appliedReleaseID) o.emplace("appliedReleaseID", *appliedReleaseID);
  if (failureCode) o.emplace("failureCode", *failureCode);
  if (rootWitness) o.emplace("rootWitness", rootWitness->toJSONValue());
  if (detached) o.emplace("detached", listValue(*detached));
  return JSONValue(std::move(o));
}

RecordResult<GroupLocalCollection> GroupLocalCollection::read(const JSONValue& value) {
  RecordReader r(value);
  auto key = r.record<GroupCollectionKey>("key", &GroupCollectionKey::read);
  auto subscription = r.record<GroupSubscription>("subscription", &GroupSubscription::read);
  auto destination = r.optionalText("destination");
  auto agents = r.list<GroupAgentMapping>("agents", &GroupAgentMapping::read);
  const bool approved = r.boolean("approved");
  auto applied = r.optionalText("appliedReleaseID");
  auto status = r.text("status");
  auto failureCode = r.optionalText("failureCode");
  const auto rolloutVersion = r.integer("rolloutVersion");
  auto entries = r.list<GroupOwnedEntry>("entries", &GroupOwnedEntry::read);
  auto rootWitness = r.optionalRecord<GroupTreeWitness>("rootWitness", &GroupTreeWitness::read);
  std::optional<std::vector<GroupDetachedEntry>> detached;
  if (!value["detached"].isNull()) detached = r.list<GroupDetachedEntry>("detached", &GroupDetachedEntry::read);
  return r.finish(GroupLocalCollection(std::move(key), std::move(subscription), std::move(destination),
                                       std::move(agents), approved, std::move(applied), std::move(status),
                                       std::move(failureCode), rolloutVersion, std::move(entries),
                                       std::move(rootWitness), std::move(detached)));
}

bool GroupLocalCollection::operator==(const GroupLocalCollection& o) const {
  return key_ == o.key_ && subscription == o.subscription && same(destination, o.destination) &&
         agents == o.agents && approved == o.approved && same(appliedReleaseID, o.appliedReleaseID) &&
         same(status, o.status) && same(failureCode, o.failureCode) && rolloutVersion == o.rolloutVersion &&
         entries == o.entries && rootWitness == o.rootWitness && detached == o.detached;
}

}  // namespace ruroz
