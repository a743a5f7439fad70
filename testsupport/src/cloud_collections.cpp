#include "cloud_collections.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "zevaved_contracts/json.h"
#include "zevaved_platform/root.h"

namespace zevaved_testsupport::detail {

namespace {

namespace json = zevaved_contracts::json;
using Fault = CloudStandIn::ReleaseFault;

constexpr std::string_view kPrefix = "/api/native/v1/groups/";
constexpr const char* kJson = "application/json";
constexpr const char* kPublishedAt = "2026-12-01T00:00:00Z";
constexpr std::string_view kConformingValidation =
    R"({"baseline":"agent-skills-2026-10-24-69ef37e9","status":"conforming","issues":[]})";

Reply not_found(std::string_view what) { return CloudStandIn::refusal(404, "not_found", what); }

Reply ok(std::string body) { return {200, kJson, {}, std::move(body)}; }

// The review a release names: one per release, told apart by its sequence.
std::string review_id(std::int64_t sequence) {
  const std::string n = std::to_string(sequence);
  return "5e5e5e5e-0000-4000-8000-" + std::string(12 - std::min<std::size_t>(n.size(), 12), '0') + n;
}

BrokenTransfer broken(Fault fault) {
  switch (fault) {
    case Fault::OtherBytes: return BrokenTransfer::OtherBytes;
    case Fault::WrongSize: return BrokenTransfer::OneByteMore;
    case Fault::UnpaddedBase64: return BrokenTransfer::Unpadded;
    case Fault::LineBreak: return BrokenTransfer::LineBreak;
    case Fault::StrayBits: return BrokenTransfer::StrayBits;
    default: return BrokenTransfer::None;
  }
}

}  // namespace

bool CloudCollections::serves(const LoggedRequest& r) {
  if (r.method != "GET" || !r.path.starts_with(kPrefix)) return false;
  const auto parts = split_path(std::string_view(r.path).substr(kPrefix.size()));
  if (parts.size() < 3 || parts[1] != "collections") return false;
  if (parts.size() == 3) return true;
  if (parts[3] != "releases") return false;
  return parts.size() == 5 || (parts.size() == 8 && parts[5] == "skills" && parts[7] == "manifest") ||
         (parts.size() == 9 && parts[5] == "skills" && parts[7] == "files");
}

std::optional<Reply> CloudCollections::answer(const LoggedRequest& r) const {
  if (!serves(r)) return std::nullopt;
  const auto parts = split_path(std::string_view(r.path).substr(kPrefix.size()));
  const std::string key = std::string(parts[0]) + "/" + std::string(parts[2]);
  std::lock_guard lock(mutex_);
  if (parts.size() == 3) {
    auto found = collections_.find(key);
    if (found == collections_.end()) return not_found("no such collection");
    json::Value record = json::Value::object();
    record.add("collectionId", std::string(parts[2]))
        .add("groupId", std::string(parts[0]))
        .add("version", found->second.version)
        .add("currentReleaseId",
             found->second.current_release_id ? json::Value(*found->second.current_release_id) : json::Value());
    return ok(json::write(record));
  }
  auto release = releases_.find(key + "/" + std::string(parts[4]));
  if (release == releases_.end()) return parts.size() == 5 ? std::nullopt : std::optional(not_found("no such release"));
  if (parts.size() == 5)
    return release->second.record_from_shares ? std::nullopt : std::optional(release_record(release->second));
  const auto& skills = release->second.skills;
  auto skill = std::ranges::find(skills, parts[6], &Skill::skill_id);
  if (skill == skills.end()) return not_found("no such skill");
  return parts[7] == "manifest" ? manifest(*skill) : file(*skill, parts[8]);
}

Reply CloudCollections::release_record(const Release& release) {
  if (!release.record.empty()) return ok(release.record);
  json::Value entries = json::Value::array();
  auto add = [&](const Skill& skill) {
    json::Value entry = json::Value::object();
    entry.add("skillId", skill.skill_id).add("revisionId", skill.revision_id).add("installName", skill.install_name);
    entries.push(std::move(entry));
  };
  if (release.unordered)
    std::ranges::for_each(release.skills.rbegin(), release.skills.rend(), add);
  else
    std::ranges::for_each(release.skills, add);
  json::Value record = json::Value::object();
  record.add("releaseId", release.release_id)
      .add("groupId", release.group_id)
      .add("collectionId", release.collection_id)
      .add("sequence", release.sequence)
      .add("entries", std::move(entries))
      .add("notes", "")
      .add("publishedAt", kPublishedAt)
      .add("reviewId", review_id(release.sequence))
      .add("rollbackOfReleaseId", json::Value());
  return ok(json::write(record));
}

Reply CloudCollections::manifest(const Skill& skill) {
  // Declared entries passed the manifest rules when they were published.
  const auto manifest = zevaved_contracts::Manifest::from_entries(skill.entries).value();
  std::string hash = manifest.bundle_hash();
  if (skill.fault == Fault::OtherBundleHash) hash = zevaved_contracts::sha256_hex(hash);
  if (skill.fault == Fault::UpperCaseBundleHash) std::ranges::transform(hash, hash.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  std::string body = R"({"validation":)";
  body += skill.validation.empty() ? kConformingValidation : std::string_view(skill.validation);
  body += R"(,"manifest":)" + manifest.canonical_bytes() + R"(,"bundleHash":)";
  json::write_string(body, hash);
  return ok(body + "}");
}

Reply CloudCollections::file(const Skill& skill, std::string_view index) {
  std::size_t n = 0;
  const auto [end, ec] = std::from_chars(index.data(), index.data() + index.size(), n);
  if (index.empty() || ec != std::errc{} || end != index.data() + index.size() || n >= skill.contents.size())
    return not_found("no such file");
  std::string body = R"({"dataBase64":)";
  json::write_string(body, transfer_text(skill.contents[n], n == skill.fault_file ? broken(skill.fault)
                                                                                   : BrokenTransfer::None));
  return ok(body + "}");
}

std::expected<std::string, std::string> CloudCollections::publish(const std::string& group_id,
                                                                 const std::string& collection_id,
                                                                 const std::string& release_id,
                                                                 std::vector<CloudStandIn::ReleaseSkill> skills) {
  Release release;
  release.group_id = group_id;
  release.collection_id = collection_id;
  release.release_id = release_id;
  for (auto& given : skills) {
    Skill skill{given.skill_id, given.revision_id, given.install_name, {}, {}, given.validation};
    if (!given.folder.empty()) {
      auto bundle = zevaved_platform::read_bundle_dir(given.folder);
      if (!bundle) return std::unexpected(bundle.error().text());
      skill.entries = bundle->manifest().entries();
      skill.contents = bundle->contents();
    } else {
      auto manifest = zevaved_contracts::Manifest::from_entries(given.declared);
      if (!manifest) return std::unexpected(manifest.error().text());
      skill.entries = manifest->entries();
    }
    release.skills.push_back(std::move(skill));
  }
  std::ranges::sort(release.skills, {}, &Skill::skill_id);

  std::lock_guard lock(mutex_);
  Collection& collection = collections_[group_id + "/" + collection_id];
  release.sequence = ++collection.version;
  collection.current_release_id = release_id;
  Reply record = release_record(release);
  releases_.insert_or_assign(group_id + "/" + collection_id + "/" + release_id, std::move(release));
  return std::move(record.body);
}

std::expected<void, std::string> CloudCollections::publish_record(
    const json::Value& record, const std::map<std::string, std::filesystem::path>& folders) {
  Release release;
  release.group_id = body_text(record, "groupId");
  release.collection_id = body_text(record, "collectionId");
  release.release_id = body_text(record, "releaseId");
  if (const json::Value* sequence = record.find("sequence"); sequence && sequence->is_number())
    release.sequence = sequence->as_number().as_i64().value_or(0);
  const json::Value* entries = record.find("entries");
  if (!entries || !entries->is_array()) return std::unexpected(std::string("a release record lists its entries"));
  for (const auto& entry : entries->as_array()) {
    Skill skill{body_text(entry, "skillId"), body_text(entry, "revisionId"), body_text(entry, "installName"), {}, {}, {}};
    auto folder = folders.find(skill.skill_id);
    if (folder == folders.end()) return std::unexpected("no folder for the skill " + skill.skill_id);
    auto bundle = zevaved_platform::read_bundle_dir(folder->second);
    if (!bundle) return std::unexpected(bundle.error().text());
    skill.entries = bundle->manifest().entries();
    skill.contents = bundle->contents();
    release.skills.push_back(std::move(skill));
  }
  std::ranges::sort(release.skills, {}, &Skill::skill_id);
  release.record = json::write(record);
  std::lock_guard lock(mutex_);
  collections_[release.group_id + "/" + release.collection_id].current_release_id = release.release_id;
  const std::string key = release.group_id + "/" + release.collection_id + "/" + release.release_id;
  releases_.insert_or_assign(key, std::move(release));
  return {};
}

void CloudCollections::put_collection(const std::string& group_id, const std::string& collection_id,
                                      std::int64_t version, std::optional<std::string> current_release_id) {
  std::lock_guard lock(mutex_);
  Collection& collection = collections_[group_id + "/" + collection_id];
  collection.version = version;
  collection.current_release_id = std::move(current_release_id);
}

void CloudCollections::publish_copies(const std::string& group_id, const std::string& collection_id,
                                      const std::string& release_id, std::int64_t sequence, std::vector<Copy> copies) {
  Release release{group_id, collection_id, release_id, sequence, {}, false, true};
  for (auto& copy : copies)
    release.skills.push_back(Skill{std::move(copy.skill_id), std::move(copy.revision_id), std::move(copy.install_name),
                                   std::move(copy.bundle.entries), std::move(copy.bundle.contents), {}});
  std::ranges::sort(release.skills, {}, &Skill::skill_id);
  std::lock_guard lock(mutex_);
  Collection& collection = collections_[group_id + "/" + collection_id];
  ++collection.version;
  collection.current_release_id = release_id;
  releases_.insert_or_assign(group_id + "/" + collection_id + "/" + release_id, std::move(release));
}

bool CloudCollections::set_fault(const std::string& release_id, Fault fault, const std::string& skill_id,
                                 std::size_t file) {
  std::lock_guard lock(mutex_);
  auto release = std::ranges::find(releases_, release_id, [](const auto& held) { return held.second.release_id; });
  if (release == releases_.end()) return false;
  if (fault == Fault::UnorderedEntries || skill_id.empty()) {
    release->second.unordered = fault == Fault::UnorderedEntries;
    return fault == Fault::UnorderedEntries || fault == Fault::None;
  }
  auto skill = std::ranges::find(release->second.skills, skill_id, &Skill::skill_id);
  if (skill == release->second.skills.end()) return false;
  skill->fault = fault;
  skill->fault_file = file;
  return true;
}

}  // namespace zevaved_testsupport::detail
