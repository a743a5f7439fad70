#include "account_sync_view.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QShowEvent>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <utility>

#include "account_header.h"
#include "bundle_approval_view.h"
#include "cloud_history_view.h"
#include "cloud_library.h"
#include "destination_selection.h"
#include "enrollment_selection.h"
#include "pending_changes.h"
#include "ruroz_app_core/library_model.h"
#include "ruroz_skill_core/qt_text.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/focus_keeping.h"
#include "ruroz_window_shell/style.h"
#include "ruroz_window_shell/symbols.h"
#include "sync_status_box.h"

namespace ruroz {

std::optional<Skill> localSkill(const PersonalSyncSession&, const LibraryModel& library, const SyncSkillState& state) {
  for (const Skill& skill : library.skills())
    if (PersonalSyncSession::matches(state, skill)) return skill;
  return std::nullopt;
}

namespace {

constexpr int kTitlePadding = 24;
constexpr int kTitleGap = 8;
constexpr int kColumnPadding = 24;
constexpr int kColumnSpacing = 22;
constexpr int kFooterPadding = 18;
constexpr int kSegmentPadding = 14;  // each side of a segment's text
constexpr auto kTitleSymbol = "arrow.triangle.2.circlepath";

// The tabs in the picker's order, with their segments' object names.
constexpr std::array<std::pair<const char*, const char*>, 3> kTabs{{
    {AccountSyncView::kCloudLibrary, "tabCloud"},
    {AccountSyncView::kAddFromComputer, "tabLocal"},
    {AccountSyncView::kPending, "tabPending"},
}};

// The tab a value shows: the local and pending tabs by their texts, the
// cloud library for every other value.
int tabIndex(const std::string& tab) {
  if (tab == AccountSyncView::kAddFromComputer) return 1;
  if (tab == AccountSyncView::kPending) return 2;
  return 0;
}

// Whether the sheet on screen already shows this review: the same operation
// on the same files and names. A review published again unchanged keeps its
// sheet, and the user's tick with it.
bool sameReview(const PersonalSyncSession::Review& a, const PersonalSyncSession::Review& b) {
  return a.id() == b.id() && a.bundle() == b.bundle() && a.metadata() == b.metadata();
}

// Closes a sheet as its owner takes it away; one already closing is left
// to finish.
void dismiss(QDialog* sheet) {
  if (sheet && sheet->isVisible()) sheet->done(QDialog::Rejected);
}

}  // namespace

AccountSyncView::AccountSyncView(PersonalSyncSession& account, LibraryModel& library, bool embedded, QWidget* parent)
    : QWidget(parent), account_(account), library_(library), embedded_(embedded) {
  setObjectName("accountSyncView");
  // The window names its page by this, heard as the focus comes in.
  setAccessibleName(qtext(kTitle));
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Window);

  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(0, 0, 0, 0);
  page->setSpacing(0);

  auto* titleBar = new QWidget(this);
  titleBar->setObjectName("titleBar");
  auto* titleRow = new QHBoxLayout(titleBar);
  titleRow->setContentsMargins(kTitlePadding, kTitlePadding, kTitlePadding, kTitlePadding);
  titleRow->setSpacing(kTitleGap);
  const QFont titleFont = Style::font(Style::Text::title2, QFont::Bold);
  auto* symbol =
      new SymbolView(kTitleSymbol, QFontMetrics(titleFont).height(), Style::label(Style::Label::primary), titleBar);
  symbol->setObjectName("pageSymbol");
  titleRow->addWidget(symbol);
  titleRow->addWidget(plainLabel(qtext(kTitle), "pageTitle", titleFont, titleBar));
  titleRow->addStretch(1);
  page->addWidget(titleBar);
  page->addWidget(divider(this));

  auto* scroll = new QScrollArea(this);
  scroll->setObjectName("accountScroll");
  scroll->setAccessibleName(qtext(kTitle));
  // No stop of its own: Tab into the page and the page's entry land on its
  // first control (the account's name, or the sign-in form's field), which
  // the area scrolls into view; the page is heard by its name as a group.
  scroll->setFocusPolicy(Qt::NoFocus);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  auto* content = new QWidget;
  content->setObjectName("accountColumn");
  content->setBackgroundRole(QPalette::Window);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(kColumnPadding, kColumnPadding, kColumnPadding, kColumnPadding);
  column->setSpacing(kColumnSpacing);
  column->addWidget(new AccountHeader(account_, library_, content));

  signedIn_ = new QWidget(content);
  signedIn_->setObjectName("signedInParts");
  auto* parts = new QVBoxLayout(signedIn_);
  parts->setContentsMargins(0, 0, 0, 0);
  parts->setSpacing(kColumnSpacing);
  parts->addWidget(new SyncStatusBox(account_, signedIn_));
  earlierSignIn_ = new EarlierSignInBox(account_, signedIn_);
  parts->addWidget(earlierSignIn_);

