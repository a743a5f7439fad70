#include "hosted_publication_view.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <utility>

#include "account_outcome.h"
#include "brand.h"
#include "collections/collection_version_view.h"
#include "hosted_version.h"
#include "provenance.h"
#include "publishing_permission_prompt.h"
#include "ruroz_skill_core/build_environment.h"
#include "ruroz_skill_core/qt_text.h"
#include "ruroz_skill_core/records/record_rules.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/style.h"
#include "ruroz_window_shell/telling.h"
#include "sharing/skill_sharing_section.h"

namespace ruroz {

namespace {

constexpr char kPublishMySkill[] = "Publish My Skill";
constexpr char kMakePublic[] = "Make Public on Zevaved";
constexpr char kDone[] = "Done";
constexpr char kUnavailable[] =
    "Publishing isn\u2019t available right now. Your skills on this computer aren\u2019t affected.";
constexpr char kReconnect[] =
    "Open Account & Sync to finish reconnecting this computer, then come back here to publish.";
constexpr char kDetachWarning[] =
    "This computer didn\u2019t finish disconnecting from your groups. Open Account & Sync to fix this before signing "
    "in again.";
constexpr char kSkillToPublish[] = "Skill to publish";
constexpr char kChooseASkill[] = "Choose a skill";
constexpr char kLoadThisSkill[] = "Load This Skill";
// How often the values that wait for the focus look whether it came.
constexpr std::chrono::milliseconds kValuesWaitStep{50};
constexpr char kFilesLabel[] = "Files that will be public";
// Said for the files' install name: whoever installs the public skill names its folder.
constexpr char kNamedByInstaller[] = "Chosen by each person who installs it.";
constexpr char kTitleField[] = "Public title (1\u2013100 characters)";
constexpr char kSummaryField[] = "Public summary (up to 1,024 characters)";
constexpr char kLicenseField[] = "License / redistribution terms (1\u2013500 characters)";
constexpr char kCreditField[] = "Original source credit (optional, up to 2,048 characters)";
constexpr char kAddressPath[] = "/u/<you>/skills/";
constexpr char kAddressPlaceholder[] = "web-address";
constexpr char kAddressValid[] = "This is the skill\u2019s web address on your setup.";
constexpr char kAddressRule[] = "Use lowercase letters, numbers and single hyphens, up to 64 characters.";
constexpr char kSaveDraft[] = "Save Draft";
constexpr char kDraftNote[] =
    "Saving a draft doesn\u2019t publish anything. Your skill stays private until you publish it.";
constexpr char kFormRefused[] = "Check the title, summary, license and web address, then save again.";
constexpr char kDraftSavedResult[] = "Draft saved. Your skill stays private until you publish it.";
constexpr char kHidden[] = "Published, but hidden while your setup isn\u2019t public.";
constexpr char kOpenZevaved[] = "Open Zevaved \u2197";
constexpr char kPendingStart[] = "Pending address change: \u2026/skills/";
constexpr char kPendingEnd[] = " takes effect when you publish.";

constexpr std::size_t kTitleCut = 100;
constexpr std::size_t kSummaryCut = 1024;
constexpr int kFilesPageSize = 24;
constexpr int kFieldLines = 6;  // a growing field scrolls beyond this

// The longest start of the text that holds at most `count` Unicode scalars
// (the count the save checks, so that a filled title is never refused as
// too long) and ends between two user-perceived characters (so that no
// accent is cut from its letter).
std::string firstCharacters(const std::string& text, std::size_t count) {
  const QString whole = qtext(text);
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, whole);
  std::size_t scalars = 0;
  qsizetype end = 0;
  while (true) {
    const qsizetype next = graphemes.toNextBoundary();
    if (next == -1) return text;
    for (qsizetype i = end; i < next; ++i)
      if (!whole[i].isLowSurrogate()) ++scalars;
    if (scalars > count) break;
    end = next;
  }
  return whole.left(end).toStdString();
}

// The text exactly as typed: the editor keeps its lines as blocks, and only
// those turn back into line breaks.
std::string typed(const QPlainTextEdit* field) {
  QString raw = field->document()->toRawText();
  raw.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
  return raw.toStdString();
}

QLabel* secondaryLine(const QString& text, const char* name, Style::Text style, QWidget* parent) {
  auto* label = plainLabel(text, name, style, parent);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  Style::setTextColor(label, Style::label(Style::Label::secondary));
  return label;
}

QLabel* orangeLine(const char* name, QWidget* parent, const QString& text = QString()) {
  auto* label = plainLabel(text, name, parent);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  Style::setTextColor(label, Brand::attention);
  return label;
}

// A caption over a field: the field's own words, which its placeholder
// repeats while it is empty.
QLabel* fieldLabel(const char* text, const char* name, QWidget* parent) {
  auto* label = plainLabel(QString::fromUtf8(text), name, Style::Text::caption, parent);
  Style::setTextColor(label, Style::label(Style::Label::secondary));
  return label;
}

// A text field that grows with its lines up to a few, then scrolls.
QPlainTextEdit* growingField(const char* title, const char* name, QWidget* parent) {
  auto* field = new QPlainTextEdit(parent);
  field->setObjectName(name);
  field->setPlaceholderText(QString::fromUtf8(title));
  field->setAccessibleName(QString::fromUtf8(title));
  field->setTabChangesFocus(true);
  field->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto fit = [field] {
    const int lines = std::clamp(static_cast<int>(field->document()->size().height()), 1, kFieldLines);
    const int margin = static_cast<int>(field->document()->documentMargin());
    field->setFixedHeight(lines * field->fontMetrics().lineSpacing() + 2 * margin + 2 * field->frameWidth() + 4);
  };
  QObject::connect(field->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, field, fit);
  fit();
  return field;
}

void setIfDifferent(QLineEdit* field, const std::string& value) {
  const QString text = qtext(value);
  if (field->text() == text) return;
  const QSignalBlocker quiet(field);
  field->setText(text);
}

void setIfDifferent(QPlainTextEdit* field, const std::string& value) {
  if (typed(field) == value) return;
  const QSignalBlocker quiet(field);
  field->setPlainText(qtext(value));
}

}  // namespace

