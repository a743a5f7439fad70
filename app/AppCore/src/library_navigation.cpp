// The model's navigation: the selection, the derived lists the library shows,
// the unsaved-edit guard with the save it waits for, and the moves between
// places.
#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <utility>

#include "prompt_buttons.h"
#include "ruroz_app_core/library_model.h"
#include "ruroz_skill_core/records/record_rules.h"
#include "zevaved_contracts/spread.h"

namespace ruroz {

namespace {

constexpr std::string_view kUser = "User";
constexpr std::string_view kProject = "Project";

constexpr std::string_view kSupportingUnsaved = "Finish editing the supporting file first";
constexpr std::string_view kSupportingUnsavedDetail = "Save or discard its changes in the open editor.";
constexpr std::string_view kSaveChanges = "Save your changes?";
constexpr std::string_view kSave = "Save";
constexpr std::string_view kDiscard = "Discard Changes";
// A draft whose skill the library no longer lists can't be saved: the
// question has Cancel for its default, and names the way to keep the draft.
constexpr std::string_view kGoneAfter =
    " is no longer in your library, so your draft can\u2019t be saved here. Choose Cancel, then Copy Draft to keep "
    "it, or discard it.";

// How long the guard waits for its save at most; tests shorten it with
// ZEVAVED_TEST_SAVE_WAIT_MS.
double saveWaitSeconds() {
  if (const char* ms = std::getenv("ZEVAVED_TEST_SAVE_WAIT_MS")) {
    char* end = nullptr;
    const long value = std::strtol(ms, &end, 10);
    if (end && *end == '\0' && value > 0) return static_cast<double>(value) / 1000.0;
  }
  return 10.0;
}

// Drops what the user clicks or types while it lives. A wait that only
// excludes the input holds it back and hands it on once the wait ends, when
// what it aimed at (another skill, the prompt asked again) is no longer what
// the user saw; dropped, it is told instead (savingSetsInputAside).
class InputDropped final : public QObject {
 public:
  InputDropped() { QCoreApplication::instance()->installEventFilter(this); }
  ~InputDropped() override { QCoreApplication::instance()->removeEventFilter(this); }
  InputDropped(const InputDropped&) = delete;
  InputDropped& operator=(const InputDropped&) = delete;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    // Only what came from the window system: the app's own events go on.
    if (!event->spontaneous()) return false;
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseMove:
      case QEvent::Wheel:
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::ShortcutOverride:
      case QEvent::Shortcut:
      case QEvent::ContextMenu:
      case QEvent::InputMethod:
      case QEvent::TouchBegin:
      case QEvent::TouchUpdate:
      case QEvent::TouchEnd:
      case QEvent::TouchCancel:
      case QEvent::TabletPress:
      case QEvent::TabletMove:
      case QEvent::TabletRelease:
      case QEvent::NativeGesture: return true;
      default: return false;
    }
  }
};

// Whether the skill belongs to the scope shown: the user library without a
// project, the project's otherwise.
bool inScope(const Skill& skill, const std::string& project) {
  return skill.scopes.contains(std::string(project.empty() ? kUser : kProject));
}

}  // namespace

// The text a search looks in: name, summary, the browsing sources in plain
// order and the skill folder's name, always with the three separating
// spaces. The folder's name finds a skill whose name says something else.
QString LibraryModel::searchTextOf(const Skill& skill) {
  // The browsing sources, read in place rather than copied as
  // browsingSources() does: every skill is searched on each keystroke.
  const auto plugin = pluginSource(skill);
  const std::string pluginLabel = plugin ? plugin->label() : std::string();
  std::vector<std::string_view> sources;
  if (plugin)
    sources.push_back(pluginLabel);
  else
    sources.assign(skill.sources.begin(), skill.sources.end());
  // The set's byte order is plain order for composed texts; the rest sort by
  // their composed forms.
  if (sources.size() > 1) std::ranges::stable_sort(sources, record_rules::plainLess);
  std::string text;
  text.reserve(skill.name.size() + skill.summary.size() + 2 + sources.size() * 16);
  text.append(skill.name).append(" ").append(skill.summary).append(" ");
  for (std::size_t i = 0; i < sources.size(); ++i) text.append(i ? " " : "").append(sources[i]);
  text.append(" ").append(skill.folder().filename().string());
  return QString::fromStdString(text);
}

