#include "collection_presentation.h"

#include <QString>
#include <QUuid>
#include <algorithm>
#include <array>
#include <iterator>
#include <type_traits>

#include "zevaved_contracts/utf8.h"

namespace ruroz {

namespace {

constexpr std::string_view notInstalled = "Not installed";

struct StatusText {
  std::string_view code;
  std::string_view label;
};
constexpr std::array<StatusText, 6> statusTexts{{
    {"updated", "Up to date"},
    {"pending", "Waiting"},
    {"conflict", "Local edits kept"},
    {"failed", "Couldn\u2019t finish"},
    {"stopped", "Stopped on this computer"},
    {"recovery_required", "Needs review"},
}};

// Review labels and notes.
constexpr std::string_view installedReleaseLabel = "Reviewed desired release";
constexpr std::string_view desiredReleaseNote = "Subscription desired release: ";
constexpr std::string_view personalSourceLabel =
    "Reviewed local source; revision ID is attribution, not a claim of unchanged bytes";
constexpr std::string_view locallyModifiedNotes = "Local files differ from the managed baseline.";
constexpr std::string_view unmodifiedNotes = "Local files match the managed baseline.";
constexpr std::string_view personalNameNote = "New personal name: ";
constexpr std::string_view publishedReleaseLabel = "Exact published release";
constexpr std::string_view subscribedReleaseLabel = "Reviewed published release";
constexpr std::string_view firstReleaseLabel = "First exact release";
constexpr std::string_view secondReleaseLabel = "Second exact release";

constexpr std::array<std::pair<CollectionPresentation::Availability, std::string_view>, 7> availabilityNames{{
    {CollectionPresentation::Availability::ready, "ready"},
    {CollectionPresentation::Availability::loading, "loading"},
    {CollectionPresentation::Availability::empty, "empty"},
    {CollectionPresentation::Availability::unavailable, "unavailable"},
    {CollectionPresentation::Availability::signedOut, "signedOut"},
    {CollectionPresentation::Availability::offline, "offline"},
    {CollectionPresentation::Availability::paused, "paused"},
}};

std::string freshID() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toStdString(); }

// A validation report as compact JSON text; the fixed text when it is not UTF-8.
std::string validationText(const SyncJSON& validation) {
  std::string text = validation.data();
  if (!zevaved_contracts::valid_utf8(text)) return std::string(CollectionVersionPresentation::validationUnavailable);
  return text;
}

std::vector<CollectionFilePresentation> recoveryFiles(const std::vector<GroupRecoveryFile>& files) {
  std::vector<CollectionFilePresentation> out;
  out.reserve(files.size());
  for (const GroupRecoveryFile& file : files)
    out.push_back({std::string(CollectionRecoveryPresentation::notSupplied),
                   std::string(CollectionRecoveryPresentation::notSupplied),
                   std::string(CollectionRecoveryPresentation::recoveryTree), file.path,
                   static_cast<std::int64_t>(file.bytes.size()), file.executable, std::nullopt, file.bytes,
                   std::nullopt});
  return out;
}

}  // namespace

std::vector<CollectionFilePresentation> CollectionFilePresentation::paired(
    const SyncBundle& bundle, const std::string& skillID, const std::string& revisionID, const std::string& installName,
    const std::optional<std::string>& validation) {
  const auto count = std::min(bundle.manifest.files.size(), bundle.contents.size());
  std::vector<CollectionFilePresentation> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const SyncFileEntry& file = bundle.manifest.files[i];
    out.push_back({skillID, revisionID, installName, file.path, file.size, file.executable, file.sha256,
                   bundle.contents[i], validation});
  }
  return out;
}

CollectionVersionPresentation CollectionVersionPresentation::release(const GroupReleaseReview& review,
                                                                     std::string label) {
  CollectionVersionPresentation out{review.release().releaseId, std::move(label), {}, review.release().notes};
  for (const GroupReviewedSkill& skill : review.skills()) {
    const GroupReleaseEntry& entry = skill.entry();
    std::ranges::move(CollectionFilePresentation::paired(skill.bundle(), entry.skillId, entry.revisionId,
                                                         entry.installName, validationText(skill.validation())),
                      std::back_inserter(out.files));
  }
  return out;
}

CollectionRecoveryPresentation CollectionRecoveryPresentation::make(const GroupRecoveryRecord& record,
                                                                    const std::optional<GroupRecoveryReview>& review,
                                                                    std::optional<std::string> issue) {
  CollectionRecoveryPresentation out;
  out.journalID = record.journalID;
  out.requiresReview = record.requiresReview;
  out.paths = record.paths;
  out.backupDirectory = record.backupDirectory.string();
  if (record.stagedDirectory) out.stagedDirectory = record.stagedDirectory->string();
  for (const auto& directory : record.preservedDirectories) out.preservedDirectories.push_back(directory.string());
  // A review given for a record that needs none is not shown.
  if (record.requiresReview && review)
    out.review =
        CollectionRecoveryDetail{review->destination(), review->preservationDirectory(), review->journalID(),
                                 recoveryFiles(review->currentFiles()), recoveryFiles(review->restoredFiles())};
  out.issue = std::move(issue);
  return out;
}

std::string CollectionSummary::statusLabel() const {
  return local ? statusLabel(local->status) : std::string(notInstalled);
}