HostedPublicationView::HostedPublicationView(PersonalSyncSession& account, std::optional<SyncCloudSkill> skill,
                                             std::shared_ptr<UserPrompts> prompts, std::shared_ptr<Desktop> desktop,
                                             QWidget* parent)
    : QDialog(parent),
      account_(account),
      skill_(std::move(skill)),
      prompts_(std::move(prompts)),
      desktop_(std::move(desktop)),
      freshID_(record_rules::newID()) {
  setObjectName(QStringLiteral("publicationSheet"));
  setWindowModality(Qt::WindowModal);
  setMinimumSize(kMinimumWidth, kMinimumHeight);
  const QString title = QString::fromUtf8(skill_ ? kMakePublic : kPublishMySkill);
  setWindowTitle(title);
  // Its texts are heard as it opens, not again as it comes back from a
  // confirmation, before the answer.
  toldAsItOpens(this);

  // What the session holds when the sheet opens is no change.
  seenGrant_ = account_.publicationGrant();
  signedIn_ = account_.identity().has_value();
  if (account_.hostedSource()) seenSourceRevision_ = account_.hostedSource()->revision.revisionId;
  seenDraft_ = account_.hostedDraft();
  seenAddress_ = account_.hostedAddress();

  // Before the sheet's outcome hears the session go idle: a load the
  // permission's answer started is under way when "Allow Publishing" ends,
  // which then ends with it, on the loaded form.
  connect(&account_, &PersonalSyncSession::busyChanged, this, &HostedPublicationView::busyChanged);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(16);

  done_ = new QPushButton(QString::fromUtf8(kDone));
  done_->setObjectName(QStringLiteral("done"));
  connect(done_, &QPushButton::clicked, this, &HostedPublicationView::reject);
  column->addWidget(sheetTitleRow(title, "sheetTitle", done_, this));

  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("publicationScroll"));
  // No stop of its own: Tab goes from Done straight to the sheet's first
  // control, which the area scrolls into view.
  scroll->setFocusPolicy(Qt::NoFocus);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget(scroll);
  auto* stack = flushColumn(content, 16);

  // The gate: exactly one of its line, the permission prompt and the form.
  gate_ = selectableLine(QString(), "gateText", content);
  stack->addWidget(gate_);
  prompt_ = new PublishingPermissionPrompt(account_, content);
  prompt_->handOnTo([this]() -> QWidget* { return skill_ ? static_cast<QWidget*>(titleField_) : chooser_; });
  stack->addWidget(prompt_);

  form_ = new QWidget(content);
  form_->setObjectName(QStringLiteral("publicationForm"));
  auto* formColumn = flushColumn(form_, 16);
  formColumn->addWidget(buildChooser(form_));
  load_ = new QPushButton(QString::fromUtf8(kLoadThisSkill), form_);
  load_->setObjectName(QStringLiteral("loadSkill"));
  load_->setAutoDefault(false);
  connect(load_, &QPushButton::clicked, this, &HostedPublicationView::prepare);
  formColumn->addWidget(load_, 0, Qt::AlignLeft);
  formColumn->addWidget(buildSource(form_));
  formColumn->addWidget(buildPublishing(form_));
  address_ = new QWidget(form_);
  address_->setObjectName(QStringLiteral("addressLines"));
  addressLines_ = flushColumn(address_, 4);
  formColumn->addWidget(address_);
  buildPendingParts(form_, formColumn);
  stack->addWidget(form_);

  stack->addWidget(buildFoot(content));
  stack->addStretch(1);
  scroll->setWidget(content);
  column->addWidget(scroll, 1);

  connect(&account_, &PersonalSyncSession::hostedSourceChanged, this, &HostedPublicationView::sourceChanged);
  connect(&account_, &PersonalSyncSession::hostedDraftChanged, this, &HostedPublicationView::draftChanged);
  connect(&account_, &PersonalSyncSession::hostedAddressChanged, this, &HostedPublicationView::addressChanged);
  connect(&account_, &PersonalSyncSession::publicationGrantChanged, this, &HostedPublicationView::grantChanged);
  connect(&account_, &PersonalSyncSession::identityChanged, this, &HostedPublicationView::identityChanged);
  connect(&account_, &PersonalSyncSession::changed, this, &HostedPublicationView::redraw);
  redraw();
}