namespace {

// A large library is filtered in parts on a few threads: each letter typed
// tests every skill of a search that does not narrow.
constexpr std::size_t kFilterPart = 4096;
constexpr std::size_t kFilterers = 8;

template <class Kept>
std::vector<const Skill*> keptInOrder(std::size_t count, Kept kept) {
  return zevaved_contracts::kept_in_order(count, kFilterPart, zevaved_contracts::spread_threads(kFilterers), kept);
}

}  // namespace

// --- Derived lists ---------------------------------------------------------------------------

std::optional<Skill> LibraryModel::selected() const {
  if (!selection_) return std::nullopt;
  for (const auto& skill : skills())
    if (skill.id() == *selection_) return skill;
  if (heldDraftSkill_ && heldDraftSkill_->id() == *selection_) return heldDraftSkill_;
  return std::nullopt;
}

std::vector<Skill> LibraryModel::scopedSkills() const {
  std::vector<Skill> out;
  for (const auto& skill : skills())
    if (inScope(skill, project_)) out.push_back(skill);
  return out;
}

std::size_t LibraryModel::scopedCount() const { return passing().scoped; }

void LibraryModel::indexSearchTexts(const std::vector<Skill>* before) const {
  // Each skill's text is its own: a large library's are made on a few
  // threads, as they are made again whenever the skills change. A listing's
  // last step brings the skills shown before with their documents: their
  // texts stay.
  constexpr std::size_t kMakers = 8;
  std::vector<QString> kept = std::exchange(searchTexts_, std::vector<QString>(skills().size()));
  if (!before || before->size() != kept.size()) kept.clear();
  const auto searchedAlike = [](const Skill& a, const Skill& b) {
    return a.file == b.file && a.name == b.name && a.summary == b.summary && a.sources == b.sources;
  };
  constexpr std::size_t kPart = 1024;
  const std::size_t count = skills().size();
  zevaved_contracts::spread_parts(count, kPart, count < kLargeLibrary ? 1 : zevaved_contracts::spread_threads(kMakers),
                                  [&](std::size_t, std::size_t begin, std::size_t end) {
                                    for (std::size_t i = begin; i < end; ++i) {
                                      const Skill& skill = skills()[i];
                                      searchTexts_[i] = i < kept.size() && searchedAlike((*before)[i], skill)
                                                            ? std::move(kept[i])
                                                            : searchTextOf(skill);
                                    }
                                  });
}

std::vector<const Skill*> LibraryModel::passingFilters() const { return passing().skills; }

LibraryModel::FilterInputs LibraryModel::filterInputs() const {
  // The presentations count only for the chips that ask where a skill came
  // from, the update entries only for updates only: each batch of texts a
  // listing brings changes the presentations, and filters nothing again.
  const auto chip = SkillChip::fromRawValue(category_);
  const bool readsPresentations =
      !sourceFilter() && chip && (chip->value() == SkillChip::mine || chip->value() == SkillChip::groups);
  return {skillsChanges_, readsPresentations ? presentationsChanges_ : 0, updatesOnly_ ? updateEntriesChanges_ : 0,
          search_, category_, project_, statusFilter_, agentFilter_, updatesOnly_};
}

const LibraryModel::Passing& LibraryModel::passing() const {
  FilterInputs inputs = filterInputs();
  if (passing_ && passing_->inputs == inputs) return *passing_;
  const QString query = QString::fromStdString(search_);
  if (searchTexts_.size() != skills().size()) indexSearchTexts();
  // A search that only grows (a letter typed) with nothing else changed
  // passes none but skills the shorter one passed: a text holding the longer
  // search holds every part of it. Only those are searched again.
  if (passing_) {
    FilterInputs before = passing_->inputs;
    before.search = inputs.search;
    if (before == inputs && query.contains(QString::fromStdString(passing_->inputs.search), Qt::CaseInsensitive)) {
      const Skill* first = skills().data();
      const std::vector<const Skill*>& shorter = passing_->skills;
      Passing made{std::move(inputs),
                   keptInOrder(shorter.size(),
                               [&](std::size_t, std::size_t k) {
                                 const Skill* skill = shorter[k];
                                 return searchTexts_[static_cast<std::size_t>(skill - first)].contains(
                                            query, Qt::CaseInsensitive)
                                            ? skill
                                            : nullptr;
                               }),
                   passing_->scoped};
      passing_ = std::move(made);
      return *passing_;
    }
  }
  const std::optional<std::set<std::string>> ids(updatesOnly_ ? skillUpdateIDs() : std::set<std::string>{});
  // The scope's skills in one pass, the search (the dearest test) last.
  // Each part counts its skills in scope on its own.
  std::vector<std::size_t> scoped(zevaved_contracts::parts_of(skills().size(), kFilterPart), 0);
  Passing made{std::move(inputs), keptInOrder(skills().size(), [&](std::size_t part, std::size_t i) -> const Skill* {
                 const Skill& skill = skills()[i];
                 if (!inScope(skill, project_)) return nullptr;
                 ++scoped[part];
                 if (!matchesCategory(skill, ids)) return nullptr;
                 if (statusFilter_ == allOnDisk) {
                 } else if (statusFilter_ == availableStatus) {
                   if (skill.agents.empty()) return nullptr;
                 } else if (!skill.agents.empty()) {
                   return nullptr;
                 }
                 if (agentFilter_ != allAgents && !skill.agents.contains(agentFilter_)) return nullptr;
                 if (!query.isEmpty() && !searchTexts_[i].contains(query, Qt::CaseInsensitive)) return nullptr;
                 return &skill;
               }),
               0};
  for (const std::size_t count : scoped) made.scoped += count;
  passing_ = std::move(made);
  return *passing_;
}

