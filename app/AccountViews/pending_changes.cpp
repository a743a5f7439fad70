#include "pending_changes.h"

#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <set>

#include "account_outcome.h"
#include "ruroz_skill_core/qt_text.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/style.h"

namespace ruroz {

namespace {

constexpr int kPendingSpacing = 12;
constexpr int kEntrySpacing = 6;

QLabel* wrapping(const char* text, const char* name, Style::Text style) {
  auto* label = plainLabel(qtext(text), name, style);
  label->setWordWrap(true);
  return label;
}

QPushButton* pendingButton(const char* text, const char* name) {
  // "&" is shown as itself, never taken as a mnemonic.
  auto* b = new QPushButton(qtext(text).replace(QLatin1Char('&'), QLatin1String("&&")));
  b->setObjectName(name);
  b->setAccessibleName(qtext(text));
  b->setAutoDefault(false);
  return b;
}

}  // namespace

// One change's group box; it keeps the operation it shows, so that its
// buttons act on the latest status's copy of it.
struct PendingChangesView::Entry : QGroupBox {
  Entry(const std::string& id, QWidget* parent) : QGroupBox(parent), operation(std::nullopt) {
    setObjectName("pendingEntry");
    setProperty("operationId", qtext(id));
    auto* column = new QVBoxLayout(this);
    column->setSpacing(kEntrySpacing);
    title = plainLabel(QString(), "entryTitle", Style::font(Style::Text::headline), this);
    title->setWordWrap(true);
    column->addWidget(title);
    state = plainLabel(QString(), "entryState", this);
    Style::setLabelColor(state, Style::Label::secondary);
    column->addWidget(state);
    uncertain = wrapping(kUncertain, "entryUncertain", Style::Text::caption);
    uncertain->setParent(this);
    column->addWidget(uncertain);
    auto* row = new QHBoxLayout;
    reviewCopy = pendingButton(kReviewCopy, "reviewCopy");
    checkAccepted = pendingButton(kCheckAccepted, "checkAccepted");
    keepPreserved = pendingButton(kKeepPreserved, "keepPreserved");
    for (QPushButton* b : {reviewCopy, checkAccepted, keepPreserved}) row->addWidget(b);
    row->addStretch(1);
    column->addLayout(row);
  }

  std::optional<SyncPendingOperation> operation;
  QLabel* title;
  QLabel* state;
  QLabel* uncertain;
  QPushButton* reviewCopy;
  QPushButton* checkAccepted;
  QPushButton* keepPreserved;
};

PendingChangesView::PendingChangesView(PersonalSyncSession& account, AccountPageActions actions, QWidget* parent)
    : QWidget(parent), account_(account), actions_(std::move(actions)) {
  setObjectName("pendingChanges");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kPendingSpacing);

  auto* intro = wrapping(kIntro, "pendingIntro", Style::Text::body);
  Style::setLabelColor(intro, Style::Label::secondary);
  column->addWidget(intro);
  none_ = plainLabel(qtext(kNone), "pendingNone");
  column->addWidget(none_);
  entries_ = new QVBoxLayout;
  entries_->setSpacing(kPendingSpacing);
  column->addLayout(entries_);

  auto* separator = new QFrame;
  separator->setObjectName("pendingSeparator");
  separator->setFrameShape(QFrame::HLine);
  separator->setFrameShadow(QFrame::Sunken);
  column->addWidget(separator);
  auto* recovery = wrapping(kRecoveryText, "recoveryText", Style::Text::caption);
  Style::setLabelColor(recovery, Style::Label::secondary);
  column->addWidget(recovery);
  checkRecovery_ = pendingButton(kCheckRecovery, "checkRecovery");
  column->addWidget(checkRecovery_, 0, Qt::AlignLeft);
  column->addStretch(1);

  connect(checkRecovery_, &QPushButton::clicked, this, [this] {
    if (auto* outcome = AccountOutcome::of(this))
      outcome->begin(checkRecovery_, {}, [](const std::string& message) {
        return message == PersonalSyncSession::journalsRecoveredText;
      });
    account_.recoverJournals();
  });
  connect(&account_, &PersonalSyncSession::statusChanged, this, &PendingChangesView::showStatus);
  connect(&account_, &PersonalSyncSession::busyChanged, this, &PendingChangesView::showBusy);
  showStatus();
}

