// The app's bundle records over the host's bundle contract: the contract
// admits, writes the canonical bytes and hashes; this file puts the checks in
// the order the app reports them and maps each refusal to its fixed text.
#include "ruroz_skill_core/sync/sync_bundle.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>

#include "zevaved_contracts/canonical_manifest.h"
#include "zevaved_contracts/manifest.h"
#include "zevaved_core/sync/base64.h"

namespace ruroz {

namespace {

namespace contracts = zevaved_contracts;

constexpr std::string_view kInvalidManifest = "Invalid manifest or missing SKILL.md";
constexpr std::string_view kSizeOrDigest = "Invalid file size or digest";
constexpr std::string_view kSkillMdSize = "SKILL.md size";
constexpr std::string_view kCollision = "Path collision";
constexpr std::string_view kBundleLimit = "Bundle limit";
constexpr std::string_view kPathLimit = "Path limit";
constexpr std::string_view kUnsupportedPath = "Unsupported or sensitive path";
constexpr std::string_view kMissingBytes = "Missing bytes";
constexpr std::string_view kDigestMismatch = "File digest mismatch";
constexpr std::string_view kSkillMdUtf8 = "SKILL.md must be UTF-8";

std::unexpected<SyncFailure> refused(std::string_view text) {
  return std::unexpected(SyncFailure::invalidBundle(std::string(text)));
}

std::string_view pathText(contracts::PathRefusal refusal) {
  using R = contracts::PathRefusal;
  return refusal == R::TooLong || refusal == R::TooDeep ? kPathLimit : kUnsupportedPath;
}

std::string_view admissionText(const contracts::AdmissionError& error) {
  using K = contracts::AdmissionError::Kind;
  switch (error.kind()) {
    case K::NotStrictJson:
    case K::WrongFormat:
    case K::FileCount:
    case K::MissingSkillMd: return kInvalidManifest;
    // Order was checked before the contract ran: what it still calls
    // unsorted is the same path listed twice.
    case K::Unsorted:
    case K::Collision: return kCollision;
    case K::UnsupportedPath: return pathText(error.refusal().value_or(contracts::PathRefusal::Syntax));
    case K::InvalidSha256:
    case K::FileTooLarge: return kSizeOrDigest;
    case K::SkillMdSize: return kSkillMdSize;
    case K::TotalTooLarge:
    case K::ManifestTooLarge: return kBundleLimit;
    case K::BytesMismatch: return kDigestMismatch;
    case K::SkillMdNotUtf8: return kSkillMdUtf8;
  }
  return kInvalidManifest;
}

// The contract's entries; a negative size becomes one no file may have, so
// that it is refused where the contract checks sizes.
std::vector<contracts::FileEntry> contractEntries(const std::vector<SyncFileEntry>& files) {
  std::vector<contracts::FileEntry> out;
  out.reserve(files.size());
  for (const auto& f : files)
    out.push_back({f.path, f.size < 0 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(f.size),
                   f.sha256, f.executable});
  return out;
}

std::expected<contracts::Manifest, SyncFailure> admitted(const SyncManifest& manifest) {
  const auto& files = manifest.files;
  // The format, the count, the order and the root document decide before any
  // entry is looked at.
  if (manifest.format != SyncManifest::format1 || files.empty() || files.size() > contracts::kMaxFiles)
    return refused(kInvalidManifest);
  for (std::size_t i = 1; i < files.size(); ++i)
    if (files[i - 1].path > files[i].path) return refused(kInvalidManifest);
  if (std::none_of(files.begin(), files.end(), [](const SyncFileEntry& f) { return f.path == contracts::kSkillMd; }))
    return refused(kInvalidManifest);
  auto result = contracts::Manifest::from_entries(contractEntries(files));
  if (!result) return refused(admissionText(result.error()));
  return std::move(*result);
}

}  // namespace

JSONValue SyncFileEntry::toJSONValue() const {
  return JSONValue::object({{"path", path}, {"size", size}, {"sha256", sha256}, {"executable", executable}});
}

RecordResult<SyncFileEntry> SyncFileEntry::read(const JSONValue& value) {
  RecordReader r(value);
  SyncFileEntry e;
  e.path = r.text("path");
  e.size = r.integer("size");
  e.sha256 = r.text("sha256");
  e.executable = r.boolean("executable");
  return r.finish(std::move(e));
}

std::expected<void, SyncFailure> SyncManifest::validate() const {
  auto result = admitted(*this);
  if (!result) return std::unexpected(result.error());
  return {};
}

std::expected<void, SyncFailure> SyncManifest::validatePath(std::string_view path) {
  if (auto refusal = contracts::validate_path(path)) return refused(pathText(*refusal));
  return {};
}

std::string SyncManifest::canonicalBytes() const { return contracts::canonical_bytes(contractEntries(files)); }

std::string SyncManifest::bundleHash() const { return hash(canonicalBytes()); }

SyncReadResult<SyncManifest> SyncManifest::fromWire(const SyncJSON& object) {
  auto keysAre = [](const SyncJSON& value, std::initializer_list<std::string_view> keys) {
    const auto* o = value.object();
    return o && o->size() == keys.size() &&
           std::all_of(keys.begin(), keys.end(), [&](std::string_view k) { return o->contains(k); });
  };
  const auto violation = std::unexpected(SyncReadError(SyncFailure::protocolViolation()));
  if (!keysAre(object, {"format", "files"})) return violation;
  const auto* files = object.find("files")->array();
  if (!files) return violation;
  for (const auto& entry : *files)
    if (!keysAre(entry, {"path", "size", "sha256", "executable"})) return violation;
  auto manifest = SyncWireJSON::decode<SyncManifest>(object.data());
  if (!manifest) return std::unexpected(manifest.error());
  if (auto valid = manifest->validate(); !valid) return std::unexpected(SyncReadError(valid.error()));
  return std::move(*manifest);
}

std::string SyncManifest::hash(std::string_view bytes) { return contracts::sha256_hex(bytes); }

JSONValue SyncManifest::toJSONValue() const {
  JSONValue::Array entries;
  for (const auto& f : files) entries.push_back(f.toJSONValue());
  return JSONValue::object({{"format", format}, {"files", JSONValue(std::move(entries))}});
}

RecordResult<SyncManifest> SyncManifest::read(const JSONValue& value) {
  RecordReader r(value);
  SyncManifest m;
  m.format = r.text("format");
  m.files = r.list<SyncFileEntry>("files", &SyncFileEntry::read);
  return r.finish(std::move(m));
}

std::expected<SyncBundle, SyncFailure> SyncBundle::fromFiles(std::vector<SyncFileEntry> files,
                                                             std::vector<std::string> contents) {
  const std::size_t n = std::min(files.size(), contents.size());
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return files[a].path < files[b].path; });
  SyncBundle bundle;
  bundle.manifest.format = SyncManifest::format1;
  bundle.manifest.files.reserve(n);
  bundle.contents.reserve(n);
  for (std::size_t i : order) {
    bundle.manifest.files.push_back(std::move(files[i]));
    bundle.contents.push_back(std::move(contents[i]));
  }
  if (auto checked = bundle.validate(); !checked) return std::unexpected(checked.error());
  return bundle;
}