HostedPublicationView::~HostedPublicationView() = default;

// --- Building ------------------------------------------------------------------------

QWidget* HostedPublicationView::buildChooser(QWidget* parent) {
  chooserRow_ = new QWidget(parent);
  chooserRow_->setObjectName(QStringLiteral("skillChooserRow"));
  auto* row = flushRow(chooserRow_, 8);
  row->addWidget(plainLabel(QString::fromUtf8(kSkillToPublish), "skillChooserLabel", chooserRow_), 0, Qt::AlignVCenter);
  chooser_ = new QComboBox(chooserRow_);
  chooser_->setObjectName(QStringLiteral("skillChooser"));
  chooser_->setAccessibleName(QString::fromUtf8(kSkillToPublish));
  chooser_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  chooser_->addItem(QString::fromUtf8(kChooseASkill), QString());
  // Once the box has told its new choice: the sheet the choice redraws
  // sends many changes, behind which a screen reader drops the box's words.
  connect(chooser_, &QComboBox::currentIndexChanged, this, [this] {
    QMetaObject::invokeMethod(this, [this] { chooserChanged(chooser_->currentIndex()); }, Qt::QueuedConnection);
  });
  row->addWidget(chooser_, 0, Qt::AlignVCenter);
  row->addStretch(1);
  return chooserRow_;
}

