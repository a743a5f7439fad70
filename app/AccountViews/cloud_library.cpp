#include "cloud_library.h"

#include <QAction>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <unordered_set>

#include "brand.h"
#include "ruroz_app_core/library_model.h"
#include "ruroz_skill_core/qt_text.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/style.h"
#include "ruroz_window_shell/symbols.h"

namespace ruroz {

namespace {

constexpr auto kEmptySymbol = "cloud";
constexpr auto kFailureSymbol = "exclamationmark.triangle";
constexpr auto kDeletedState = "deleted";
constexpr auto kUserScope = "User";
constexpr int kRevisionPrefix = 8;
constexpr int kFailureSymbolSide = 12;

QString prefix(const std::string& revision) { return qtext(revision).left(kRevisionPrefix); }

// Deletes the rows whose key is no longer present, then moves the others
// into the given order, touching the layout only when the order changed.
template <typename Rows, typename Keys>
void arrange(QVBoxLayout* layout, Rows& rows, std::vector<std::string>& shown, const Keys& present,
             std::vector<std::string> wanted) {
  for (auto it = rows.begin(); it != rows.end();) {
    if (present.contains(it->first)) {
      ++it;
      continue;
    }
    layout->removeWidget(it->second->box);
    delete it->second->box;
    std::erase(shown, it->first);
    it = rows.erase(it);
  }
  if (wanted == shown) return;
  for (const auto& key : shown)
    if (auto found = rows.find(key); found != rows.end()) layout->removeWidget(found->second->box);
  for (int i = 0; i < static_cast<int>(wanted.size()); ++i) layout->insertWidget(i, rows.at(wanted[i])->box);
  shown = std::move(wanted);
}

}  // namespace

// --- Folders of the library and of the synced skills -------------------------

void SyncedFolders::index(const std::shared_ptr<const std::vector<Skill>>& skills) {
  if (skills == skills_) return;
  skills_ = skills;
  folders_.clear();
  listed_.clear();
  // A link may point elsewhere by the time the library is listed again.
  synced_.clear();
  if (!skills_) return;
  folders_.reserve(skills_->size());
  listed_.reserve(skills_->size());
  for (const Skill& skill : *skills_) {
    folders_.push_back(PersonalSyncSession::resolvedPath(skill.folder()));
    if (folders_.back()) listed_.insert(*folders_.back());
  }
}

const std::optional<std::string>& SyncedFolders::synced(const std::string& path) {
  auto found = synced_.find(path);
  if (found == synced_.end()) found = synced_.emplace(path, PersonalSyncSession::resolvedPath(path)).first;
  return found->second;
}

bool SyncedFolders::hasLocalSkill(const SyncSkillState& state) {
  if (!state.localIdentity) return false;
  const auto& folder = synced(state.localIdentity->path);
  return folder && listed_.contains(*folder);
}

std::unordered_set<std::string> SyncedFolders::linked(const std::vector<SyncSkillState>& states) {
  std::unordered_set<std::string> out;
  for (const auto& state : states)
    if (state.localIdentity)
      if (const auto& folder = synced(state.localIdentity->path)) out.insert(*folder);
  return out;
}

// --- Cloud library ------------------------------------------------------------

struct CloudSkillsView::Row {
  QGroupBox* box = nullptr;
  QVBoxLayout* column = nullptr;
  QLabel* name = nullptr;
  MiddleElidedText* description = nullptr;
  QLabel* status = nullptr;
  QLabel* version = nullptr;
  QWidget* failure = nullptr;
  QLabel* failureText = nullptr;
  QPushButton* install = nullptr;
  QPushButton* history = nullptr;
  QToolButton* options = nullptr;
  QAction* stop = nullptr;
  QAction* reviewEdits = nullptr;
  QAction* approve = nullptr;
  QLabel* recovery = nullptr;
  std::optional<SyncCloudSkill> skill;  // what the row was last filled with
  Shown shown;
};

CloudSkillsView::CloudSkillsView(PersonalSyncSession& account, LibraryModel& library, AccountPageActions actions,
                                 QWidget* parent)
    : QWidget(parent), account_(account), library_(library), actions_(std::move(actions)) {
  setObjectName("cloudSkills");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);

