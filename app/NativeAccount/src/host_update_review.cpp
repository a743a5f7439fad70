// Reviewing and applying one skill's update: the host compares the local copy
// with upstream and the baseline, the app reads every changed file's three
// sides back and verifies them, and the apply sends exactly the user's
// choices with the review's token.
#include <algorithm>
#include <utility>

#include "host_library_detail.h"
#include "ruroz_native_account/host_library.h"
#include "ruroz_native_account/host_sync_mapping.h"
#include "zevaved_contracts/utf8.h"
#include "zevaved_core/sync/base64.h"

namespace ruroz {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool startsWithMark(const std::optional<std::string>& bytes) {
  return bytes && bytes->starts_with(kByteOrderMark);
}

// The params member "source"; a GitHub source leaves out an empty folder
// and ref, so that the host picks the repository's top and default branch.
JSONValue sourceParams(const HostUpdateSource& source) {
  if (const auto* folder = std::get_if<HostUpdateSource::Folder>(&source.where))
    return JSONValue::object({{"path", folder->path.string()}});
  const auto& github = std::get<HostUpdateSource::GitHub>(source.where);
  JSONValue::Object out{{"repository", github.repository}};
  if (!github.folder.empty()) out["folder"] = github.folder;
  if (!github.ref.empty()) out["ref"] = github.ref;
  return JSONValue(std::move(out));
}

// One side ("local", "upstream" or "base") of a changed file: absent when
// the host names none, else its bytes, which must have the size and digest
// the host announced.
AppResult<std::optional<std::string>> side(const JSONValue& change, std::string_view which, const std::string& path,
                                           const HostSyncMapping::ChunkReader& read) {
  const JSONValue& announced = change[which];
  if (announced.isNull()) return std::nullopt;
  const auto size = announced["size"].integer();
  const auto sha256 = announced["sha256"].string();
  if (!size || *size < 0 || !sha256) return std::unexpected(AccountFailure::invalidResponse);
  // A renamed file's local or base copy lies under its old path.
  std::optional<std::string> inTree;
  if (which == "local") inTree = change["localPath"].string();
  else if (which == "base") inTree = change["basePath"].string();
  auto bytes = HostSyncMapping::readFile(std::string(which) + "/" + inTree.value_or(path), *size, read);
  if (!bytes) return std::unexpected(bytes.error());
  if (std::cmp_not_equal(bytes->size(), *size) || HostLibrary::digest(*bytes) != *sha256)
    return std::unexpected(AccountFailure::invalidResponse);
  return std::move(*bytes);
}

// {"text"} for UTF-8 that comes back byte for byte, else {"base64"}; a byte
// order mark always travels as Base64, since a text would lose it.
JSONValue mergedFile(const std::string& bytes) {
  if (!bytes.starts_with(kByteOrderMark) && zevaved_contracts::valid_utf8(bytes))
    return JSONValue::object({{"text", bytes}});
  return JSONValue::object({{"base64", zevaved_core::sync::base64::encode(bytes)}});
}

}  // namespace

HostUpdateSource HostUpdateSource::github(std::string repository, std::string folder, std::string ref) {
  return {GitHub{std::move(repository), std::move(folder), std::move(ref)}};
}

HostUpdateSource HostUpdateSource::folder(std::filesystem::path path) { return {Folder{std::move(path)}}; }

MergedFiles HostUpdateReview::carrying(const MergedFiles& merged, const HostUpdateReview& from) const {
  MergedFiles out;
  for (const auto& [path, bytes] : merged) {
    const auto here = sides.find(path);
    const auto there = from.sides.find(path);
    if (here != sides.end() && there != from.sides.end() && here->second == there->second) out.emplace(path, bytes);
  }
  return out;
}

AppResult<HostUpdateReview> HostLibrary::reviewUpdate(const Record& record,
                                                      const std::optional<UpdateSource>& source) const {
  JSONValue::Object params = addressing(record);
  if (source) params["source"] = sourceParams(*source);
  auto review = client_->review("review.update", JSONValue(std::move(params)));
  if (!review) return std::unexpected(review.error());

  const JSONValue& raw = review->raw;
  const auto read = HostSyncMapping::reviewReader(*client_, review->token);
  HostUpdateReview out{.review = {},
                       .update = {},
                       .personalCopy = raw["personalCopy"].boolean().value_or(false),
                       .upstreamCommit = raw["upstreamCommit"].string(),
                       .binary = {},
                       .sides = {}};
  std::vector<FileChange> changes;
  if (const auto* elements = raw["changes"].asArray()) {
    for (const JSONValue& change : *elements) {
      const auto path = change["path"].string();
      if (!path) return std::unexpected(AccountFailure::invalidResponse);
      auto local = side(change, "local", *path, read);
      if (!local) return std::unexpected(local.error());
      auto upstream = side(change, "upstream", *path, read);
      if (!upstream) return std::unexpected(upstream.error());
      auto base = side(change, "base", *path, read);
      if (!base) return std::unexpected(base.error());
      if (change["binary"].boolean() == true) out.binary.insert(*path);
      out.sides[*path] = {change["local"]["sha256"].string(), change["upstream"]["sha256"].string()};
      changes.push_back({*path, std::move(*local), std::move(*upstream), change["conflict"].boolean().value_or(false),
                         std::move(*base)});
    }
  }
  out.update = UpdateReview::presenting(std::move(changes), raw["hasBaseline"].boolean().value_or(false));
  out.review = std::move(*review);
  return out;
}

AppResult<std::vector<std::string>> HostLibrary::applyUpdate(const HostUpdateReview& review,
                                                             const std::set<std::string>& useUpstream,
                                                             const MergedFiles& merged, Date now) const {
  // The host would refuse a token this close to its expiry anyway, and by
  // then the user's choices may be gone with it; the caller reviews again.
  if (detail::fromSeconds(review.review.expiresAt) - now <= std::chrono::seconds(1))
    return std::unexpected(UpdateReviewExpired{});

  // A merge works on text without the byte order mark; the file keeps the
  // one its local (or else upstream) copy starts with.
  JSONValue::Object mergedParams;
  for (const auto& [path, bytes] : merged) {
    std::string sent = bytes;
    if (!bytes.starts_with(kByteOrderMark)) {
      const auto& changes = review.update.changes;
      const auto change = std::ranges::find(changes, path, &FileChange::path);
      if (change != changes.end() && (startsWithMark(change->local) || startsWithMark(change->upstream)))
        sent.insert(0, kByteOrderMark);
    }
    mergedParams[path] = mergedFile(sent);
  }

  // A path with merged contents is sent only as merged; the set keeps the
  // rest in byte order.
  JSONValue::Array upstream;
  for (const auto& path : useUpstream)
    if (!merged.contains(path)) upstream.emplace_back(path);

  JSONValue::Object params{{"reviewToken", review.review.token}, {"useUpstream", JSONValue(std::move(upstream))}};
  if (!mergedParams.empty()) params["merged"] = JSONValue(std::move(mergedParams));
  auto reply = client_->call("operation.apply", JSONValue(std::move(params)));
  if (!reply) return std::unexpected(reply.error());
  return detail::strings((*reply)["applied"]);
}

}  // namespace ruroz