  std::vector<std::pair<QString, const char*>> segments;
  int pickerWidth = 0;
  for (const auto& [text, name] : kTabs) {
    // A button reads "&" as the mark of its shortcut letter.
    segments.emplace_back(qtext(text).replace(u'&', QStringLiteral("&&")), name);
    pickerWidth += fontMetrics().horizontalAdvance(qtext(text)) + 2 * kSegmentPadding;
  }
  auto* picker = segmentedPicker(qtext(kShow), segments, pickerWidth, tabButtons_, signedIn_);
  picker->setObjectName("tabPicker");
  parts->addWidget(picker, 0, Qt::AlignLeft);
  for (std::size_t i = 0; i < tabButtons_.size(); ++i)
    connect(tabButtons_[i], &QAbstractButton::clicked, this, [this, i] { setTab(kTabs[i].first); });

  tabContent_ = new QStackedWidget(signedIn_);
  tabContent_->setObjectName("tabContent");
  auto* cloud = new CloudSkillsView(account_, library_, actions(), tabContent_);
  cloud->followInTabOrder(picker);
  tabContent_->addWidget(cloud);
  tabContent_->addWidget(new LocalSkillsView(account_, library_, actions(), tabContent_));
  tabContent_->addWidget(new PendingChangesView(account_, actions(), tabContent_));
  for (int i = 0; i < tabContent_->count(); ++i)
    tabPolicies_.push_back(tabContent_->widget(i)->sizePolicy().verticalPolicy());
  parts->addWidget(tabContent_);
  column->addWidget(signedIn_);
  column->addStretch(1);
  scroll->setWidget(content);
  page->addWidget(scroll, 1);
  page->addWidget(divider(this));

  auto* footer = new QWidget(this);
  auto* footerRow = new QVBoxLayout(footer);
  footerRow->setContentsMargins(kFooterPadding, kFooterPadding, kFooterPadding, kFooterPadding);
  auto* footerText = plainLabel(qtext(kFooter), "accountFooter", Style::Text::caption, footer);
  footerText->setWordWrap(true);
  Style::setLabelColor(footerText, Style::Label::secondary);
  footerRow->addWidget(footerText);
  page->addWidget(footer);

  connect(&account_, &PersonalSyncSession::identityChanged, this, &AccountSyncView::showSignedIn);
  connect(&account_, &PersonalSyncSession::deviceRecoveryChanged, this, &AccountSyncView::showEarlierSignIn);
  connect(&account_, &PersonalSyncSession::reviewChanged, this, &AccountSyncView::showReview);
  connect(&library_, &LibraryModel::syncRequestChanged, this, &AccountSyncView::openSyncRequest);
  setTab(tab_);
  showSignedIn();
  showEarlierSignIn();
}

AccountSyncView::~AccountSyncView() {
  // The sheets belong to the page's window but not beyond the page: each
  // closes as the user would close it, so that the session's state it
  // stands for is cleared.
  for (QDialog* sheet : {enrollmentSheet_.data(), installationSheet_.data(), recoveryCopySheet_.data(),
                         historySheet_.data(), static_cast<QDialog*>(approvalSheet_.data())})
    dismiss(sheet);
}

void AccountSyncView::setTab(const std::string& tab) {
  tab_ = tab;
  const int index = tabIndex(tab);
  tabButtons_[static_cast<std::size_t>(index)]->setChecked(true);
  // The tab area is as tall as the tab shown, not as the tallest tab.
  for (int i = 0; i < tabContent_->count(); ++i) {
    QWidget* view = tabContent_->widget(i);
    QSizePolicy policy = view->sizePolicy();
    policy.setVerticalPolicy(i == index ? tabPolicies_[static_cast<std::size_t>(i)] : QSizePolicy::Ignored);
    view->setSizePolicy(policy);
  }
  tabContent_->setCurrentIndex(index);
}

void AccountSyncView::openSyncRequest() {
  if (!library_.syncRequest()) return;
  // Signed out, the request waits for the next time the page appears.
  if (!account_.identity()) return;
  const std::string path = *library_.syncRequest();
  library_.setSyncRequest(std::nullopt);
  setTab(kAddFromComputer);
  const auto& skills = library_.skills();
  const auto found = std::ranges::find_if(skills, [&](const Skill& skill) { return skill.file.string() == path; });
  if (found == skills.end()) return;
  const Skill skill = *found;
  // A skill already bound to the cloud library is shown on its tab; only a
  // new one opens its enrolment.
  if (!account_.syncState(skill)) enroll(skill);
}

AccountPageActions AccountSyncView::actions() {
  return {
      .enroll = [this](const Skill& skill) { enroll(skill); },
      .install = [this](const SyncCloudSkill& skill) { install(skill); },
      .showHistory = [this] { showHistory(); },
      .confirmDeletion = [this](const SyncCloudSkill& skill) { confirmDeletion(skill); },
      .keepCopy = [this](const SyncPendingOperation& operation) { keepCopy(operation); },
  };
}

