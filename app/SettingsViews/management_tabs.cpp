#include "management_tabs.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "Sources/marketplace_sources_view.h"
#include "Sources/skill_sources_view.h"
#include "connections_view.h"
#include "ruroz_app_core/library_model.h"
#include "ruroz_skill_core/build_environment.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/style.h"
#include "settings_form.h"
#include "settings_view.h"

namespace ruroz {

namespace {

constexpr int kSourcesInset = 20;
constexpr int kImportInset = 24;
constexpr int kImportSpacing = 10;

QPushButton* managementButton(const char* text, const char* objectName, QWidget* parent) {
  auto* made = new QPushButton(QString::fromUtf8(text), parent);
  made->setObjectName(QString::fromLatin1(objectName));
  return made;
}

}  // namespace

// --- Sources -------------------------------------------------------------------------------------

SourcesTab::SourcesTab(LibraryModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);

  auto* pickerRow = new QWidget(this);
  pickerRow->setObjectName(QStringLiteral("sourcesPickerRow"));
  auto* rowLayout = new QHBoxLayout(pickerRow);
  rowLayout->setContentsMargins(kSourcesInset, kSourcesInset, kSourcesInset, 0);
  QWidget* picker = segmentedPicker(QString::fromLatin1(kTitle),
                                    {{QString::fromLatin1(kMarketplaces), "marketplacesSegment"},
                                     {QString::fromLatin1(kRepositories), "repositoriesSegment"}},
                                    0, segments_, pickerRow);
  picker->setObjectName(QStringLiteral("sourcesPicker"));
  // The picker keeps its natural size: each segment as wide as its text.
  int width = 0;
  for (QAbstractButton* segment : segments_) width += segment->sizeHint().width();
  picker->setFixedWidth(width);
  rowLayout->addWidget(picker);
  rowLayout->addStretch(1);
  layout_->addWidget(pickerRow);

  for (QAbstractButton* segment : segments_)
    connect(segment, &QAbstractButton::clicked, this, [this, segment] { setSegment(segment->text()); });

  // The page comes from the first choice.
  const QString initial = segment_;
  segment_.clear();
  setSegment(initial);
}

void SourcesTab::setSegment(const QString& segment) {
  const bool repositories = showsRepositories(segment);
  const bool samePage = page_ && showsRepositories(segment_) == repositories;
  segment_ = segment;
  checkSegment();
  if (samePage) return;

  // The page that disappears takes its state with it.
  delete page_;
  if (repositories)
    page_ = new SkillSourcesView(model_, true, this);
  else
    page_ = new MarketplaceSourcesView(model_, true, this);
  layout_->addWidget(page_, 1);
}

void SourcesTab::checkSegment() {
  QButtonGroup* group = segments_.front()->group();
  // An exclusive group keeps one button checked; a text of no segment
  // checks none.
  group->setExclusive(false);
  for (QAbstractButton* segment : segments_) segment->setChecked(segment->text() == segment_);
  group->setExclusive(true);
}

// --- Import --------------------------------------------------------------------------------------

ImportTab::ImportTab(LibraryModel& model, std::function<void()> focusLibrary, QWidget* parent)
    : QWidget(parent), model_(model), focusLibrary_(std::move(focusLibrary)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* buttons = new QWidget(this);
  buttons->setObjectName(QStringLiteral("importButtons"));
  auto* row = new QHBoxLayout(buttons);
  row->setContentsMargins(kImportInset, kImportInset, kImportInset, 0);
  row->setSpacing(kImportSpacing);
  QPushButton* newSkill = managementButton(kNewSkill, "newSkill", buttons);
  QPushButton* importFolder = managementButton(kImportFolder, "importFolder", buttons);
  QPushButton* importGitHub = managementButton(kImportGitHub, "importGitHub", buttons);
  for (QPushButton* each : {newSkill, importFolder, importGitHub}) row->addWidget(each, 0, Qt::AlignVCenter);
  row->addStretch(1);
  layout->addWidget(buttons);

  connect(newSkill, &QPushButton::clicked, this, [this] { openInLibrary(&LibraryModel::setShowNew); });
  // The import asks for the folder itself; the library window stays where it is.
  connect(importFolder, &QPushButton::clicked, this, [this] { model_.importFolder(); });
  connect(importGitHub, &QPushButton::clicked, this, [this] { openInLibrary(&LibraryModel::setShowGitHub); });

  layout->addWidget(new ConnectionsView(model_, true, this), 1);
}

