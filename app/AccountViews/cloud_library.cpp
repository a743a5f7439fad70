#include "cloud_library.h"

#include "account_outcome.h"
#include "account_sync_view.h"

#include <QAbstractListModel>
#include <QAction>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>
#include <unordered_set>

#include "brand.h"
#include "ruroz_app_core/library_model.h"
#include "ruroz_skill_core/qt_text.h"
#include "ruroz_window_shell/row_list_view.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/focus_keeping.h"
#include "ruroz_window_shell/keyboard_ways.h"
#include "ruroz_window_shell/telling.h"
#include "ruroz_window_shell/item_buttons.h"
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
  QLabel* conflict = nullptr;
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
  // A Tab stop heard as the skill with its texts, before its buttons: the
  // labels alone are no stop a screen reader reaches.
  r.box->setFocusPolicy(Qt::TabFocus);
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
  // Opened by keys, the menu is heard on its first item.
  firstItemWhenOpenedByKeys(menu);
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
  connect(r.stop, &QAction::triggered, this, [this, id, options = r.options, name = r.name] {
    // Ends on the page's result line, the focus back on the row's Options.
    if (auto* outcome = AccountOutcome::of(this))
      outcome->begin(options, [name] { return QString::fromUtf8(kStoppedHere).arg(name->text()); });
    account_.stop(id);
  });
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
  const bool conflicted = shown.status == SyncSkillStatus::conflict;
  if (conflicted && !r.conflict) {
    r.conflict = plainLabel(kConflictNotice, "conflictNotice", Style::Text::caption, r.box);
    r.conflict->setWordWrap(true);
    Style::setTextColor(r.conflict, Brand::attention);
    r.column->insertWidget(r.column->indexOf(r.version) + (r.failure ? 2 : 1), r.conflict);
  }
  if (r.conflict) r.conflict->setVisible(conflicted);
  heard(r, skill, shown);
  r.skill = skill;
  r.shown = shown;
  updateEnabled(r);
}

void CloudSkillsView::followInTabOrder(QWidget* drawnBefore) {
  drawnBefore_ = drawnBefore;
  orderTabStops();
}

void CloudSkillsView::orderTabStops() {
  if (!drawnBefore_) return;
  std::vector<QWidget*> stops;
  for (const std::string& key : order_) {
    const Row& r = *rows_.at(key);
    stops.insert(stops.end(), {r.box, r.install, r.history, r.options});
  }
  tabAfter(drawnBefore_, stops);
}

void CloudSkillsView::heard(Row& r, const SyncCloudSkill& skill, const Shown& shown) {
  const QString name = qtext(skill.metadata.displayName);
  QStringList texts{r.status->text(), qtext(skill.metadata.description), r.version->text()};
  if (shown.failure) texts << qtext(*shown.failure);
  if (shown.status == SyncSkillStatus::recoveryRequired) texts << QString(kRecoveryNotice);
  if (shown.status == SyncSkillStatus::conflict) texts << QString::fromUtf8(kConflictNotice);
  texts.removeAll(QString());
  r.box->setAccessibleName(name);
  r.box->setAccessibleDescription(toldTogether(texts));
  // Each button says whose it is.
  for (QWidget* button : std::initializer_list<QWidget*>{r.install, r.history, r.options})
    button->setAccessibleDescription(name);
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
  orderTabStops();

  // The host lists no cloud skills for an account whose earlier sign-in on
  // this computer waits for its review: the library is not known to be empty.
  const bool awaiting = rows_.empty() && account_.deviceRecovery().has_value();
  empty_->setVisible(rows_.empty() && !awaiting);
  awaitingReview_->setVisible(awaiting);
  list_->setVisible(!rows_.empty());
}

// --- Add from this computer ---------------------------------------------------

namespace {

// A row's look: a lightly tinted, rounded background, its content inset.
constexpr int kRowRadius = 8;
constexpr int kRowInset = 12;
constexpr int kRowSpacing = 8;
constexpr int kTextSpacing = 2;
// The list is as tall as this many of its first rows, and at least as tall
// as the smaller number, before it scrolls.
constexpr int kShownRows = 8;
constexpr int kLeastRows = 2;
constexpr int kLayoutBatch = 500;

QString accessibleRow(const QString& name, bool linked) {
  // Every row's button says "Sync…": its name says which skill.
  return linked ? QStringLiteral("%1, %2").arg(name, qtext(LocalSkillsView::kLinked))
                : QStringLiteral("Sync %1\u2026").arg(name);
}

}  // namespace