void AccountSyncView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (event->spontaneous()) return;
  openSyncRequest();
  showReview();
}

void AccountSyncView::showSignedIn() { signedIn_->setVisible(account_.identity().has_value()); }

void AccountSyncView::showEarlierSignIn() { earlierSignIn_->setVisible(account_.deviceRecovery().has_value()); }

void AccountSyncView::showReview() {
  const auto& review = account_.review();
  if (approvalSheet_) {
    if (review && sameReview(approvalSheet_->review(), *review)) return;
    BundleApprovalView* shown = std::exchange(approvalSheet_, nullptr);
    // Closing, the sheet drops the session's review when it has the sheet's
    // id, and a newer review of the same skill has that id too.
    disconnect(shown, &QDialog::finished, shown, nullptr);
    dismiss(shown);
  }
  // A review that arrives while the page is hidden is shown when it appears.
  if (!review || !isVisible()) return;
  // The selection sheet that asked for it gives way to it now, the focus
  // going back nowhere until the review's sheet takes it.
  if (auto* selection = qobject_cast<EnrollmentSelection*>(enrollmentSheet_.data());
      selection && selection->waitsForReview())
    selection->giveWay();
  auto* sheet = new BundleApprovalView(account_, *review, window());
  approvalSheet_ = sheet;
  connect(sheet, &QDialog::finished, this, [this, sheet] {
    if (approvalSheet_ == sheet) approvalSheet_ = nullptr;
  });
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->setWindowModality(Qt::WindowModal);
  // Approved or cancelled, back where the enrolment began: the selection
  // sheet that opened it has gone, and without a window manager nothing
  // makes the page's window active again.
  focusReturnsToOpener(sheet, enrollmentOpener_ ? enrollmentOpener_.data() : QApplication::focusWidget());
  sheet->open();
}

void AccountSyncView::enroll(const Skill& skill) {
  if (QWidget* focus = QApplication::focusWidget(); focus && focus->window() == window()) enrollmentOpener_ = focus;
  std::optional<TrackedSource> tracked;
  if (const auto record = library_.hostRecords().find(skill.id()); record != library_.hostRecords().end())
    tracked = record->second.source;
  enrollment_ = Enrollment{skill, tracked};
  present(enrollmentSheet_, new EnrollmentSelection(account_, skill, std::move(tracked), window()),
          [this] { enrollment_.reset(); });
}

void AccountSyncView::install(const SyncCloudSkill& skill) {
  installation_ = skill;
  present(installationSheet_, new DestinationSelection(account_, skill, window()), [this] { installation_.reset(); });
}

void AccountSyncView::keepCopy(const SyncPendingOperation& operation) {
  recoveryCopy_ = operation;
  present(recoveryCopySheet_, new DestinationSelection(account_, operation, window()),
          [this] { recoveryCopy_.reset(); });
}

void AccountSyncView::showHistory() {
  // The section has opened the history it asks for; a sheet this one
  // replaces must not clear it.
  history_ = true;
  present(historySheet_, new CloudHistoryView(account_, prompts(), window()), [this] {
    history_ = false;
    account_.clearHistory();
  });
}

void AccountSyncView::confirmDeletion(const SyncCloudSkill& skill) {
  if (deletion_) return;
  deletion_ = skill;
  const QPointer<AccountSyncView> alive(this);
  const std::string informative = kDeleteStart + skill.metadata.displayName + kDeleteEnd;
  const AlertAnswer answer = prompts().alert(kDeleteQuestion, informative, {kDeleteAction, kCancel});
  // The alert waits in an event loop of its own, long enough for the page
  // to go away.
  if (!alive) return;
  const auto confirmed = std::exchange(deletion_, std::nullopt);
  if (answer.button == 0 && confirmed) account_.deleteCloud(confirmed->skillId);
}

UserPrompts& AccountSyncView::prompts() {
  // The window always gives the model its prompts; a model made without
  // them answers no question.
  static const std::shared_ptr<UserPrompts> unanswered = unansweredPrompts();
  return library_.options().prompts ? *library_.options().prompts : *unanswered;
}

void AccountSyncView::present(QPointer<QDialog>& shown, QDialog* sheet, std::function<void()> closed) {
  dismiss(std::exchange(shown, nullptr));
  shown = sheet;
  connect(sheet, &QDialog::finished, this, [&shown, sheet, closed = std::move(closed)] {
    if (shown != sheet) return;
    shown = nullptr;
    closed();
  });
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->setWindowModality(Qt::WindowModal);
  // Closed, back on the control that opened it, its window active again.
  focusReturnsToOpener(sheet);
  sheet->open();
}

}  // namespace ruroz