void ImportTab::openInLibrary(void (LibraryModel::*show)(bool)) {
  if (model_.permitNavigation()) (model_.*show)(true);
  if (focusLibrary_) focusLibrary_();
}

// --- Updates -------------------------------------------------------------------------------------

UpdatesTab::UpdatesTab(LibraryModel& model, std::function<void()> focusLibrary, std::function<QWidget*()> appUpdates,
                       QWidget* parent)
    : QWidget(parent), model_(model), focusLibrary_(std::move(focusLibrary)) {
  QVBoxLayout* form = SettingsForm::form(this, QString::fromLatin1(SettingsView::label(SettingsTab::updates)));

  QVBoxLayout* skills = SettingsForm::section(form, QString::fromLatin1(kSkillUpdates), "skillUpdatesSection");
  checkAutomatically_ = new QCheckBox(QString::fromLatin1(kCheckAutomatically));
  checkAutomatically_->setObjectName(QStringLiteral("checkAutomatically"));
  skills->addWidget(checkAutomatically_, 0, Qt::AlignLeft);
  QPushButton* review = managementButton(kReviewUpdates, "reviewUpdates", nullptr);
  skills->addWidget(review, 0, Qt::AlignLeft);

  if (appUpdates) {
    QVBoxLayout* app = SettingsForm::section(form, QString::fromLatin1(kAppUpdates), "appUpdatesSection");
    if (QWidget* block = appUpdates()) app->addWidget(block);
  }

  QVBoxLayout* releases = SettingsForm::section(form, QString::fromLatin1(kReleases), "releasesSection");
  releases->addWidget(
      plainLabel(versionLine(MacBuildEnvironment::buildInfo()), "version", Style::Text::headline, nullptr));
  releaseURL_ = new QLineEdit;
  releaseURL_->setObjectName(QStringLiteral("releaseURL"));
  releaseURL_->setPlaceholderText(QString::fromLatin1(kReleasePlaceholder));
  releaseURL_->setAccessibleName(QString::fromLatin1(kReleasePlaceholder));
  releases->addWidget(releaseURL_);
  openReleasePage_ = managementButton(kOpenReleasePage, "openReleasePage", nullptr);
  releases->addWidget(openReleasePage_, 0, Qt::AlignLeft);
  releases->addWidget(SettingsForm::note(QString::fromLatin1(kReleaseNote), "releaseNote"));

  showFeatures();
  showSettings();

  // Only the user's changes save: the model's own changes come back with the
  // box's signals blocked.
  connect(checkAutomatically_, &QCheckBox::toggled, this, [this](bool on) {
    FeaturePreferences features = model_.features();
    features.checkSkillsAutomatically = on;
    model_.setFeatures(std::move(features));
    model_.saveFeatures();
  });
  connect(review, &QPushButton::clicked, this, &UpdatesTab::reviewUpdates);
  // The settings window writes the settings file after every change.
  connect(releaseURL_, &QLineEdit::textEdited, this, [this](const QString& text) {
    AppSettings settings = model_.settings();
    settings.releaseURL = text.toStdString();
    model_.setSettings(std::move(settings));
  });
  connect(openReleasePage_, &QPushButton::clicked, this, [this] { model_.openReleasePage(); });
  connect(&model_, &LibraryModel::featuresChanged, this, &UpdatesTab::showFeatures);
  connect(&model_, &LibraryModel::settingsChanged, this, &UpdatesTab::showSettings);
}

QString UpdatesTab::versionLine(const JSONValue& buildInfo) {
  const auto version = buildInfo["CFBundleShortVersionString"].string();
  return QString::fromUtf8(kVersion) +
         (version ? QString::fromStdString(*version) : QString::fromLatin1(kDevelopment)) +
         QString::fromUtf8(kPrivateBeta);
}

void UpdatesTab::reviewUpdates() {
  const AppPlace updates(AppPlace::Kind::updates);
  if (model_.place() != updates && model_.permitNavigation()) model_.setPlace(updates);
  if (focusLibrary_) focusLibrary_();
}

void UpdatesTab::showFeatures() {
  const QSignalBlocker blocker(checkAutomatically_);
  checkAutomatically_->setChecked(model_.features().checkSkillsAutomatically);
}

void UpdatesTab::showSettings() {
  const QString address = QString::fromStdString(model_.settings().releaseURL);
  // The field keeps its cursor while the user's own typing comes back.
  if (releaseURL_->text() != address) {
    const QSignalBlocker blocker(releaseURL_);
    releaseURL_->setText(address);
  }
  openReleasePage_->setEnabled(!address.isEmpty());
}

}  // namespace ruroz