// The candidates, a row each in the library's order, keyed by skill file.
class LocalSkillsView::Rows : public QAbstractListModel {
 public:
  struct Row {
    std::string file;
    QString name;
    QString summary;
    std::optional<std::string> folder;  // resolved
    bool linked = false;
  };

  using QAbstractListModel::QAbstractListModel;

  const std::vector<Row>& rows() const { return rows_; }

  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
  }

  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
      case Qt::DisplayRole:
        return row.name;
      case Qt::AccessibleTextRole:
        return accessibleRow(row.name, row.linked);
      case Qt::AccessibleDescriptionRole:
      case summaryRole:
        return row.summary;
      case fileRole:
        return qtext(row.file);
      case linkedRole:
        return row.linked;
      case trailingRole:
        return qtext(row.linked ? kLinked : kSync);
      default:
        return {};
    }
  }

  // A row's "Sync…" is pressed only while the row is enabled; a linked row,
  // which has none, stays enabled so that it can be reached and read.
  Qt::ItemFlags flags(const QModelIndex& index) const override {
    if (!index.isValid() || index.row() >= rowCount()) return Qt::NoItemFlags;
    if (!enabled_ && !rows_[static_cast<std::size_t>(index.row())].linked) return Qt::ItemNeverHasChildren;
    // Selectable only so that assistive technology counts the row as one the
    // focus can reach (its cells tell no disabled state); the list selects
    // nothing.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
  }

  // Takes the rows in their new order: the rows of files no longer listed are
  // removed and those of new files inserted; a kept row keeps its linked
  // state and says when its texts change. Returns whether a kept row's texts
  // changed (and so, maybe, its height).
  bool set(std::vector<Row> wanted) {
    std::unordered_set<std::string_view> files;
    files.reserve(wanted.size());
    for (const Row& row : wanted) files.insert(row.file);
    for (std::size_t end = rows_.size(); end > 0;) {
      if (files.contains(rows_[end - 1].file)) {
        --end;
        continue;
      }
      std::size_t begin = end - 1;
      while (begin > 0 && !files.contains(rows_[begin - 1].file)) --begin;
      beginRemoveRows({}, static_cast<int>(begin), static_cast<int>(end) - 1);
      rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(begin), rows_.begin() + static_cast<std::ptrdiff_t>(end));
      endRemoveRows();
      end = begin;
    }

    // The kept rows in the new order, or else the list is taken whole.
    std::vector<bool> added(wanted.size());
    {
      std::unordered_set<std::string_view> kept;
      kept.reserve(rows_.size());
      for (const Row& row : rows_) kept.insert(row.file);
      std::size_t next = 0;
      for (std::size_t place = 0; place < wanted.size(); ++place) {
        added[place] = !kept.contains(wanted[place].file);
        if (added[place]) continue;
        if (rows_[next].file != wanted[place].file) {
          beginResetModel();
          rows_ = std::move(wanted);
          endResetModel();
          return true;
        }
        ++next;
      }
    }

    bool textsChanged = false;
    std::optional<std::size_t> changed;  // the first of a run of changed rows
    const auto flush = [&](std::size_t end) {
      if (changed) emit dataChanged(index(static_cast<int>(*changed)), index(static_cast<int>(end) - 1));
      changed.reset();
    };
    for (std::size_t place = 0; place < wanted.size();) {
      if (added[place]) {
        flush(place);
        std::size_t end = place;
        while (end < wanted.size() && added[end]) ++end;
        beginInsertRows({}, static_cast<int>(place), static_cast<int>(end) - 1);
        rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(place),
                     std::make_move_iterator(wanted.begin() + static_cast<std::ptrdiff_t>(place)),
                     std::make_move_iterator(wanted.begin() + static_cast<std::ptrdiff_t>(end)));
        endInsertRows();
        place = end;
        continue;
      }
      Row& row = rows_[place];
      Row& now = wanted[place];
      if (row.name != now.name || row.summary != now.summary) {
        row.name = std::move(now.name);
        row.summary = std::move(now.summary);
        textsChanged = true;
        if (!changed) changed = place;
      } else {
        flush(place);
      }
      row.folder = std::move(now.folder);
      ++place;
    }
    flush(rows_.size());
    return textsChanged;
  }

  // Marks the rows whose folder is synced; says so only for the rows that
  // changed.
  void relink(const std::unordered_set<std::string>& linked) {
    int from = -1;
    for (int place = 0; place <= rowCount(); ++place) {
      bool changed = false;
      if (place < rowCount()) {
        Row& row = rows_[static_cast<std::size_t>(place)];
        const bool isLinked = row.folder && linked.contains(*row.folder);
        changed = isLinked != row.linked;
        row.linked = isLinked;
      }
      if (changed && from < 0) from = place;
      if (!changed && from >= 0) {
        emit dataChanged(index(from), index(place - 1));
        from = -1;
      }
    }
  }

  void setEnabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    if (!rows_.empty()) emit dataChanged(index(0), index(rowCount() - 1));
  }

 private:
  std::vector<Row> rows_;
  bool enabled_ = true;
};