QWidget* HostedPublicationView::buildSource(QWidget* parent) {
  source_ = new QWidget(parent);
  source_->setObjectName(QStringLiteral("sourceFields"));
  auto* column = flushColumn(source_, 10);

  auto* holder = new QWidget(source_);
  provenanceHolder_ = flushColumn(holder, 0);
  column->addWidget(holder);
  files_ = new CollectionVersionView(CollectionVersionPresentation{}, kFilesPageSize, source_);
  files_->setObjectName(QStringLiteral("sourceFiles"));
  column->addWidget(files_);

  auto redrawAfterEdit = [this] {
    disclosed_ = false;
    redraw();
  };

  column->addWidget(fieldLabel(kTitleField, "publicTitleLabel", source_));
  titleField_ = new QLineEdit(source_);
  titleField_->setObjectName(QStringLiteral("publicTitle"));
  titleField_->setPlaceholderText(QString::fromUtf8(kTitleField));
  titleField_->setAccessibleName(QString::fromUtf8(kTitleField));
  connect(titleField_, &QLineEdit::textEdited, this, [this](const QString& text) {
    setTitle(text.toStdString());
    setIfDifferent(slugField_, slug_);
    redraw();
  });
  column->addWidget(titleField_);

  column->addWidget(fieldLabel(kSummaryField, "publicSummaryLabel", source_));
  summaryField_ = growingField(kSummaryField, "publicSummary", source_);
  connect(summaryField_, &QPlainTextEdit::textChanged, this, [this, redrawAfterEdit] {
    summary_ = typed(summaryField_);
    redrawAfterEdit();
  });
  column->addWidget(summaryField_);

  column->addWidget(fieldLabel(kLicenseField, "publicLicenseLabel", source_));
  licenseField_ = growingField(kLicenseField, "publicLicense", source_);
  connect(licenseField_, &QPlainTextEdit::textChanged, this, [this, redrawAfterEdit] {
    license_ = typed(licenseField_);
    redrawAfterEdit();
  });
  column->addWidget(licenseField_);

  column->addWidget(fieldLabel(kCreditField, "sourceCreditLabel", source_));
  creditField_ = growingField(kCreditField, "sourceCredit", source_);
  connect(creditField_, &QPlainTextEdit::textChanged, this, [this, redrawAfterEdit] {
    credit_ = typed(creditField_);
    redrawAfterEdit();
  });
  column->addWidget(creditField_);

  // The web address: the service's host and the user's skills path, then
  // the last segment the user may edit.
  auto* addressGroup = new QWidget(source_);
  auto* addressColumn = flushColumn(addressGroup, 4);
  auto* addressRow = flushRow(nullptr, 4);
  addressPrefix_ = plainLabel(qtext(account_.configuration().issuer().host().toStdString() + kAddressPath),
                              "addressPrefix", addressGroup);
  Style::setTextColor(addressPrefix_, Style::label(Style::Label::secondary));
  addressRow->addWidget(addressPrefix_, 0, Qt::AlignVCenter);
  slugField_ = new QLineEdit(addressGroup);
  slugField_->setObjectName(QStringLiteral("webAddress"));
  slugField_->setPlaceholderText(QString::fromUtf8(kAddressPlaceholder));
  slugField_->setAccessibleName(QString::fromUtf8(kAddressPlaceholder));
  connect(slugField_, &QLineEdit::textEdited, this, [this](const QString& text) {
    const std::string value = text.toStdString();
    // The title's own slug keeps the address following the title.
    if (value != HostedSlug::fromTitle(title_)) slugEdited_ = true;
    setSlug(value);
    redraw();
  });
  addressRow->addWidget(slugField_, 1);
  addressColumn->addLayout(addressRow);
  addressCaption_ = plainLabel(QString(), "addressCaption", Style::Text::caption, addressGroup);
  addressCaption_->setWordWrap(true);
  addressColumn->addWidget(addressCaption_);
  column->addWidget(addressGroup);

  saveDraft_ = new QPushButton(QString::fromUtf8(kSaveDraft), source_);
  saveDraft_->setObjectName(QStringLiteral("saveDraft"));
  saveDraft_->setAutoDefault(false);
  connect(saveDraft_, &QPushButton::clicked, this, &HostedPublicationView::save);
  column->addWidget(saveDraft_, 0, Qt::AlignLeft);
  auto* note = plainLabel(QString::fromUtf8(kDraftNote), "draftNote", Style::Text::caption, source_);
  note->setWordWrap(true);
  column->addWidget(note);
  return source_;
}