std::expected<void, SyncFailure> SyncBundle::validate() const {
  auto manifestChecked = admitted(manifest);
  if (!manifestChecked) return std::unexpected(manifestChecked.error());
  if (contents.size() != manifest.files.size()) return refused(kMissingBytes);
  auto checked = contracts::Bundle::check(*manifestChecked, contents);
  if (!checked) return refused(admissionText(checked.error()));
  return {};
}

JSONValue SyncBundle::toJSONValue() const {
  JSONValue::Array encoded;
  for (const auto& c : contents) encoded.push_back(zevaved_core::sync::base64::encode(c));
  return JSONValue::object({{"manifest", manifest.toJSONValue()}, {"contents", JSONValue(std::move(encoded))}});
}

RecordResult<SyncBundle> SyncBundle::read(const JSONValue& value) {
  RecordReader r(value);
  SyncBundle b;
  b.manifest = r.record<SyncManifest>("manifest", &SyncManifest::read);
  b.contents = r.list<std::string>("contents", [](const JSONValue& v) -> RecordResult<std::string> {
    auto text = v.string();
    if (!text) return std::unexpected(RecordError{"[]"});
    auto bytes = zevaved_core::sync::base64::decode(*text);
    if (!bytes) return std::unexpected(RecordError{"[]"});
    return std::move(*bytes);
  });
  return r.finish(std::move(b));
}

}  // namespace ruroz