std::vector<Skill> LibraryModel::filtered() const {
  // The skills that passed are copied once, into a list of their exact size.
  const std::vector<const Skill*> passed = passingFilters();
  std::vector<Skill> out;
  out.reserve(passed.size());
  for (const Skill* skill : passed) out.push_back(*skill);
  return out;
}

std::optional<std::string> LibraryModel::sourceFilter() const {
  if (!category_.starts_with(sourcePrefix)) return std::nullopt;
  return category_.substr(sourcePrefix.size());
}

std::vector<std::string> LibraryModel::sourceGroups() const {
  std::set<std::string> labels;
  for (const auto& skill : skills())
    for (auto& label : browsingSources(skill)) labels.insert(std::move(label));
  // The file manager's order: digit runs compare by value, also where the
  // process has no locale.
  std::vector<std::string> out(labels.begin(), labels.end());
  std::ranges::stable_sort(out, record_rules::finderLess);
  return out;
}

std::set<std::string> LibraryModel::skillUpdateIDs() const {
  std::set<std::string> ids;
  for (const auto& entry : updateEntries_)
    if (entry.hasChanges()) ids.insert(entry.skill.id());
  return ids;
}

std::int64_t LibraryModel::availableUpdateCount() const {
  std::int64_t count = std::ranges::count_if(updateEntries_, [](const InboxEntry& e) { return e.hasChanges(); });
  count += std::ranges::count_if(pluginUpdateEntries_, [](const PluginUpdateCheck& c) {
    return c.status == PluginUpdateCheck::Status::available;
  });
  return count;
}

bool LibraryModel::isFromGroup(const Skill& skill) const {
  const auto found = presentations_.find(skill.id());
  return found != presentations_.end() && found->second.groupSkillID.has_value();
}

bool LibraryModel::matchesCategory(const Skill& skill, const std::optional<std::set<std::string>>& updates) const {
  // The given set is read in place: a filtered read asks this once per skill.
  if (updatesOnly_ && !(updates ? updates->contains(skill.id()) : skillUpdateIDs().contains(skill.id())))
    return false;
  if (const auto source = sourceFilter()) return browsingSources(skill).contains(*source);
  const auto chip = SkillChip::fromRawValue(category_);
  if (!chip) return true;
  switch (chip->value()) {
    case SkillChip::mine: return !skill.managed && !isFromGroup(skill);
    case SkillChip::groups: return isFromGroup(skill);
    case SkillChip::plugins: return skill.managed;
    case SkillChip::all: return true;
  }
  return true;
}

// --- The guard -------------------------------------------------------------------------------