// Draws a row: the tinted rounded background, the name (body, medium weight)
// over the summary (caption, secondary, wrapped to the width), and at the
// trailing edge the "Sync…" button or the caption "Already linked"; a focus
// ring around the current row while the list has the focus. The trailing
// edge keeps the room of the wider of the two, so that linking a row never
// changes its height.
class LocalSkillsView::RowDelegate : public QStyledItemDelegate {
 public:
  RowDelegate(LocalSkillsView& owner, QListView& view)
      : QStyledItemDelegate(&view),
        owner_(owner),
        view_(view),
        name_(Style::font(Style::Text::body, QFont::Medium)),
        caption_(Style::font(Style::Text::caption)) {}

  // The row's height in a viewport of this width, its spacing below included
  // unless it is the last.
  int height(const QModelIndex& index, int width) const {
    measure();
    const int texts = textsHeight(index.data(summaryRole).toString(), textWidth(width));
    const int spacing = index.row() + 1 < index.model()->rowCount() ? kRowSpacing : 0;
    return 2 * kRowInset + std::max(texts, button_.height()) + spacing;
  }

  QRect syncFrame(const QRect& item, const QModelIndex& index) const {
    if (index.data(linkedRole).toBool()) return {};
    measure();
    const QRect inner = content(item, index);
    return {inner.right() + 1 - button_.width(), inner.top() + (inner.height() - button_.height()) / 2,
            button_.width(), button_.height()};
  }

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
    // Rows span the viewport: only their height depends on them.
    return {0, height(index, view_.viewport()->width())};
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    measure();
    painter->save();
    // The view's palette, not the item's: a row whose "Sync…" is disabled
    // keeps its texts as they were.
    const QPalette& palette = view_.palette();
    const QRect row = background(option.rect, index);
    painter->setClipRect(row);
    painter->setRenderHint(QPainter::Antialiasing);
    QColor tint = palette.color(QPalette::WindowText);
    tint.setAlphaF(0.05f);
    painter->setPen(Qt::NoPen);
    painter->setBrush(tint);
    painter->drawRoundedRect(QRectF(row), kRowRadius, kRowRadius);