PendingChangesView::Entry& PendingChangesView::makeEntry(const SyncPendingOperation& operation) {
  auto* entry = new Entry(operation.id, this);
  // A child made after its parent was shown stays hidden until told.
  entry->show();
  // The buttons act on the operation the entry shows when clicked.
  connect(entry->reviewCopy, &QPushButton::clicked, this, [this, entry] {
    if (entry->operation && actions_.keepCopy) actions_.keepCopy(*entry->operation);
  });
  connect(entry->checkAccepted, &QPushButton::clicked, this, [this, entry] {
    if (!entry->operation) return;
    began(entry->checkAccepted, kCheckedAccepted);
    account_.reconcile(*entry->operation);
  });
  connect(entry->keepPreserved, &QPushButton::clicked, this, [this, entry] {
    if (!entry->operation) return;
    began(entry->keepPreserved, kKeptPreserved);
    account_.retain(*entry->operation);
  });
  return *entry;
}

void PendingChangesView::fill(Entry& entry, const SyncPendingOperation& operation, bool retained) {
  entry.operation = operation;
  const auto& metadata = operation.metadata();
  entry.title->setText(qtext(metadata ? metadata->displayName : std::string(kUntitled)));
  entry.state->setText(qtext(retained ? kRetained : operation.blocked ? kBlocked : kQueued));
  entry.uncertain->setVisible(operation.uncertain);
  // The host keeps a change's content by its bundle hash: both the personal
  // copy and the acceptance check need it. A copy is also named by the
  // change's metadata; without it there is nothing to review.
  const bool content = operation.bundleHash().has_value();
  entry.reviewCopy->setVisible(content && metadata.has_value());
  entry.checkAccepted->setVisible(content && !retained);
  entry.keepPreserved->setVisible(!retained && operation.blocked.has_value());
}

void PendingChangesView::showStatus() {
  std::vector<std::pair<const SyncPendingOperation*, bool>> wanted;
  std::set<std::string> retainedIDs;
  if (const auto& status = account_.status()) {
    for (const SyncPendingOperation& o : status->retained()) retainedIDs.insert(o.id);
    std::set<std::string> seen;
    // One entry per id, where it first appears.
    for (const auto* list : {&status->pending(), &status->retained()})
      for (const SyncPendingOperation& o : *list)
        if (seen.insert(o.id).second) wanted.emplace_back(&o, retainedIDs.contains(o.id));
  }

  std::map<std::string, Entry*> kept;
  std::vector<Entry*> order;
  for (const auto& [operation, retained] : wanted) {
    Entry* entry;
    if (auto found = byID_.find(operation->id); found != byID_.end()) {
      entry = found->second;
      byID_.erase(found);
    } else {
      entry = &makeEntry(*operation);
    }
    fill(*entry, *operation, retained);
    kept.emplace(operation->id, entry);
    order.push_back(entry);
  }
  // Whatever the status no longer lists goes at once; the widget itself
  // after the event that may still be delivering to it. The focus in it
  // goes first to the same button of the next change shown, else to "Check
  // Local Recovery", never handed round the window.
  for (auto& [id, entry] : byID_) {
    QWidget* focus = window()->focusWidget();
    if (focus && entry->isAncestorOf(focus)) {
      const QString name = focus->objectName();
      const auto next = std::ranges::find_if(order, [&](Entry* shown) {
        return shown->mapTo(this, QPoint()).y() > entry->mapTo(this, QPoint()).y();
      });
      if (next == order.end() || !focusAfresh(*next, name)) focusAfresh(this, checkRecovery_->objectName());
    }
    entries_->removeWidget(entry);
    entry->hide();
    entry->setParent(nullptr);
    entry->deleteLater();
  }
  for (int i = 0; i < static_cast<int>(order.size()); ++i) {
    if (entries_->indexOf(order[i]) == i) continue;
    entries_->removeWidget(order[i]);
    entries_->insertWidget(i, order[i]);
  }
  byID_ = std::move(kept);
  none_->setVisible(byID_.empty());
  showBusy();
}

void PendingChangesView::began(QWidget* control, const char* success) {
  // The entry may go with the answer (accepted, or set aside): the focus
  // then goes to its nearest neighbour.
  if (auto* outcome = AccountOutcome::of(this)) outcome->begin(control, [success] { return qtext(success); });
}

void PendingChangesView::showBusy() {
  const bool idle = !account_.busy();
  for (const auto& [id, entry] : byID_)
    for (QPushButton* b : {entry->reviewCopy, entry->checkAccepted, entry->keepPreserved})
      setEnabledKeepingFocus(b, idle);
  setEnabledKeepingFocus(checkRecovery_, idle);
}

}  // namespace ruroz