bool LibraryModel::permitNavigation() {
  if (discoveryInstalling_ || updatingPlugin_ || changingAvailability_ || awaitingGuardSave_) return false;
  auto& prompts = *options_.prompts;
  if (auxiliaryDirty_) {
    prompts.alert(std::string(kSupportingUnsaved), std::string(kSupportingUnsavedDetail), {"OK"});
    return false;
  }
  if (draft_ == baseline_) return true;
  const auto skill = selected();
  const std::string name = skill ? skill->name : "this skill";
  // Asked while a save runs, the question goes once that save lands with
  // the draft: nothing is left unsaved, and the way on is open.
  QObject landing;
  connect(this, &LibraryModel::savingEditorChanged, &landing, [this, &prompts] {
    if (!savingEditor_ && draft_ == baseline_) prompts.withdrawAlert();
  });
  // For a draft that can't be saved, Save comes last and is refused with
  // its cause if chosen; Cancel is the default.
  const bool gone = selectionGone();
  const std::vector<std::string> buttons =
      gone ? std::vector<std::string>{std::string(kCancel), std::string(kDiscard), std::string(kSave)}
           : std::vector<std::string>{std::string(kSave), std::string(kCancel), std::string(kDiscard)};
  const auto answer = prompts.alert(std::string(kSaveChanges),
                                    gone ? name + std::string(kGoneAfter) : "You have unsaved edits to " + name + ".",
                                    buttons);
  if (!answer.button && draft_ == baseline_) return true;
  const std::string chosen = answer.button ? buttons[static_cast<std::size_t>(*answer.button)] : std::string();
  if (chosen == kSave) return saveBeforeLeaving();
  if (chosen == kDiscard) {
    setDraft(baseline_);
    return true;
  }
  return false;
}

bool LibraryModel::saveBeforeLeaving() {
  if (savingEditor_) {
    setError(std::string(stillSaving));
    return false;
  }
  // A draft is only ever made of a selected skill.
  if (!selection_) return false;
  const auto skill = selected();
  // Nothing is sent for a skill no longer listed, so that no save can make
  // its folder again.
  if (skill && isHeldDraft(skill->id())) {
    setError(movedOrRemovedText(skill->id(), true));
    return false;
  }
  EngineClient* client = accountSync().host();
  if (!client) {
    setError(std::string(HostUnavailable::text));
    return false;
  }
  // Every listed skill has its record: a draft without one is of a skill
  // the listing no longer holds.
  const auto record = skill ? hostRecords_.find(skill->id()) : hostRecords_.end();
  if (record == hostRecords_.end()) {
    setError(movedOrRemovedText(*selection_, true));
    return false;
  }
  // The editor's own save, on the client's threads. The guard answers once
  // the save has, and meanwhile the window goes on: it paints, its timers
  // run, the host's answers and the word that the host does not answer come
  // in, and a screen reader's questions are answered. The user's input is
  // dropped until the guard has answered, and the page says so: the prompt
  // was answered already, and a click carried out afterwards would ask the
  // guard again about a save it no longer waits for.
  const std::int64_t applied = savesApplied_;
  setSavingEditor(true);
  tasks_.start(runSave(client, *skill, savingRecord(record->second), draft_));
  if (savingEditor_ && !hostNotAnswering_) {
    const QPointer<LibraryModel> alive(this);
    QEventLoop wait;
    QTimer limit;
    limit.setSingleShot(true);
    connect(&limit, &QTimer::timeout, &wait, &QEventLoop::quit);
    const auto settled = [this, &wait] {
      if (!savingEditor_ || hostNotAnswering_) wait.quit();
    };
    connect(this, &LibraryModel::savingEditorChanged, &wait, settled);
    connect(this, &LibraryModel::hostNotAnsweringChanged, &wait, settled);
    limit.start(static_cast<int>(saveWaitSeconds() * 1000));
    {
      const InputDropped dropped;
      awaitingGuardSave_ = true;
      emit awaitingGuardSaveChanged();
      wait.exec();
    }
    if (!alive) return false;
    awaitingGuardSave_ = false;
    emit awaitingGuardSaveChanged();
  }
  if (!savingEditor_) return savesApplied_ != applied;
  // Still out, the save is the editor's save in flight, applied when its
  // answer comes; the skill stays open. A host that does not answer is told
  // in the window already, as for a save from the editor.
  if (!hostNotAnswering_) setError(std::string(stillSaving));
  return false;
}

