// The operations that change the selected skill through the host: saving the
// editor's text, renaming, removing to the recently-removed list, and opening
// the editable-copy sheet.
#include <algorithm>
#include <array>

#include "prompt_buttons.h"
#include "ruroz_app_core/library_model.h"

namespace ruroz {

namespace {

constexpr std::string_view kRenameTitle = "Rename skill";
constexpr std::string_view kRenameDetail =
    "Renames the folder and frontmatter name, updates direct agent links, and saves a full backup.";
constexpr std::string_view kRename = "Rename";
constexpr std::string_view kRemoveDetail =
    "Moves the skill and its files to Recently removed and takes away its agent links. You can restore it from "
    "the filter menu or Settings.";
// For a skill whose folder lies outside the library, which only a link
// brings into it: the host leaves those files alone, and the user is told
// where they are.
constexpr std::string_view kRemoveLinkedBefore =
    "Takes away its agent links and leaves its files where they are, in ";
constexpr std::string_view kRemoveLinkedAfter =
    ", outside your library. You can restore the links from the filter menu or Settings.";
constexpr std::string_view kRemove = "Remove Skill";

// A save's refusals that name their cause: the file changed on disk since
// it was loaded (the host's message leads with the kind's text), a folder or
// a file that cannot be written, a full disk, and a draft or a file the host
// refuses in words written for people (front matter that does not read, a
// link where the file was).
constexpr std::string_view kStaleCode = "review_stale";
constexpr std::string_view kStaleKind = "review is stale: ";
constexpr std::string_view kStaleSkillReload = "Reload before saving again";
constexpr std::string_view kStaleFileReload = "Reload before saving";
constexpr std::string_view kInvalidKind = "invalid input: ";
constexpr std::string_view kUnwritableReason = "unwritable";
constexpr std::string_view kUnwritableFileReason = "unwritable_file";
constexpr std::array<std::string_view, 2> kToldReasons{"invalid_front_matter", "link"};

constexpr int kNameFieldWidth = 380;
constexpr int kNameFieldHeight = 26;

}  // namespace

void LibraryModel::save() {
  if (savingEditor_) return;
  const auto skill = selected();
  if (!skill) return;
  // Nothing is sent for a skill no longer listed, so that no save can make
  // its folder again.
  if (isHeldDraft(skill->id())) {
    setError(movedOrRemovedText(skill->id(), true));
    return;
  }
  const auto record = hostRecords_.find(skill->id());
  if (record == hostRecords_.end()) return;
  // A text the listing could not read is not the empty draft: saving that
  // would replace the document with nothing.
  if (record->second.readError) {
    setError(SkillPresentation::unreadText(*record->second.readError));
    return;
  }
  EngineClient* client = accountSync().host();
  if (!client) {
    noteHostFailure(EngineError::bundledHostMissing());
    return;
  }
  std::string text = draft_;
  setSavingEditor(true);
  tasks_.start(runSave(client, *skill, savingRecord(record->second), std::move(text)));
}

bool LibraryModel::isHeldDraft(const std::string& skillID) const {
  return heldDraftSkill_ && heldDraftSkill_->id() == skillID;
}

std::string LibraryModel::movedOrRemovedText(const std::string& skillID, bool draft) {
  if (draft) {
    // Swapped for a link since the draft was loaded: the listing follows the
    // link to the skill it leads to, and the draft's file is no longer its own.
    const std::filesystem::path skillMD(skillID);
    std::error_code unseen;
    const auto linked = [&](const std::filesystem::path& path) {
      return std::filesystem::is_symlink(std::filesystem::symlink_status(path, unseen));
    };
    const std::string_view link = linked(skillMD.parent_path()) ? folderIsLink
                                  : linked(skillMD)              ? skillMdIsLink
                                                                 : std::string_view();
    if (!link.empty())
      return std::string(saveRefusedBefore) + skillID + ": " + std::string(link) + std::string(saveRefusedAfter);
  }
  return std::string(movedOrRemovedBefore) + std::filesystem::path(skillID).parent_path().string() +
         std::string(movedOrRemovedAfter) + std::string(draft ? draftKept : std::string_view());
}

HostLibrary::Record LibraryModel::savingRecord(const HostLibrary::Record& record) const {
  HostLibrary::Record saving = record;
  saving.revision = baselineRevision_;
  return saving;
}

std::string LibraryModel::saveRefusalText(const EngineError& error, const std::filesystem::path& folder,
                                          std::string_view fileName) {
  if (auto tooLarge = SkillPresentation::tooLargeText(error, SkillPresentation::kTooLargeToSave)) return *tooLarge;
  const std::string file = (folder / fileName).string();
  if (error.diskFull()) return std::string(saveRefusedBefore) + file + std::string(diskFullAfter);
  if (error.kind() == EngineError::Kind::host) {
    const std::optional<std::string> reason = error.data()["reason"].string();
    // The host says which file changed and that the draft is kept; its
    // message leads with the kind, which the sentence does not need.
    if (error.hostCode() == kStaleCode) {
      std::string_view message = error.message();
      if (message.starts_with(kStaleKind)) message.remove_prefix(kStaleKind.size());
      for (const auto& [reload, way] : {std::pair{kStaleSkillReload, staleSkillWay}, std::pair{kStaleFileReload, staleFileWay}}) {
        if (message.ends_with(reload))
          return std::string(message.substr(0, message.size() - reload.size())) + std::string(way);
      }
      // A skill that went before any listing told the window: the host's
      // words, and that the draft stays, as for a draft the listing left.
      if (message.starts_with(movedOrRemovedBefore)) return std::string(message) + std::string(draftKept);
      if (!message.empty()) return std::string(message);
    }
    if (reason == kUnwritableReason) return std::string(unwritableBefore) + folder.string() + std::string(unwritableAfter);
    if (reason == kUnwritableFileReason) return std::string(unwritableBefore) + file + std::string(unwritableFileAfter);
    if (reason && std::ranges::find(kToldReasons, *reason) != kToldReasons.end()) {
      std::string_view message = error.message();
      if (message.starts_with(kInvalidKind)) message.remove_prefix(kInvalidKind.size());
      if (!message.empty()) return std::string(saveRefusedBefore) + file + ": " + std::string(message) + std::string(saveRefusedAfter);
    }
  }
  return userText(error);
}

tasks::Task<void> LibraryModel::runSave(EngineClient* client, Skill skill, HostLibrary::Record record,
                                        std::string text) {
  auto call = tasks::onClientThread(
      *client, [client, record, text](std::stop_token) { return HostLibrary(*client).save(record, text); });
  auto revision = co_await call;
  // A refusal keeps the draft and the selection, so the user can try again.
  if (revision) {
    saved(skill, record, *revision, text);
    // The word that the save was still out is done with once it lands.
    if (error_ == stillSaving) setError(std::nullopt);
  } else
    setError(saveRefusalText(revision.error(), skill.folder()));
  setSavingEditor(false);
}

void LibraryModel::renameSelected() {
  if (!selected()) return;
  if (!permitNavigation()) return;
  // Read again: a save from the guard may have renamed it in its front matter.
  const auto skill = selected();
  if (!skill) return;
  const AlertAccessory field{AlertAccessory::Kind::textField, skill->name, kNameFieldWidth, kNameFieldHeight, 0};
  const auto answer = options_.prompts->alert(std::string(kRenameTitle), std::string(kRenameDetail),
                                              {std::string(kRename), std::string(kCancel)}, field);
  if (answer.button != 0) return;
  EngineClient* client = accountSync().host();
  if (!client) {
    noteHostFailure(EngineError::bundledHostMissing());
    return;
  }
  const auto record = hostRecords_.find(skill->id());
  if (record == hostRecords_.end()) return;
  // Sent as typed: the host checks names and refuses taken or unusable ones.
  tasks_.start(runRename(client, record->second, answer.text));
}

tasks::Task<void> LibraryModel::runRename(EngineClient* client, HostLibrary::Record record, std::string name) {
  auto call = tasks::onClientThread(
      *client, [client, record, name](std::stop_token) { return HostLibrary(*client).rename(record, name); });
  auto folder = co_await call;
  if (!folder) {
    setError(userText(folder.error()));
    refresh(std::nullopt, false);
    co_return;
  }
  // A reply that names no folder gives nothing to select.
  std::optional<std::string> select;
  if (*folder) select = (**folder / "SKILL.md").string();
  refresh(std::move(select), false);
}

void LibraryModel::removeSelected() {
  if (!selected()) return;
  if (!permitNavigation()) return;
  const auto skill = selected();
  if (!skill) return;
  const auto record = hostRecords_.find(skill->id());
  const bool linked = record != hostRecords_.end() && record->second.outsideLibrary;
  const std::string detail = linked ? std::string(kRemoveLinkedBefore) + skill->folder().string() +
                                          std::string(kRemoveLinkedAfter)
                                    : std::string(kRemoveDetail);
  const auto answer =
      options_.prompts->alert("Remove " + skill->name + "?", detail, {std::string(kCancel), std::string(kRemove)});
  if (answer.button != 1) return;
  EngineClient* client = accountSync().host();
  if (!client) {
    noteHostFailure(EngineError::bundledHostMissing());
    return;
  }
  // Looked up again: the alert waited for the user, and a listing may have
  // replaced the records meanwhile.
  const auto current = hostRecords_.find(skill->id());
  if (current == hostRecords_.end()) return;
  // The row after it takes its place, or the one before when it was last.
  const std::vector<const Skill*> list = passingFilters();
  std::optional<std::string> neighbour;
  const auto at = std::ranges::find_if(list, [&](const Skill* s) { return s->id() == skill->id(); });
  if (at != list.end() && at + 1 != list.end())
    neighbour = (*(at + 1))->id();
  else if (at != list.end() && at != list.begin())
    neighbour = (*(at - 1))->id();
  tasks_.start(runRemove(client, current->second, std::move(neighbour), skill->name));
}

tasks::Task<void> LibraryModel::runRemove(EngineClient* client, HostLibrary::Record record,
                                          std::optional<std::string> neighbour, std::string name) {
  auto call =
      tasks::onClientThread(*client, [client, record](std::stop_token) { return HostLibrary(*client).remove(record); });
  auto removed = co_await call;
  if (!removed) {
    setError(userText(removed.error()));
    // A removal whose answer was lost may have been made: the library is
    // read again, as the message says.
    if (removed.error().changeMayHaveFinished()) refresh(std::nullopt, false);
    co_return;
  }
  refreshAfterAction(std::move(neighbour), "Removed " + name + ".");
}

void LibraryModel::fork() {
  if (!selected()) return;
  if (!permitNavigation()) return;
  setForkEditor(selected());
}

}  // namespace ruroz