  empty_ = new CenteredEmptyState(kEmptyTitle, kEmptySymbol, kEmptyText, this);
  empty_->setObjectName("cloudEmpty");
  layout->addWidget(empty_);
  awaitingReview_ = new CenteredEmptyState(kAwaitingReviewTitle, kEmptySymbol, kAwaitingReviewText, this);
  awaitingReview_->setObjectName("cloudAwaitingReview");
  layout->addWidget(awaitingReview_);

  list_ = new QWidget(this);
  list_->setObjectName("cloudList");
  rowsLayout_ = new QVBoxLayout(list_);
  rowsLayout_->setContentsMargins(0, 0, 0, 0);
  rowsLayout_->setSpacing(12);
  layout->addWidget(list_);

  auto* footer = plainLabel(kFooter, "cloudFooter", Style::Text::caption, this);
  Style::setLabelColor(footer, Style::Label::secondary);
  footer->setWordWrap(true);
  layout->addWidget(footer);
  layout->addStretch(1);

  connect(&account_, &PersonalSyncSession::statusChanged, this, [this] { refresh(); });
  connect(&account_, &PersonalSyncSession::busyChanged, this, [this] {
    busy_ = account_.busy();
    for (const auto& [id, row] : rows_) updateEnabled(*row);
  });
  connect(&account_, &PersonalSyncSession::deviceRecoveryChanged, this, [this] { refresh(); });
  connect(&library_, &LibraryModel::skillsChanged, this, [this] { refresh(); });
  refresh();
}

CloudSkillsView::~CloudSkillsView() = default;

QString CloudSkillsView::label(SyncSkillStatus status) {
  switch (status) {
    case SyncSkillStatus::pending:
      return kPending;
    case SyncSkillStatus::installed:
      return kInstalled;
    case SyncSkillStatus::available:
      return kAvailableToInstall;
    case SyncSkillStatus::stopped:
      return kStopped;
    case SyncSkillStatus::removedLocally:
      return kRemovedLocally;
    case SyncSkillStatus::cloudDeleted:
      return kCloudDeleted;
    case SyncSkillStatus::conflict:
      return kConflict;
    case SyncSkillStatus::failed:
      return kFailed;
    case SyncSkillStatus::recoveryRequired:
      return kRecoveryRequired;
  }
  return {};
}

std::optional<SyncSkillState> CloudSkillsView::stateOf(const std::string& skillID) const {
  if (!account_.status()) return std::nullopt;
  for (const auto& state : account_.status()->skills())
    if (state.cloudID() == skillID) return state;
  return std::nullopt;
}

const SyncCloudSkill* CloudSkillsView::skillOf(const std::string& skillID) const {
  const auto found = rows_.find(skillID);
  return found == rows_.end() || !found->second->skill ? nullptr : &*found->second->skill;
}