QWidget* HostedPublicationView::buildFoot(QWidget* parent) {
  auto* foot = new QWidget(parent);
  foot->setObjectName(QStringLiteral("sheetFoot"));
  auto* column = flushColumn(foot, 8);
  detachWarning_ = orangeLine("detachWarning", foot, QString::fromUtf8(kDetachWarning));
  column->addWidget(detachWarning_);
  cleanupWarning_ = orangeLine("cleanupWarning", foot, qtext(PersonalSyncSession::cleanupWarningText));
  column->addWidget(cleanupWarning_);
  message_ = secondaryLine(QString(), "sessionMessage", Style::Text::body, foot);
  // A Tab stop while shown ("Publishing is on for this computer."), so that
  // it can be read again.
  message_->setFocusPolicy(Qt::TabFocus);
  message_->hide();
  column->addWidget(message_);
  // The sheet's result line: every work button of the sheet ends on it.
  outcome_ = new AccountOutcome(account_, message_, AccountOutcome::Standing::elsewhere);
  formError_ = orangeLine("formError", foot);
  column->addWidget(formError_);
  progress_ = new BusyIndicator(foot);
  progress_->setObjectName(QStringLiteral("progress"));
  progress_->setFixedSize(120, 6);
  column->addWidget(progress_, 0, Qt::AlignLeft);
  return foot;
}

// --- The skill and its loading ----------------------------------------------------------

std::optional<SyncCloudSkill> HostedPublicationView::chosen() const {
  if (skill_) return skill_;
  if (skillID_.empty() || !account_.status()) return std::nullopt;
  for (const auto& cloud : account_.status()->cloudLibrary())
    if (cloud.skillId == skillID_ && cloud.state == "active") return cloud;
  return std::nullopt;
}

void HostedPublicationView::prepare() {
  const auto skill = chosen();
  if (!skill || !account_.publicationGrant()) return;
  // The session ignores a call while it is busy: this one waits its turn.
  if (account_.busy()) {
    prepareWhenIdle_ = true;
    return;
  }
  prepareWhenIdle_ = false;
  account_.preparePublication(*skill);
}

void HostedPublicationView::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (opened_) return;
  opened_ = true;
  if (!skill_) return;
  skillID_ = skill_->skillId;
  prepare();
}

void HostedPublicationView::grantChanged() {
  const bool grant = account_.publicationGrant();
  if (grant && !seenGrant_) prepare();
  seenGrant_ = grant;
}

void HostedPublicationView::identityChanged() {
  const bool wasSignedIn = std::exchange(signedIn_, account_.identity().has_value());
  if (signedIn_ || !wasSignedIn || !isVisible()) return;
  // What the sheet answered before belongs to the sign-in that went: an
  // action still waiting ends with the sign-out, telling nothing of its
  // own, and the result line goes.
  outcome_->abandon(QStringLiteral("signed out meanwhile: the sheet tells it needs a sign-in"));
  message_->clear();
  message_->hide();
  error_.reset();
  // Once the sign-out has taken the rest (the grant) with the identity.
  QMetaObject::invokeMethod(this, &HostedPublicationView::tellSignedOut, Qt::QueuedConnection);
}

void HostedPublicationView::tellSignedOut() {
  if (signedIn_) return;
  redraw();
  prompt_->tellSignedOut();
}

void HostedPublicationView::busyChanged() {
  if (account_.busy() || !prepareWhenIdle_) return;
  // Once the session's operation has wound down completely.
  QTimer::singleShot(0, this, [this] {
    if (prepareWhenIdle_ && !account_.busy()) prepare();
  });
}

void HostedPublicationView::chooserChanged(int index) {
  const std::string id = chooser_->itemData(index).toString().toStdString();
  if (id == skillID_) return;
  skillID_ = id;
  disclosed_ = false;
  freshID_ = record_rules::newID();
  prepare();
  redraw();
}

// --- The change rules -------------------------------------------------------------------

void HostedPublicationView::setTitle(const std::string& title) {
  if (title == title_) return;
  title_ = title;
  if (!slugEdited_) setSlug(HostedSlug::fromTitle(title_));
  disclosed_ = false;
}

void HostedPublicationView::setSlug(const std::string& slug) {
  if (slug == slug_) return;
  slug_ = slug;
  disclosed_ = false;
}