    const QRect inner = content(option.rect, index);
    const QString summary = index.data(summaryRole).toString();
    const int width = textWidth(view_.viewport()->width());
    const int texts = textsHeight(summary, width);
    int top = inner.top() + std::max(0, (inner.height() - texts) / 2);
    const QFontMetrics nameMetrics(name_);
    painter->setFont(name_);
    painter->setPen(palette.color(QPalette::WindowText));
    painter->drawText(QRect(inner.left(), top, width, nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      nameMetrics.elidedText(index.data().toString(), Qt::ElideRight, width));
    top += nameMetrics.height() + kTextSpacing;
    if (!summary.isEmpty()) {
      const QRect text(inner.left(), top, width, inner.bottom() + 1 - top);
      painter->save();
      painter->setClipRect(text.intersected(row));
      painter->setFont(caption_);
      painter->setPen(Style::labelColor(Style::Label::secondary, palette));
      painter->drawText(text, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, summary);
      painter->restore();
    }

    if (index.data(linkedRole).toBool()) {
      painter->setFont(caption_);
      painter->setPen(Style::labelColor(Style::Label::secondary, palette));
      painter->drawText(inner, Qt::AlignRight | Qt::AlignVCenter, qtext(kLinked));
    } else {
      ItemButtons::drawPushButton(painter, syncFrame(option.rect, index), qtext(kSync),
                                  index.flags() & Qt::ItemIsEnabled, owner_.buttons_->held() == index, &view_);
    }
    if (option.state & QStyle::State_HasFocus) ItemButtons::drawFocusRing(painter, row, kRowRadius, palette);
    painter->restore();
  }

 private:
  // The button's size and the trailing room, again when the style or the
  // font changed (the appearance chooses the style).
  void measure() const {
    if (measuredStyle_ == view_.style() && measuredFont_ == view_.font()) return;
    measuredStyle_ = view_.style();
    measuredFont_ = view_.font();
    button_ = ItemButtons::pushButtonSize(qtext(kSync), &view_);
    trailing_ = std::max(button_.width(), QFontMetrics(caption_).horizontalAdvance(qtext(kLinked)));
    gap_ = view_.style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing);
  }

  int textWidth(int viewport) const { return std::max(1, viewport - 2 * kRowInset - trailing_ - gap_); }

  int textsHeight(const QString& summary, int width) const {
    const int name = QFontMetrics(name_).height();
    if (summary.isEmpty()) return name;
    const QFontMetrics metrics(caption_);
    // Most summaries fit on one line: measuring that is cheaper than wrapping.
    const int lines = metrics.horizontalAdvance(summary) <= width
                          ? metrics.height()
                          : metrics.boundingRect(QRect(0, 0, width, 1 << 20), Qt::TextWordWrap, summary).height();
    return name + kTextSpacing + lines;
  }

  // The tinted background: the item less its spacing below, as wide as the
  // viewport even while the rows are laid out again for a new width.
  QRect background(QRect item, const QModelIndex& index) const {
    item.setRight(std::min(item.right(), view_.viewport()->width() - 1));
    if (index.row() + 1 < index.model()->rowCount()) item.setBottom(item.bottom() - kRowSpacing);
    return item;
  }

  QRect content(const QRect& item, const QModelIndex& index) const {
    return background(item, index).adjusted(kRowInset, kRowInset, -kRowInset, -kRowInset);
  }

  LocalSkillsView& owner_;
  QListView& view_;
  QFont name_;
  QFont caption_;
  mutable const QStyle* measuredStyle_ = nullptr;
  mutable QFont measuredFont_;
  mutable QSize button_;
  mutable int trailing_ = 0;
  mutable int gap_ = 0;
};

// The list: laid out again whenever its width changes (a scroll bar came or
// went), since a wrapped summary's height follows the width; as tall as its
// first rows.
class LocalSkillsView::RowsView : public RowListView {
 public:
  using RowListView::RowListView;

  void setRowDelegate(RowDelegate* delegate) {
    delegate_ = delegate;
    setItemDelegate(delegate);
  }

  // Lays the rows out again: their texts changed.
  void relayout() {
    scheduleDelayedItemsLayout();
    updateGeometry();
  }

  QSize sizeHint() const override { return {QListView::sizeHint().width(), rowsHeight(kShownRows)}; }
  QSize minimumSizeHint() const override { return {QListView::minimumSizeHint().width(), rowsHeight(kLeastRows)}; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QListView::resizeEvent(event);
    if (event->size().width() != event->oldSize().width()) relayout();
  }

 private:
  int rowsHeight(int rows) const {
    int height = 2 * frameWidth();
    if (!delegate_ || !model()) return height;
    const int width = viewport()->width();
    for (int row = 0; row < std::min(rows, model()->rowCount()); ++row)
      height += delegate_->height(model()->index(row, 0), width);
    return height;
  }