CloudSkillsView::Row& CloudSkillsView::makeRow(const SyncCloudSkill& skill) {
  auto row = std::make_unique<Row>();
  Row& r = *row;
  const std::string id = skill.skillId;
  r.box = new QGroupBox(list_);
  r.box->setObjectName("cloudSkill");
  r.box->setProperty("skillId", qtext(id));
  auto* column = r.column = new QVBoxLayout(r.box);
  column->setSpacing(6);

  auto* header = new QHBoxLayout;
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  r.name = plainLabel({}, "cloudName", Style::Text::headline, r.box);
  // One line, so that a row's height never depends on its width: a long
  // description gives up its middle and is whole in its tooltip.
  r.description = new MiddleElidedText(r.box);
  r.description->setObjectName("cloudDescription");
  r.description->setFont(Style::font(Style::Text::callout));
  Style::setLabelColor(r.description, Style::Label::secondary);
  texts->addWidget(r.name);
  texts->addWidget(r.description);
  header->addLayout(texts, 1);
  r.status = plainLabel({}, "cloudStatus", Style::font(Style::Text::caption, QFont::Medium), r.box);
  header->addWidget(r.status, 0, Qt::AlignTop);
  column->addLayout(header);

  r.version = plainLabel({}, "cloudVersion", Style::Text::caption, r.box);
  Style::setLabelColor(r.version, Style::Label::secondary);
  column->addWidget(r.version);

  auto* actionsRow = new QHBoxLayout;
  r.install = new QPushButton(r.box);
  r.install->setObjectName("reviewInstall");
  // "&" doubled, or the button would read it as a mnemonic mark.
  r.history = new QPushButton(QString(kHistory).replace('&', QStringLiteral("&&")), r.box);
  r.history->setAccessibleName(kHistory);
  r.history->setObjectName("openHistory");
  r.options = new QToolButton(r.box);
  r.options->setObjectName("cloudOptions");
  r.options->setText(kOptions);
  r.options->setAccessibleName(kOptions);
  r.options->setPopupMode(QToolButton::InstantPopup);
  auto* menu = new QMenu(r.options);
  menu->setObjectName("cloudOptionsMenu");
  r.stop = menu->addAction(kStopSync);
  r.stop->setObjectName("stopSync");
  r.reviewEdits = menu->addAction(kReviewLocalEdits);
  r.reviewEdits->setObjectName("reviewLocalEdits");
  r.approve = menu->addAction(kApproveOwner);
  r.approve->setObjectName("approveOwner");
  menu->addSeparator();
  auto* remove = menu->addAction(kDelete);
  remove->setObjectName("deleteCloud");
  r.options->setMenu(menu);
  actionsRow->addWidget(r.install);
  actionsRow->addWidget(r.history);
  actionsRow->addStretch(1);
  actionsRow->addWidget(r.options);
  column->addLayout(actionsRow);

  // Every action reads the skill and its state as they are when it runs.
  connect(r.install, &QPushButton::clicked, this, [this, id] {
    if (const auto* skill = skillOf(id); skill && actions_.install) actions_.install(*skill);
  });
  connect(r.history, &QPushButton::clicked, this, [this, id] {
    const auto* skill = skillOf(id);
    if (!skill) return;
    account_.openHistory(*skill);
    if (actions_.showHistory) actions_.showHistory();
  });
  connect(r.stop, &QAction::triggered, this, [this, id] { account_.stop(id); });
  connect(r.reviewEdits, &QAction::triggered, this, [this, id] {
    const auto state = stateOf(id);
    if (!state) return;
    if (const auto local = localSkill(account_, library_, *state); local && actions_.enroll) actions_.enroll(*local);
  });
  connect(r.approve, &QAction::triggered, this, [this, id] {
    const auto state = stateOf(id);
    if (!state) return;
    if (const auto local = localSkill(account_, library_, *state)) account_.approveBinding(id, *local);
  });
  connect(remove, &QAction::triggered, this, [this, id] {
    if (const auto* skill = skillOf(id); skill && actions_.confirmDeletion) actions_.confirmDeletion(*skill);
  });

  return *rows_.emplace(id, std::move(row)).first->second;
}

void CloudSkillsView::fill(Row& r, const SyncCloudSkill& skill, const Shown& shown) {
  const bool textsChanged = !r.skill || !(*r.skill == skill);
  if (textsChanged) {
    r.name->setText(qtext(skill.metadata.displayName));
    r.description->setText(qtext(skill.metadata.description));
    r.description->setVisible(!skill.metadata.description.empty());
  }
  r.status->setText(shown.status ? label(*shown.status) : QString(kAvailable));
  r.version->setText(kVersion + QString::number(skill.version) + (shown.installed ? QString() : QString(kNotHere)));
  QString help = kCloudRevision + prefix(skill.currentRevisionId);
  if (shown.installed) help += kOnThisComputer + prefix(*shown.installed);
  r.version->setToolTip(help);
  r.install->setText(shown.installed ? kReviewCloudVersion : kReviewInstallation);
  // The failure line and the recovery notice are made when first needed.
  if (shown.failure && !r.failure) {
    r.failure = new QWidget(r.box);
    r.failure->setObjectName("cloudFailure");
    auto* failureRow = new QHBoxLayout(r.failure);
    failureRow->setContentsMargins(0, 0, 0, 0);
    failureRow->setSpacing(4);
    failureRow->addWidget(new SymbolView(kFailureSymbol, kFailureSymbolSide, Brand::attention, r.failure), 0,
                          Qt::AlignTop);
    r.failureText = plainLabel({}, "cloudFailureText", Style::Text::callout, r.failure);
    Style::setTextColor(r.failureText, Brand::attention);
    failureRow->addWidget(r.failureText, 1);
    r.column->insertWidget(r.column->indexOf(r.version) + 1, r.failure);
  }
  if (r.failure) {
    r.failureText->setText(shown.failure ? qtext(*shown.failure) : QString());
    r.failure->setVisible(shown.failure.has_value());
  }
  r.reviewEdits->setVisible(shown.localFound);
  r.approve->setVisible(shown.localFound);
  const bool recovering = shown.status == SyncSkillStatus::recoveryRequired;
  if (recovering && !r.recovery) {
    r.recovery = plainLabel(kRecoveryNotice, "recoveryNotice", Style::Text::caption, r.box);
    r.recovery->setWordWrap(true);
    Style::setTextColor(r.recovery, Brand::attention);
    r.column->addWidget(r.recovery);
  }
  if (r.recovery) r.recovery->setVisible(recovering);
  r.skill = skill;
  r.shown = shown;
  updateEnabled(r);
}