std::string CollectionSummary::statusLabel(std::string_view status) {
  for (const StatusText& text : statusTexts)
    if (text.code == status) return std::string(text.label);
  // Any other code: each white-space separated word capitalised, the rest
  // of it in lower case.
  const QString code = QString::fromUtf8(status.data(), static_cast<qsizetype>(status.size()));
  QString out;
  out.reserve(code.size());
  qsizetype i = 0;
  while (i < code.size()) {
    if (code[i].isSpace()) {
      out += code[i++];
      continue;
    }
    qsizetype end = i;
    while (end < code.size() && !code[end].isSpace()) ++end;
    const qsizetype first = code[i].isHighSurrogate() && i + 1 < end ? 2 : 1;
    out += code.mid(i, first).toUpper();
    out += code.mid(i + first, end - i - first).toLower();
    i = end;
  }
  return out.toStdString();
}

CollectionActionReview CollectionActionReview::installation(const GroupInstallationReview& review,
                                                            std::optional<std::string> confirmedAgentEvidence) {
  CollectionActionReview out;
  out.id = freshID();
  out.action = Action::install;
  out.key = review.content().key();
  out.versions.push_back(CollectionVersionPresentation::release(review.content(), std::string(installedReleaseLabel)));
  out.destination = review.destination().string();
  out.mappings = review.agents();
  out.confirmedAgentEvidence = std::move(confirmedAgentEvidence);
  out.notes.push_back(std::string(desiredReleaseNote) + review.subscription().desiredReleaseId);
  return out;
}

CollectionActionReview CollectionActionReview::personalCopy(const GroupPersonalCopyReview& review) {
  CollectionActionReview out;
  out.id = freshID();
  out.action = Action::personalCopy;
  out.key = review.key();
  CollectionVersionPresentation version{review.entry().revisionId,
                                        std::string(personalSourceLabel),
                                        {},
                                        std::string(review.locallyModified() ? locallyModifiedNotes : unmodifiedNotes)};
  const GroupReleaseEntry& entry = review.entry();
  version.files = CollectionFilePresentation::paired(review.bundle(), entry.skillId, entry.revisionId,
                                                     entry.installName, std::nullopt);
  // The copy is made from this computer's files.
  version.onThisComputer = true;
  out.versions.push_back(std::move(version));
  out.destination = review.destinationName();
  out.notes.push_back(std::string(personalNameNote) + review.destinationName());
  return out;
}

CollectionActionReview CollectionActionReview::project(const NativeCollectionReview& review,
                                                       std::optional<std::string> localDestination,
                                                       const std::optional<std::string>& localRelease) {
  using R = NativeCollectionReview;
  CollectionActionReview out;
  const auto stopping = [&](Action action, const GroupCollectionKey& key) {
    out.action = action;
    out.key = key;
    out.destination = std::move(localDestination);
    out.notes.push_back(std::string(stopNote));
  };
  std::visit(
      [&](const auto& content) {
        using T = std::decay_t<decltype(content)>;
        if constexpr (std::is_same_v<T, R::Release>) {
          out.action = Action::inspect;
          out.key = content.review.key();
          out.versions.push_back(
              CollectionVersionPresentation::release(content.review, std::string(publishedReleaseLabel)));
        } else if constexpr (std::is_same_v<T, R::Subscription>) {
          out.action = Action::subscribe;
          out.key = content.review.key();
          out.versions.push_back(
              CollectionVersionPresentation::release(content.review, std::string(subscribedReleaseLabel)));
        } else if constexpr (std::is_same_v<T, R::Installation>) {
          const auto& placement = review.hostPlacement;
          out = installation(content.review, placement ? std::optional(placement->agentLine()) : std::nullopt);
          if (placement) std::ranges::move(placement->notes(), std::back_inserter(out.notes));
        } else if constexpr (std::is_same_v<T, R::PersonalCopy>) {
          out = personalCopy(content.review);
        } else if constexpr (std::is_same_v<T, R::Comparison>) {
          out.action = Action::compare;
          out.key = content.first.key();
          out.versions.push_back(CollectionVersionPresentation::release(content.first, std::string(firstReleaseLabel)));
          out.versions.push_back(
              CollectionVersionPresentation::release(content.second, std::string(secondReleaseLabel)));
        } else if constexpr (std::is_same_v<T, R::Stop>) {
          stopping(Action::stop, content.key);
        } else if constexpr (std::is_same_v<T, R::Unsubscribe>) {
          stopping(Action::unsubscribe, content.key);
        } else {
          out.action = Action::rollback;
          out.recovery = CollectionRecoveryPresentation::make(content.record, content.review, std::nullopt);
          if (out.recovery->review) out.destination = out.recovery->review->destination.string();
        }
      },
      review.content);
  out.id = review.id;
  if (localRelease)
    for (CollectionVersionPresentation& version : out.versions)
      if (version.id == *localRelease) version.onThisComputer = true;
  return out;
}

std::string_view CollectionPresentation::name(Availability availability) {
  for (const auto& [value, text] : availabilityNames)
    if (value == availability) return text;
  return {};
}

std::optional<CollectionPresentation::Availability> CollectionPresentation::availabilityNamed(std::string_view name) {
  for (const auto& [value, text] : availabilityNames)
    if (text == name) return value;
  return std::nullopt;
}

const CollectionSummary* CollectionPresentation::selectedSummary() const {
  if (!selected) return nullptr;
  const auto found = std::ranges::find_if(collections, [&](const CollectionSummary& s) { return s.key == *selected; });
  return found == collections.end() ? nullptr : &*found;
}

}  // namespace ruroz