void HostedPublicationView::sourceChanged() {
  const auto& source = account_.hostedSource();
  std::optional<std::string> revision;
  if (source) revision = source->revision.revisionId;
  if (revision == seenSourceRevision_) return;
  seenSourceRevision_ = revision;
  // A saved draft holds the form; the source fills it only before one.
  if (!source || account_.hostedDraft()) return;
  const SyncMetadata& metadata = source->revision.metadata;
  slugEdited_ = false;
  setTitle(firstCharacters(metadata.displayName, kTitleCut));
  summary_ = firstCharacters(metadata.description, kSummaryCut);
  license_ = metadata.provenance.license.value_or("");
  credit_ = metadata.provenance.author.value_or("");
  setSlug(HostedSlug::fromTitle(title_));
  disclosed_ = false;
  showValues();
}

void HostedPublicationView::draftChanged() {
  const auto& draft = account_.hostedDraft();
  if (draft == seenDraft_) return;
  seenDraft_ = draft;
  if (!draft) return;
  setTitle(draft->title);
  summary_ = draft->summary;
  license_ = draft->license;
  credit_ = draft->sourceCredit.value_or("");
  disclosed_ = false;
  showValues();
}

void HostedPublicationView::addressChanged() {
  const auto& address = account_.hostedAddress();
  if (address == seenAddress_) return;
  seenAddress_ = address;
  if (!address || !(address->draftSlug || address->slug)) return;
  setSlug(address->draftSlug ? *address->draftSlug : *address->slug);
  slugEdited_ = true;
  showValues();
}

void HostedPublicationView::showValues() {
  valuesWaiting_ = true;
  showWaitingValues();
}

void HostedPublicationView::showWaitingValues() {
  if (!valuesWaiting_ || form_->isHidden()) return;
  // The answer that shows the form (Allow Publishing…) moves the focus into
  // it once the skill has loaded. A field filled before that move tells the
  // screen reader of its caret only as the focus arrives there, and the
  // screen reader, handling that caret move after the focus came, takes the
  // focus as moved without a word. So while an answer is on its way from
  // outside the form, the fields fill once the focus has come, or once no
  // answer is waiting to move it.
  const QWidget* focus = QApplication::focusWidget();
  if (outcome_->running() && !(focus && form_->isAncestorOf(focus))) {
    if (!valuesWait_) {
      valuesWait_ = new QTimer(this);
      valuesWait_->setSingleShot(true);
      valuesWait_->setInterval(kValuesWaitStep);
      connect(valuesWait_, &QTimer::timeout, this, &HostedPublicationView::showWaitingValues);
    }
    if (!valuesWait_->isActive()) valuesWait_->start();
    return;
  }
  valuesWaiting_ = false;
  setIfDifferent(titleField_, title_);
  setIfDifferent(summaryField_, summary_);
  setIfDifferent(licenseField_, license_);
  setIfDifferent(creditField_, credit_);
  setIfDifferent(slugField_, slug_);
}

// --- Saving -------------------------------------------------------------------------------

std::optional<std::string> HostedPublicationView::savedSlug() const {
  const auto& address = account_.hostedAddress();
  const auto& draft = account_.hostedDraft();
  if (!address || !draft || address->publicationId != draft->publicationId) return std::nullopt;
  return address->draftSlug ? address->draftSlug : address->slug;
}

bool HostedPublicationView::matchesSavedDraft(const HostedDraft& draft) const {
  if (title_ != draft.title || summary_ != draft.summary || license_ != draft.license) return false;
  if (credit_.empty() ? draft.sourceCredit.has_value() : draft.sourceCredit != credit_) return false;
  if (const auto saved = savedSlug(); saved && *saved != slug_) return false;
  const auto& source = account_.hostedSource();
  return source && source->revision.revisionId == draft.revisionId;
}