  RowDelegate* delegate_ = nullptr;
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

  rows_ = new Rows(this);
  view_ = new RowsView(this);
  view_->setObjectName("localList");
  // Named as its tab: the focus comes to the list as the tab opens, and a
  // list without a current row is otherwise heard with no name at all.
  view_->setAccessibleName(AccountSyncView::kAddFromComputer);
  view_->setModel(rows_);
  delegate_ = new RowDelegate(*this, *view_);
  view_->setRowDelegate(delegate_);
  view_->setFrameShape(QFrame::NoFrame);
  // The rows stand on the page's background.
  view_->viewport()->setAutoFillBackground(false);
  view_->setSelectionMode(QAbstractItemView::NoSelection);
  view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Laid out a batch of rows at a time, so that a library of any size shows
  // at once; batches large enough that the rows a person scrolled to far
  // down come back soon after the width changed.
  view_->setLayoutMode(QListView::Batched);
  view_->setBatchSize(kLayoutBatch);
  view_->setResizeMode(QListView::Adjust);
  view_->setUniformItemSizes(false);
  // Rows keep their own height when the tab is given more.
  view_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  buttons_ = new ItemButtons(
      view_, [this](const QModelIndex& index) { return syncRect(index.row()); },
      [this](const QModelIndex& index) { enroll(index); }, false);
  layout->addWidget(view_);
  layout->addStretch(1);
  // The list's height follows its first rows.
  for (const auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
    connect(rows_, signal, view_, [this] { view_->updateGeometry(); });
  connect(rows_, &QAbstractItemModel::modelReset, view_, [this] { view_->updateGeometry(); });

  connect(&library_, &LibraryModel::skillsChanged, this, [this] { refresh(); });
  // A status refresh changes at most which rows are linked.
  connect(&account_, &PersonalSyncSession::statusChanged, this, [this] { relink(false); });
  connect(&account_, &PersonalSyncSession::busyChanged, this, [this] { updateEnabled(); });
  connect(&account_, &PersonalSyncSession::deviceRecoveryChanged, this, [this] { updateEnabled(); });
  refresh();
}

LocalSkillsView::~LocalSkillsView() = default;

QListView* LocalSkillsView::rowsView() const { return view_; }

QRect LocalSkillsView::syncRect(int row) const {
  if (row < 0 || row >= rows_->rowCount()) return {};
  const QModelIndex index = rows_->index(row);
  return delegate_->syncFrame(view_->visualRect(index), index);
}

void LocalSkillsView::refresh() {
  std::vector<Rows::Row> wanted;
  std::unordered_set<std::string_view> present;
  const auto skills = library_.sharedSkills();
  folders_.index(skills);
  for (std::size_t place = 0; place < skills->size(); ++place) {
    const Skill& skill = (*skills)[place];
    if (skill.managed || !skill.scopes.contains(kUserScope) || !skill.stableID) continue;
    const std::string& file = skill.file.native();
    if (!present.insert(file).second) continue;  // a repeated file keeps its first row
    wanted.push_back({file, shownText(skill.name), shownText(skill.summary), folders_.folder(place)});
  }
  if (rows_->set(std::move(wanted))) view_->relayout();
  none_->setVisible(rows_->rowCount() == 0);
  view_->setVisible(rows_->rowCount() != 0);
  relink(true);
  updateEnabled();
}

void LocalSkillsView::relink(bool always) {
  const auto& status = account_.status();
  auto linked = status ? folders_.linked(status->skills()) : std::unordered_set<std::string>();
  if (!always && linked == linked_) return;
  linked_ = std::move(linked);
  rows_->relink(linked_);
}

void LocalSkillsView::updateEnabled() { rows_->setEnabled(!account_.busy() && !account_.deviceRecovery()); }

void LocalSkillsView::enroll(const QModelIndex& index) {
  if (!index.isValid() || !actions_.enroll) return;
  // The skill as the library lists it when the button is pressed.
  const std::string file = rows_->rows()[static_cast<std::size_t>(index.row())].file;
  for (const Skill& current : library_.skills())
    if (current.file.native() == file) {
      actions_.enroll(current);
      return;
    }
}

}  // namespace ruroz