void LibraryModel::saved(const Skill& skill, const HostLibrary::Record& record, const std::string& revision,
                         const std::string& text) {
  hostRecords_[skill.id()] = record.saved(revision);
  ++savesApplied_;
  if (!selection_ || *selection_ != skill.id()) {
    refresh(std::nullopt, true);
    return;
  }
  // The reader and the word count show the text just saved, as "Saved"
  // does, not the one the last listing read; before the baseline, whose
  // change the page follows.
  SkillPresentation presented;
  if (const auto found = presentations_.find(skill.id()); found != presentations_.end()) presented = found->second;
  presented.content = Library::metadata(text).content;
  presented.words = SkillPresentation::wordCount(presented.content);
  presented.unreadable.reset();
  presented.reading = false;
  updatePresentations({{skill.id(), std::move(presented)}});
  setBaseline(text);
  baselineRevision_ = revision;
  auto list = skills();
  const auto found = std::ranges::find_if(list, [&](const Skill& s) { return s.id() == skill.id(); });
  if (found == list.end()) return;
  const auto metadata = Library::metadata(text);
  found->body = text;
  found->name = metadata.name ? *metadata.name : found->folder().filename().string();
  found->summary = metadata.description ? *metadata.description : std::string(noDescriptionYet);
  found->modified = now();
  setSkills(std::move(list));
}

// --- Selection and filters -------------------------------------------------------------------

void LibraryModel::select(std::optional<std::string> id) {
  if (id == selection_) return;
  if (!permitNavigation()) return;
  setSelection(std::move(id));
  loadBaseline(selected());
  setEditing(false);
}

void LibraryModel::loadBaseline(const std::optional<Skill>& skill) {
  // The draft of a skill no longer listed goes with the text it replaces.
  if (heldDraftSkill_ && (!skill || skill->id() != heldDraftSkill_->id())) heldDraftSkill_.reset();
  setBaseline(skill ? skill->body : std::string());
  setDraft(baseline_);
  // A text just loaded has not changed on disk under a draft, whatever the
  // one before it did.
  setExternallyChanged(false);
  baselineRevision_.reset();
  if (!skill) return;
  if (const auto record = hostRecords_.find(skill->id()); record != hostRecords_.end())
    baselineRevision_ = record->second.revision;
}

void LibraryModel::keepSelectionInList() {
  const auto list = passingFilters();
  if (selection_ && std::ranges::any_of(list, [&](const Skill* s) { return s->id() == *selection_; })) return;
  select(list.empty() ? std::nullopt : std::optional<std::string>(list.front()->id()));
}

void LibraryModel::setCategory(std::string value) {
  if (value == category_) return;
  if (!permitNavigation()) return;
  writeCategory(std::move(value));
  keepSelectionInList();
}

void LibraryModel::setUpdatesOnly(bool value) {
  if (value == updatesOnly_) return;
  if (!permitNavigation()) return;
  writeUpdatesOnly(value);
  if (value) setStatusFilter(std::string(allOnDisk));
  keepSelectionInList();
}

void LibraryModel::changeAgent(std::string value) {
  if (!permitNavigation()) return;
  setAgentFilter(std::move(value));
  keepSelectionInList();
}

void LibraryModel::navigate(std::optional<std::string> raw) {
  if (!raw) return;
  std::optional<std::string> current;
  switch (place_.kind()) {
    case AppPlace::Kind::skills:
    case AppPlace::Kind::updates:
    case AppPlace::Kind::removed:
    case AppPlace::Kind::plugins: current = "skills"; break;
    case AppPlace::Kind::discover: current = "discover"; break;
    case AppPlace::Kind::group: current = "group:" + place_.groupID(); break;
    case AppPlace::Kind::sync: break;
  }
  if (current == raw) return;
  if (!permitNavigation()) return;
  if (*raw == "discover") setPlace(AppPlace::Kind::discover);
  else if (raw->starts_with("group:")) setPlace(AppPlace::group(raw->substr(6)));
  else setPlace(AppPlace::Kind::skills);
}

void LibraryModel::finishQuickAccess() {
  if (!pendingQuickAction_) return;
  const auto [id, action] = *pendingQuickAction_;
  pendingQuickAction_.reset();
  const auto found = std::ranges::find_if(skills(), [&](const Skill& s) { return s.id() == id; });
  if (found == skills().end()) return;
  const Skill skill = *found;
  if (action == QuickAction::reveal) {
    options_.desktop->reveal(skill.file);
    return;
  }
  if (!permitNavigation()) return;
  if (action == QuickAction::availability) {
    if (!skill.managed) setAvailabilityEditor(skill);
    return;
  }
  setPlace(AppPlace::Kind::skills);
  writeCategory(std::string(SkillChip(SkillChip::all).rawValue()));
  writeUpdatesOnly(false);
  setStatusFilter(std::string(allOnDisk));
  setAgentFilter(std::string(allAgents));
  setSearch("");
  select(skill.id());
  setEditing(action == QuickAction::edit && !skill.managed);
  setQuickNavigationID(QUuid::createUuid());
}

}  // namespace ruroz