void HostedPublicationView::save() {
  std::optional<std::string> credit;
  if (!credit_.empty()) credit = credit_;
  std::optional<std::string> slug = slug_;
  if (const auto saved = savedSlug(); saved && *saved == slug_) slug.reset();
  auto input = HostedDraftInput::create(title_, summary_, license_, std::move(credit), std::move(slug));
  if (!input) {
    error_ = kFormRefused;
    redraw();
    outcome_->refuseAtOnce(saveDraft_, formError_, QString::fromUtf8(kFormRefused));
    return;
  }
  error_.reset();
  const auto& draft = account_.hostedDraft();
  // A draft saved ends without a message; one whose address wasn't
  // confirmed, or that the service settled otherwise, says so.
  outcome_->begin(saveDraft_, [] { return QString::fromUtf8(kDraftSavedResult); },
                  [](const std::string& message) { return message == PersonalSyncSession::changeAcceptedText; });
  account_.savePublicationDraft(*input, draft ? draft->publicationId : freshID_);
  redraw();
}

void HostedPublicationView::reject() {
  if (account_.busy()) return;
  QDialog::reject();
}

// --- Drawing ------------------------------------------------------------------------------

void HostedPublicationView::redraw() {
  const bool busy = account_.busy();
  done_->setEnabled(!busy);

  const bool off = !account_.configuration().enabled() || !account_.hostedAvailable();
  const bool grantless = !off && !account_.publicationGrant();
  const bool recovering = !off && !grantless && account_.deviceRecovery().has_value();
  const bool formShown = !off && !grantless && !recovering;
  gate_->setText(QString::fromUtf8(off ? kUnavailable : kReconnect));
  gate_->setVisible(off || recovering);
  prompt_->setVisible(grantless);
  form_->setVisible(formShown);
  if (formShown) showWaitingValues();
  if (formShown) {
    redrawChooser();
    redrawSource();
    redrawPublishing();
    redrawAddress();
    redrawOperations();
  }
  redrawFoot();
}

void HostedPublicationView::redrawChooser() {
  chooserRow_->setVisible(!skill_);
  if (skill_) return;
  std::vector<std::pair<std::string, std::string>> entries;
  if (account_.status())
    for (const auto& cloud : account_.status()->cloudLibrary())
      if (cloud.state == "active") entries.emplace_back(cloud.skillId, cloud.metadata.displayName);
  std::string builtFrom;
  for (const auto& [id, name] : entries) builtFrom += id + '\n' + name + '\n';
  if (builtFrom != chooserBuiltFrom_) {
    chooserBuiltFrom_ = builtFrom;
    const QSignalBlocker quiet(chooser_);
    while (chooser_->count() > 1) chooser_->removeItem(1);
    for (const auto& [id, name] : entries) chooser_->addItem(qtext(name), qtext(id));
  }
  const int at = chooser_->findData(qtext(skillID_));
  if (at >= 0 && at != chooser_->currentIndex()) {
    const QSignalBlocker quiet(chooser_);
    chooser_->setCurrentIndex(at);
  }
}

void HostedPublicationView::redrawSource() {
  const bool busy = account_.busy();
  const auto picked = chosen();
  const auto& source = account_.hostedSource();
  const bool shown = source && picked && picked->skillId == source->skill.skillId;
  source_->setVisible(shown);
  load_->setVisible(!shown && picked && !busy);
  if (shown) {
    const std::string builtFrom = source->skill.skillId + '/' + source->revision.revisionId;
    if (builtFrom != sourceBuiltFrom_) {
      sourceBuiltFrom_ = builtFrom;
      if (provenance_) {
        provenanceHolder_->removeWidget(provenance_);
        provenance_->hide();
        provenance_->setParent(nullptr);
        provenance_->deleteLater();
      }
      provenance_ = provenance(source->revision.metadata, provenanceHolder_->parentWidget());
      provenance_->setObjectName(QStringLiteral("provenance"));
      provenanceHolder_->addWidget(provenance_);
      provenance_->show();
      files_->setVersion(hostedVersion(source->bundle, source->revision.revisionId, kFilesLabel,
                                       source->validation.data(), {source->skill.skillId, {}, kNamedByInstaller}));
    }
  }
  const bool valid = HostedSlug::valid(slug_);
  if (captionValid_ != valid) {
    captionValid_ = valid;
    addressCaption_->setText(QString::fromUtf8(valid ? kAddressValid : kAddressRule));
    Style::setTextColor(addressCaption_, valid ? Style::label(Style::Label::secondary) : Style::Tint(Brand::attention));
  }
  saveDraft_->setEnabled(!busy && valid);
}

