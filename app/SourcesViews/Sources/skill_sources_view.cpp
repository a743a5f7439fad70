#include "Sources/skill_sources_view.h"

#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "ruroz_app_core/library_model.h"
#include "ruroz_skill_core/qt_text.h"
#include "ruroz_skill_core/saved_skill_sources.h"
#include "ruroz_window_shell/action_outcome.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/style.h"
#include "ruroz_window_shell/symbols.h"
#include "ruroz_window_shell/telling.h"

namespace ruroz {

namespace {

constexpr int kSourcesPadding = 24;
constexpr int kSourcesSpacing = 16;
constexpr int kRowSpacing = 12;
constexpr int kSourcesRowPadding = 5;
constexpr int kListPadding = 10;
constexpr int kBoxSpacing = 10;
constexpr int kBoxPadding = 8;
constexpr int kLinkSpacing = 20;

constexpr auto kRepositories = "Repositories";
constexpr auto kSavedSkills = "Saved individual skills";
constexpr auto kOpenRepository = "Open repository on GitHub";
constexpr auto kRemove = "Remove";
constexpr auto kPlaceholder = "GitHub URL or owner/repository";
constexpr auto kAddRepository = "Add Repository";
constexpr auto kNote =
    "Disabling or removing a source only changes Discover. Installed skills stay in your library. Catalogues "
    "refresh daily, or when you click Refresh.";
constexpr auto kFindMore = "Find more skills";
constexpr auto kBrowse = "Browse a directory, then paste the skill publisher\u2019s GitHub repository above.";
constexpr auto kListingLabel = "skills.sh \u2197";
constexpr auto kTopicLabel = "GitHub agent skills \u2197";
constexpr auto kAddExpo = "Add Expo Skills";
constexpr auto kNotEndorsed =
    "Community listings aren\u2019t endorsements. Review the publisher, requirements and licence before installing.";
constexpr auto kSourcesDone = "Done";

QPushButton* button(const char* text, const char* name, QWidget* parent = nullptr) {
  auto* push = new QPushButton(qtext(text), parent);
  push->setObjectName(name);
  // Return in the field adds what it holds and nothing else: no button of
  // the page or of a dialog around it may take the key.
  push->setAutoDefault(false);
  push->setDefault(false);
  return push;
}

QPushButton* borderless(const char* text, const char* name, const QString& accessibleName, QWidget* parent) {
  auto* push = button(text, name, parent);
  push->setFlat(true);
  push->setAccessibleName(accessibleName);
  return push;
}


QLabel* secondary(const char* text, const char* name, Style::Text style) {
  auto* label = plainLabel(qtext(text), name, style);
  label->setWordWrap(true);
  Style::setLabelColor(label, Style::Label::secondary);
  return label;
}

QLabel* sectionHeader(const char* text, const char* name) {
  auto* label = plainLabel(qtext(text), name, Style::font(Style::Text::callout, QFont::DemiBold));
  Style::setLabelColor(label, Style::Label::secondary);
  return label;
}

// The web page a stored repository names. Entries are shown as the file
// holds them, so only an http or https address with a host gets a link:
// anything else handed to the desktop's opener could open a local file.
std::optional<QUrl> webPage(const std::string& repository) {
  const QUrl url(qtext(repository), QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
  if (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")) return std::nullopt;
  return url;
}

bool isDefault(const std::string& repository) {
  return std::ranges::any_of(RepositorySources::defaults(),
                             [&](const SkillRepository& d) { return d.repository == repository; });
}

// Takes a row out of its layout at once and frees it later: the row may hold
// the button whose click is being handled.
void discard(QWidget* row) {
  row->hide();
  row->setParent(nullptr);
  row->deleteLater();
}

}  // namespace

SkillSourcesView::SkillSourcesView(LibraryModel& model, bool embedded, QWidget* parent)
    : QWidget(parent), model_(model), embedded_(embedded) {
  setObjectName(QStringLiteral("skillSources"));
  setAccessibleName(qtext(kTitle));
  if (embedded_)
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  else
    setFixedSize(kWidth, kHeight);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kSourcesPadding, kSourcesPadding, kSourcesPadding, kSourcesPadding);
  column->setSpacing(kSourcesSpacing);

  auto* heading = new DialogHeading(qtext(kTitle), QStringLiteral("tray.2"), qtext(kSubtitle));
  heading->setObjectName("skillSourcesHeading");
  column->addWidget(heading);

  // The list of both sections, scrolled when it outgrows its place.
  auto* scroll = new QScrollArea;
  scroll->setObjectName("repositoryList");
  scroll->setAccessibleName(qtext(kRepositories));
  // No Tab stop of its own, where it would be heard as a bare filler: Tab
  // goes from the heading's controls to the rows.
  scroll->setFocusPolicy(Qt::NoFocus);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_ = scroll;
  auto* content = new QWidget;
  content->setObjectName("repositoryListContent");
  content->setBackgroundRole(QPalette::Base);
  content->setAutoFillBackground(true);
  auto* sections = new QVBoxLayout(content);
  sections->setContentsMargins(kListPadding, kListPadding, kListPadding, kListPadding);
  sections->setSpacing(0);
  sections->addWidget(sectionHeader(kRepositories, "repositoriesHeader"));
  repositoryRows_ = new QVBoxLayout;
  repositoryRows_->setSpacing(0);
  sections->addLayout(repositoryRows_);
  sections->addSpacing(kListPadding);
  savedHeader_ = sectionHeader(kSavedSkills, "savedSkillsHeader");
  savedHeader_->hide();
  sections->addWidget(savedHeader_);
  savedRows_ = new QVBoxLayout;
  savedRows_->setSpacing(0);
  sections->addLayout(savedRows_);
  sections->addStretch(1);
  scroll->setWidget(content);
  column->addWidget(scroll, 1);

  // The add row.
  auto* addRow = new QHBoxLayout;
  addRow->setSpacing(kRowSpacing);
  field_ = new QLineEdit;
  field_->setObjectName("repositoryField");
  field_->setPlaceholderText(qtext(kPlaceholder));
  field_->setAccessibleName(qtext(kPlaceholder));
  field_->setClearButtonEnabled(false);
  addRow->addWidget(field_, 1);
  addButton_ = button(kAddRepository, "addRepository");
  addRow->addWidget(addButton_);
  column->addLayout(addRow);

  column->addWidget(secondary(kNote, "sourcesNote", Style::Text::caption));

  // Where to find more.
  auto* findMore = new QGroupBox(qtext(kFindMore));
  findMore->setObjectName("findMoreSkills");
  auto* findColumn = new QVBoxLayout(findMore);
  findColumn->setContentsMargins(kBoxPadding, kBoxPadding, kBoxPadding, kBoxPadding);
  findColumn->setSpacing(kBoxSpacing);
  findColumn->addWidget(secondary(kBrowse, "browseNote", Style::Text::callout));
  auto* links = new QHBoxLayout;
  links->setSpacing(kLinkSpacing);
  auto* listing = linkButton(qtext(kListingLabel), "listingSite");
  listing->setToolTip(qtext(kListingSite));
  links->addWidget(listing);
  const QString topic = qtext(SkillRepository::webPrefix()) + qtext(kTopicPath);
  auto* topicLink = linkButton(qtext(kTopicLabel), "topicLink");
  topicLink->setToolTip(topic);
  links->addWidget(topicLink);
  links->addStretch(1);
  addExpo_ = button(kAddExpo, "addExpoSkills");
  links->addWidget(addExpo_);
  findColumn->addLayout(links);
  findColumn->addWidget(secondary(kNotEndorsed, "endorsementNote", Style::Text::caption));
  column->addWidget(findMore);

  messageLine_ = secondary("", "sourcesMessage", Style::Text::caption);
  messageLine_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  messageLine_->hide();
  column->addWidget(messageLine_);

  drawnBelowTheList_ = {field_, addButton_, listing, topicLink, addExpo_, messageLine_};
  if (!embedded_) {
    auto* done = button(kSourcesDone, "done");
    column->addWidget(dialogActions({done}, done, nullptr, this));
    connect(done, &QPushButton::clicked, this, &SkillSourcesView::doneRequested);
    drawnBelowTheList_.push_back(done);
  }

  connect(field_, &QLineEdit::textChanged, this, [this] { showState(); });
  connect(field_, &QLineEdit::returnPressed, this, [this] { add(field_->text()); });
  connect(addButton_, &QPushButton::clicked, this, [this] { add(field_->text()); });
  connect(addExpo_, &QPushButton::clicked, this, [this] { addFrom(addExpo_, qtext(kExpo)); });
  const auto open = [this](const QString& address) { model_.options().desktop->openURL(address.toStdString()); };
  connect(listing, &QPushButton::clicked, this, [open] { open(qtext(kListingSite)); });
  connect(topicLink, &QPushButton::clicked, this, [open, topic] { open(topic); });

  showState();
}

QDialog* SkillSourcesView::sheet(LibraryModel& model, QWidget* window) {
  auto* dialog = new QDialog(window);
  dialog->setObjectName("skillSourcesSheet");
  dialog->setWindowTitle(qtext(kTitle));
  dialog->setWindowModality(Qt::WindowModal);
  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* page = new SkillSourcesView(model, false, dialog);
  layout->addWidget(page);
  dialog->setFixedSize(kWidth, kHeight);
  connect(page, &SkillSourcesView::doneRequested, dialog, &QDialog::accept);
  return dialog;
}

// --- Showing ------------------------------------------------------------------------------

void SkillSourcesView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A window coming back from the task bar is no new visit.
  if (event->spontaneous()) return;
  load();
}

void SkillSourcesView::keyPressEvent(QKeyEvent* event) {
  // The field has added (or refused) already; the key must not go on to a
  // dialog that would press a button of its own.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void SkillSourcesView::load() {
  const auto& support = model_.library().support();
  auto sources = RepositorySources::load(support);
  if (!sources) {
    setMessage(sources.error().message);
    return;
  }
  sources_ = std::move(*sources);
  showRepositories();
  auto saved = SavedSkillSources::load(support);
  if (!saved) {
    setMessage(saved.error().message);
    return;
  }
  saved_ = std::move(*saved);
  showSavedSkills();
  ready_ = true;
  showState();
}

// --- Changes ------------------------------------------------------------------------------

void SkillSourcesView::save(std::vector<SkillRepository> list, QWidget* control) {
  outcome_.begin(control, qobject_cast<QCheckBox*>(control) ? ActionOutcome::WhileWorking::on
                                                           : ActionOutcome::WhileWorking::off);
  auto saved = RepositorySources::save(list, model_.library().support());
  if (saved) sources_ = std::move(list);
  // Also after a failure: a flipped switch goes back to what the file holds.
  showRepositories();
  if (!saved) return refuse(saved.error().message);
  // The switch flipped or the row gone is what is heard; an earlier
  // message no longer holds.
  message_.reset();
  outcome_.finish(messageLine_, QString());
}

void SkillSourcesView::setRepositoryEnabled(const std::string& repository, bool enabled, QWidget* control) {
  auto list = sources_;
  if (auto entry = std::ranges::find(list, repository, &SkillRepository::repository); entry != list.end())
    entry->enabled = enabled;
  save(std::move(list), control);
}

void SkillSourcesView::removeRepository(const std::string& repository, QWidget* control) {
  auto list = sources_;
  std::erase_if(list, [&](const SkillRepository& r) { return r.repository == repository; });
  save(std::move(list), control);
}

void SkillSourcesView::add(const QString& text) { addFrom(field_, text); }

void SkillSourcesView::addFrom(QWidget* control, const QString& text) {
  if (!ready_) return;
  // From the field, the focus stays in it for the next one.
  outcome_.begin(control, control == field_ ? ActionOutcome::WhileWorking::on : ActionOutcome::WhileWorking::off);
  auto entry = SkillRepository::from(text.toStdString(), true);
  if (!entry) return refuse(entry.error().message);
  if (std::ranges::find(sources_, entry->repository, &SkillRepository::repository) != sources_.end())
    return refuse(std::string(kAlreadyListed));
  auto list = sources_;
  list.push_back(std::move(*entry));
  if (auto saved = RepositorySources::save(list, model_.library().support()); !saved)
    return refuse(saved.error().message);
  sources_ = std::move(list);
  showRepositories();
  field_->clear();
  message_ = std::string(kAdded);
  outcome_.finish(messageLine_, qtext(kAdded));
}

void SkillSourcesView::removeSavedSkill(const std::string& id, QWidget* control) {
  outcome_.begin(control);
  auto list = saved_;
  std::erase_if(list, [&](const CatalogSkill& s) { return s.id() == id; });
  if (auto saved = SavedSkillSources::save(list, model_.library().support()); !saved)
    return refuse(saved.error().message);
  saved_ = std::move(list);
  showSavedSkills();
  // The row gone, the focus on its neighbour, is what is heard; the
  // message stays.
  outcome_.settle();
}

void SkillSourcesView::refuse(const std::string& why) {
  message_ = why;
  outcome_.refuse(messageLine_, qtext(why));
}

void SkillSourcesView::setMessage(std::optional<std::string> text) {
  // A file that could not be read as the page opened: no action of the
  // person's to answer.
  message_ = std::move(text);
  messageLine_->setText(message_ ? qtext(*message_) : QString());
  messageLine_->setVisible(message_.has_value());
  notifyAsItChanges(messageLine_, messageLine_->text());
}

// --- Rows ---------------------------------------------------------------------------------

QWidget* SkillSourcesView::repositoryRow(const SkillRepository& entry, RepositoryRow& made) {
  auto* row = new QWidget;
  row->setObjectName("repositoryRow");
  row->setProperty("repository", qtext(entry.repository));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, kSourcesRowPadding, 0, kSourcesRowPadding);
  layout->setSpacing(kRowSpacing);