void CloudSkillsView::updateEnabled(Row& r) const {
  const bool deleted = r.skill && r.skill->state == kDeletedState;
  r.install->setEnabled(!busy_ && !deleted && !paused_);
  r.history->setEnabled(!busy_);
  r.options->setEnabled(!busy_);
  r.stop->setEnabled(r.shown.bound);
}

void CloudSkillsView::refresh() {
  const auto& status = account_.status();
  static const std::vector<SyncCloudSkill> none;
  const auto& library = status ? status->cloudLibrary() : none;
  const bool flagsChanged = busy_ != account_.busy() || paused_ != (status && status->paused());
  busy_ = account_.busy();
  paused_ = status && status->paused();
  folders_.index(library_.sharedSkills());

  // The first state of each cloud skill.
  std::unordered_map<std::string_view, const SyncSkillState*> states;
  if (status) {
    states.reserve(status->skills().size());
    for (const auto& state : status->skills()) states.try_emplace(state.cloudID(), &state);
  }

  std::vector<std::string> wanted;
  wanted.reserve(library.size());
  std::unordered_set<std::string_view> present;
  present.reserve(library.size());
  for (const auto& skill : library) {
    if (!present.insert(skill.skillId).second) continue;  // a repeated id keeps its first row
    wanted.push_back(skill.skillId);
    Shown shown;
    if (const auto found = states.find(skill.skillId); found != states.end()) {
      const SyncSkillState& state = *found->second;
      shown.status = state.status;
      shown.installed = state.installedRevisionID;
      shown.bound = state.localIdentity.has_value();
      shown.failure = state.failureDetail;
      shown.localFound = folders_.hasLocalSkill(state);
    }
    auto existing = rows_.find(skill.skillId);
    Row& row = existing != rows_.end() ? *existing->second : makeRow(skill);
    const bool filled = row.skill.has_value() && *row.skill == skill && row.shown == shown;
    if (!filled)
      fill(row, skill, shown);
    else if (flagsChanged)
      updateEnabled(row);
  }

  arrange(rowsLayout_, rows_, order_, present, std::move(wanted));

  // The host lists no cloud skills for an account whose earlier sign-in on
  // this computer waits for its review: the library is not known to be empty.
  const bool awaiting = rows_.empty() && account_.deviceRecovery().has_value();
  empty_->setVisible(rows_.empty() && !awaiting);
  awaitingReview_->setVisible(awaiting);
  list_->setVisible(!rows_.empty());
}

// --- Add from this computer ---------------------------------------------------

namespace {

// A row on a lightly tinted, rounded background.
class TintedRow : public QWidget {
 public:
  static constexpr int kRadius = 8;
  static constexpr int kInset = 12;
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor tint = palette().color(QPalette::WindowText);
    tint.setAlphaF(0.05f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(tint);
    painter.drawRoundedRect(QRectF(rect()), kRadius, kRadius);
  }
};

}  // namespace

struct LocalSkillsView::Row {
  QWidget* box = nullptr;
  QLabel* name = nullptr;
  QLabel* summary = nullptr;
  QPushButton* sync = nullptr;
  QLabel* linked = nullptr;
  std::optional<std::string> folder;  // resolved
};