void HostedPublicationView::redrawAddress() {
  const auto& address = account_.hostedAddress();
  const auto& draft = account_.hostedDraft();
  const bool shown = address && draft && address->publicationId == draft->publicationId;
  if (!shown) {
    address_->hide();
    return;
  }

  // What the lines show: the public page (and whether it is the service's
  // own), else the hidden-setup line, and the pending address change.
  std::optional<std::string> page;
  if (address->canonicalUrl) {
    const QUrl parsed(qtext(*address->canonicalUrl), QUrl::StrictMode);
    if (parsed.isValid() && !parsed.scheme().isEmpty()) page = address->canonicalUrl;
  }
  const bool own = page && SkillSharingSection::canonicalPage(*page, address->slug, account_.configuration().issuer());
  const bool hidden = !page && draft->status == "published" && !address->setupPublic;
  std::optional<std::string> pending;
  if (address->draftSlug && address->slug && *address->draftSlug != *address->slug) pending = address->draftSlug;
  const std::string builtFrom =
      (page ? "p" + *page : "-") + (own ? "o" : "-") + (hidden ? "h" : "-") + '\n' + pending.value_or("");
  if (builtFrom == addressBuiltFrom_) {
    address_->setVisible(addressLines_->count() > 0);
    return;
  }
  addressBuiltFrom_ = builtFrom;

  while (QLayoutItem* item = addressLines_->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      widget->hide();
      widget->setParent(nullptr);
      widget->deleteLater();
    }
    delete item;
  }
  if (page) {
    const QString label = qtext(SkillSharingSection::publicAtText(*page));
    // The address comes from the service: only the service's own page of
    // this publication goes to the desktop's opener; anything else (a file:
    // address, another site) is shown as text.
    if (own) {
      auto* link = linkButton(label, "publicAddress", address_);
      link->setToolTip(plainToolTip(qtext(*page)));
      connect(link, &QPushButton::clicked, this, [this, at = *page] { openAddress(at); });
      addressLines_->addWidget(link, 0, Qt::AlignLeft);
    } else {
      auto* text = selectableLine(label, "publicAddress", address_);
      // A Tab stop, as the link would be.
      text->setFocusPolicy(Qt::StrongFocus);
      addressLines_->addWidget(text);
    }
  } else if (hidden) {
    auto* row = new QWidget(address_);
    auto* line = flushRow(row, 8);
    auto* text = secondaryLine(QString::fromUtf8(kHidden), "hiddenSetup", Style::Text::body, row);
    text->setWordWrap(false);
    line->addWidget(text, 0, Qt::AlignVCenter);
    auto* edit = linkButton(QString::fromUtf8(kOpenZevaved), "openSetupEdit", row);
    connect(edit, &QPushButton::clicked, this, [this] { openAddress(MacBuildEnvironment::current().website("edit")); });
    line->addWidget(edit, 0, Qt::AlignVCenter);
    line->addStretch(1);
    addressLines_->addWidget(row);
  }
  if (pending)
    addressLines_->addWidget(
        secondaryLine(QString::fromUtf8(kPendingStart) + qtext(*pending) + QString::fromUtf8(kPendingEnd),
                      "pendingAddress", Style::Text::caption, address_));
  // Shown now, not on the next turn of the event loop.
  for (int i = 0; i < addressLines_->count(); ++i)
    if (QWidget* line = addressLines_->itemAt(i)->widget()) line->show();
  // No lines take no room.
  address_->setVisible(addressLines_->count() > 0);
}

void HostedPublicationView::openAddress(const std::string& address) {
  if (desktop_) desktop_->openURL(address);
}

void HostedPublicationView::redrawFoot() {
  detachWarning_->setVisible(account_.groupDetachWarning());
  cleanupWarning_->setVisible(account_.cleanupWarning());
  // The session's message, once it is this sheet's (the outcome shows it);
  // one that merely went (the next operation began) leaves the last result.
  if (const auto& message = account_.message()) outcome_->show(qtext(*message));
  formError_->setText(error_ ? qtext(*error_) : QString());
  formError_->setVisible(error_.has_value());
  progress_->setVisible(account_.busy());
}

}  // namespace ruroz