  const QString name = qtext(entry.name());
  auto* toggle = new QCheckBox(name);
  toggle->setObjectName("repositoryToggle");
  toggle->setAccessibleName(name);
  toggle->setChecked(entry.enabled);
  layout->addWidget(toggle);
  layout->addStretch(1);

  const std::string repository = entry.repository;
  if (const auto page = webPage(repository)) {
    auto* open = new QToolButton;
    open->setObjectName("openRepository");
    open->setAutoRaise(true);
    open->setToolTip(qtext(kOpenRepository));
    open->setAccessibleName(qtext(kOpenRepository) + QLatin1Char(' ') + name);
    Symbols::setSymbol(open, "arrow.up.right.square");
    layout->addWidget(open);
    const QString address = page->toString(QUrl::FullyEncoded);
    connect(open, &QToolButton::clicked, this,
            [this, address] { model_.options().desktop->openURL(address.toStdString()); });
  }
  if (!isDefault(repository)) {
    auto* remove = borderless(kRemove, "removeRepository", qtext(kRemove) + QLatin1Char(' ') + name, row);
    layout->addWidget(remove);
    connect(remove, &QPushButton::clicked, this, [this, repository, remove] { removeRepository(repository, remove); });
  }
  connect(toggle, &QCheckBox::toggled, this,
          [this, repository, toggle](bool on) { setRepositoryEnabled(repository, on, toggle); });
  made = {repository, row, toggle};
  return row;
}