LocalSkillsView::LocalSkillsView(PersonalSyncSession& account, LibraryModel& library, AccountPageActions actions,
                                 QWidget* parent)
    : QWidget(parent), account_(account), library_(library), actions_(std::move(actions)) {
  setObjectName("localSkills");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  auto* intro = plainLabel(kIntro, "localIntro", this);
  intro->setWordWrap(true);
  Style::setLabelColor(intro, Style::Label::secondary);
  layout->addWidget(intro);
  none_ = plainLabel(kNone, "localNone", this);
  none_->setWordWrap(true);
  layout->addWidget(none_);
  auto* list = new QWidget(this);
  list->setObjectName("localList");
  rowsLayout_ = new QVBoxLayout(list);
  rowsLayout_->setContentsMargins(0, 0, 0, 0);
  rowsLayout_->setSpacing(8);
  layout->addWidget(list);
  // Rows keep their own height when the tab is given more.
  layout->addStretch(1);

  connect(&library_, &LibraryModel::skillsChanged, this, [this] { refresh(); });
  // A status refresh changes at most which rows are linked.
  connect(&account_, &PersonalSyncSession::statusChanged, this, [this] { relink(false); });
  connect(&account_, &PersonalSyncSession::busyChanged, this, [this] { updateEnabled(); });
  connect(&account_, &PersonalSyncSession::deviceRecoveryChanged, this, [this] { updateEnabled(); });
  refresh();
}

LocalSkillsView::~LocalSkillsView() = default;

void LocalSkillsView::refresh() {
  std::vector<std::string> wanted;
  std::unordered_set<std::string> present;
  const auto skills = library_.sharedSkills();
  folders_.index(skills);
  for (std::size_t place = 0; place < skills->size(); ++place) {
    const Skill& skill = (*skills)[place];
    if (skill.managed || !skill.scopes.contains(kUserScope) || !skill.stableID) continue;
    const std::string key = skill.file.string();
    if (!present.insert(key).second) continue;  // a repeated file keeps its first row
    wanted.push_back(key);
    auto found = rows_.find(key);
    if (found == rows_.end()) {
      auto row = std::make_unique<Row>();
      row->box = new TintedRow(this);
      row->box->setObjectName("localSkill");
      row->box->setProperty("skillFile", qtext(key));
      auto* line = new QHBoxLayout(row->box);
      line->setContentsMargins(TintedRow::kInset, TintedRow::kInset, TintedRow::kInset, TintedRow::kInset);
      auto* texts = new QVBoxLayout;
      texts->setSpacing(2);
      row->name = plainLabel({}, "localName", Style::font(Style::Text::body, QFont::Medium), row->box);
      row->summary = plainLabel({}, "localSummary", Style::Text::caption, row->box);
      row->summary->setWordWrap(true);
      Style::setLabelColor(row->summary, Style::Label::secondary);
      texts->addWidget(row->name);
      texts->addWidget(row->summary);
      line->addLayout(texts, 1);
      row->sync = new QPushButton(kSync, row->box);
      row->sync->setObjectName("syncSkill");
      row->linked = plainLabel(kLinked, "alreadyLinked", Style::Text::caption, row->box);
      Style::setLabelColor(row->linked, Style::Label::secondary);
      line->addWidget(row->sync, 0, Qt::AlignVCenter);
      line->addWidget(row->linked, 0, Qt::AlignVCenter);
      // The skill as the library lists it when the button is pressed.
      connect(row->sync, &QPushButton::clicked, this, [this, key] {
        for (const Skill& current : library_.skills())
          if (current.file.string() == key) {
            if (actions_.enroll) actions_.enroll(current);
            return;
          }
      });
      found = rows_.emplace(key, std::move(row)).first;
    }
    Row& row = *found->second;
    const QString name = shownText(skill.name);
    if (row.name->text() != name) {
      row.name->setText(name);
      // Every row's button says "Sync…": its accessible name says which skill.
      row.sync->setAccessibleName(QStringLiteral("Sync %1\u2026").arg(name));
    }
    const QString summary = shownText(skill.summary);
    if (row.summary->text() != summary) row.summary->setText(summary);
    row.folder = folders_.folder(place);
  }

  arrange(rowsLayout_, rows_, order_, present, std::move(wanted));
  none_->setVisible(rows_.empty());
  relink(true);
  updateEnabled();
}

void LocalSkillsView::relink(bool always) {
  const auto& status = account_.status();
  auto linked = status ? folders_.linked(status->skills()) : std::unordered_set<std::string>();
  if (!always && linked == linked_) return;
  linked_ = std::move(linked);
  for (const auto& [key, row] : rows_) {
    const bool isLinked = row->folder && linked_.contains(*row->folder);
    row->sync->setVisible(!isLinked);
    row->linked->setVisible(isLinked);
  }
}

void LocalSkillsView::updateEnabled() const {
  const bool enabled = !account_.busy() && !account_.deviceRecovery();
  for (const auto& [key, row] : rows_) row->sync->setEnabled(enabled);
}

}  // namespace ruroz