void SkillSourcesView::showRepositories() {
  const bool sameEntries =
      std::ranges::equal(shownRepositories_, sources_, {}, &RepositoryRow::repository, &SkillRepository::repository);
  if (sameEntries) {
    // Only switches changed: the rows stay, and so does the focus in them.
    for (std::size_t i = 0; i < sources_.size(); ++i) {
      QSignalBlocker quiet(shownRepositories_[i].toggle);
      shownRepositories_[i].toggle->setChecked(sources_[i].enabled);
    }
  } else {
    for (auto& shown : shownRepositories_) discard(shown.row);
    shownRepositories_.clear();
    for (const auto& entry : sources_) {
      RepositoryRow made;
      repositoryRows_->addWidget(repositoryRow(entry, made));
      shownRepositories_.push_back(made);
    }
    tabAfter(static_cast<QScrollArea*>(list_)->widget(), drawnBelowTheList_);
  }
  showState();
}

QWidget* SkillSourcesView::savedSkillRow(const CatalogSkill& skill) {
  auto* row = new QWidget;
  row->setObjectName("savedSkillRow");
  row->setProperty("skill", qtext(skill.id()));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, kSourcesRowPadding, 0, kSourcesRowPadding);
  layout->setSpacing(kRowSpacing);
  auto* texts = flushColumn(nullptr, 2);
  texts->addWidget(plainLabel(shownText(skill.name), "savedSkillName"));
  auto* repository = plainLabel(qtext(skill.repository), "savedSkillRepository", Style::Text::caption);
  Style::setLabelColor(repository, Style::Label::secondary);
  texts->addWidget(repository);
  layout->addLayout(texts, 1);
  auto* remove = borderless(kRemove, "removeSavedSkill", qtext(kRemove) + QLatin1Char(' ') + shownText(skill.name), row);
  layout->addWidget(remove);
  const std::string id = skill.id();
  connect(remove, &QPushButton::clicked, this, [this, id, remove] { removeSavedSkill(id, remove); });
  return row;
}

void SkillSourcesView::showSavedSkills() {
  for (QWidget* row : shownSavedSkills_) discard(row);
  shownSavedSkills_.clear();
  for (const auto& skill : saved_) {
    QWidget* row = savedSkillRow(skill);
    savedRows_->addWidget(row);
    shownSavedSkills_.push_back(row);
  }
  savedHeader_->setVisible(!saved_.empty());
  tabAfter(static_cast<QScrollArea*>(list_)->widget(), drawnBelowTheList_);
}

void SkillSourcesView::showState() {
  list_->setEnabled(ready_);
  addButton_->setEnabled(ready_ && !field_->text().trimmed().isEmpty());
  addExpo_->setEnabled(ready_);
  addExpo_->setVisible(
      std::ranges::none_of(sources_, [](const SkillRepository& r) { return r.name() == SkillSourcesView::kExpo; }));
}

}  // namespace ruroz
