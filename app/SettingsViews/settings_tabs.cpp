#include "settings_tabs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <limits>

#include "background_sync_section.h"
#include "ruroz_guide_view.h"
#include "ruroz_app_core/library_model.h"
#include "ruroz_engine_client/engine_client.h"
#include "ruroz_native_account/account_failure.h"
#include "ruroz_native_account/personal_sync_session.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/style.h"
#include "settings_form.h"
#include "settings_view.h"

namespace ruroz {

namespace {

namespace fs = std::filesystem;

constexpr std::array kThemes{"System", "Light", "Dark"};
constexpr int kSmallestSize = 11;
constexpr int kLargestSize = 20;
// The state folder's subfolder that keeps the history and removed skills.
constexpr auto kLibraryState = "library";

QPushButton* tabButton(const QString& text, const char* objectName, QWidget* parent) {
  auto* made = new QPushButton(text, parent);
  made->setObjectName(QString::fromLatin1(objectName));
  made->setAutoDefault(false);
  return made;
}

}  // namespace

// --- General -------------------------------------------------------------------------------------

GeneralTab::GeneralTab(LibraryModel& model, std::optional<BackgroundSyncService> service,
                       std::function<void()> focusLibrary, QWidget* parent)
    : QWidget(parent), model_(model), focusLibrary_(std::move(focusLibrary)) {
  QVBoxLayout* form = SettingsForm::form(this, QString::fromLatin1(SettingsView::label(SettingsTab::general)));

  QVBoxLayout* appearance = SettingsForm::section(form, QString::fromUtf8(kAppearance), "appearanceSection");
  auto* themeRow = new QHBoxLayout;
  auto* themeLabel = plainLabel(QString::fromUtf8(kTheme), "themeLabel");
  theme_ = new QComboBox;
  theme_->setObjectName(QStringLiteral("theme"));
  theme_->setAccessibleName(QString::fromUtf8(kTheme));
  for (const char* choice : kThemes) theme_->addItem(QString::fromLatin1(choice));
  themeLabel->setBuddy(theme_);
  themeRow->addWidget(themeLabel);
  themeRow->addStretch(1);
  themeRow->addWidget(theme_);
  appearance->addLayout(themeRow);

  editorSizeLabel_ = plainLabel(QString(), "editorSizeLabel");
  editorSize_ = new QSlider(Qt::Horizontal);
  editorSize_->setObjectName(QStringLiteral("editorSize"));
  editorSize_->setRange(kSmallestSize, kLargestSize);
  editorSize_->setSingleStep(1);
  editorSize_->setPageStep(1);
  editorSize_->setTickPosition(QSlider::TicksBelow);
  editorSize_->setTickInterval(1);
  editorSizeLabel_->setBuddy(editorSize_);
  appearance->addWidget(editorSizeLabel_);
  appearance->addWidget(editorSize_);

  if (service) {
    auto* sync = new BackgroundSyncSection(std::move(*service));
    sync->setObjectName(QStringLiteral("backgroundSync"));
    form->addWidget(sync);
  }

  QVBoxLayout* started = SettingsForm::section(form, QString::fromUtf8(kGettingStarted), "gettingStartedSection");
  auto* showWelcome = tabButton(QString::fromUtf8(kShowWelcome), "showWelcome", this);
  auto* howItWorks = tabButton(QString::fromUtf8(kHowItWorks), "howItWorks", this);
  started->addWidget(showWelcome, 0, Qt::AlignLeading);
  started->addWidget(howItWorks, 0, Qt::AlignLeading);

  showSettings();
  connect(theme_, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (index < 0) return;
    const std::string chosen = theme_->itemText(index).toStdString();
    edit([&](AppSettings& settings) { settings.appearance = chosen; });
  });
  connect(editorSize_, &QSlider::valueChanged, this,
          [this](int value) { edit([&](AppSettings& settings) { settings.editorSize = value; }); });
  connect(showWelcome, &QPushButton::clicked, this, [this] {
    model_.setWelcomeRequested(true);
    if (focusLibrary_) focusLibrary_();
  });
  // The guide is a sheet of the Settings window it was asked from, over it
  // and not behind it over the library window; closed, it gives the focus
  // back to this button.
  connect(howItWorks, &QPushButton::clicked, this, [this] { RurozGuideView::openAsSheet(this, guide_); });
  connect(&model_, &LibraryModel::settingsChanged, this, &GeneralTab::showSettings);
}

int GeneralTab::wholeEditorSize(double size) {
  if (std::isnan(size)) return static_cast<int>(AppSettings{}.editorSize);
  if (size >= static_cast<double>(std::numeric_limits<int>::max()) + 1.0) return kLargestSize;
  if (size <= static_cast<double>(std::numeric_limits<int>::min()) - 1.0) return kSmallestSize;
  return static_cast<int>(std::trunc(size));
}

QString GeneralTab::editorSizeLabel(double size) {
  return QString::fromUtf8(kEditorSize) + QString::number(wholeEditorSize(size));
}

void GeneralTab::showSettings() {
  const AppSettings& settings = model_.settings();
  {
    const QSignalBlocker blocked(theme_);
    // A stored theme that is none of the choices shows no choice.
    theme_->setCurrentIndex(
        theme_->findText(QString::fromStdString(settings.appearance), Qt::MatchExactly | Qt::MatchCaseSensitive));
  }
  {
    const QSignalBlocker blocked(editorSize_);
    editorSize_->setValue(std::clamp(wholeEditorSize(settings.editorSize), kSmallestSize, kLargestSize));
  }
  editorSizeLabel_->setText(editorSizeLabel(settings.editorSize));
  editorSize_->setAccessibleName(editorSizeLabel_->text());
}

void GeneralTab::edit(const std::function<void(AppSettings&)>& change) {
  AppSettings changed = model_.settings();
  change(changed);
  model_.setSettings(std::move(changed));
}

// --- Library -------------------------------------------------------------------------------------

LibraryTab::LibraryTab(LibraryModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  QVBoxLayout* form = SettingsForm::form(this, QString::fromLatin1(SettingsView::label(SettingsTab::library)));

  QVBoxLayout* library = SettingsForm::section(form, QString::fromUtf8(kLibrary), "librarySection");
  autoRefresh_ = new QCheckBox(QString::fromUtf8(kAutoRefresh));
  autoRefresh_->setObjectName(QStringLiteral("autoRefresh"));
  showCached_ = new QCheckBox(QString::fromUtf8(kShowCached));
  showCached_->setObjectName(QStringLiteral("showCached"));
  library->addWidget(autoRefresh_, 0, Qt::AlignLeft);
  library->addWidget(showCached_, 0, Qt::AlignLeft);
  library->addWidget(SettingsForm::note(QString::fromUtf8(kRefreshNote), "refreshNote"));

  QVBoxLayout* projects = SettingsForm::section(form, QString::fromUtf8(kProjects), "projectsSection");
  projects->addWidget(SettingsForm::note(QString::fromUtf8(kProjectsNote), "projectsNote"));
  projectRows_ = new QWidget;
  projectRows_->setObjectName(QStringLiteral("projectRows"));
  flushColumn(projectRows_, 4);
  projects->addWidget(projectRows_);
  auto* addProject = tabButton(QString::fromUtf8(kAddProject), "addProject", this);
  projects->addWidget(addProject, 0, Qt::AlignLeading);

  QVBoxLayout* storage = SettingsForm::section(form, QString::fromUtf8(kStorage), "storageSection");
  auto* showStorage = tabButton(QString::fromUtf8(kShowStorage), "showStorage", this);
  storage->addWidget(showStorage, 0, Qt::AlignLeading);
  storage->addWidget(SettingsForm::note(QString::fromUtf8(kStorageNote), "storageNote"));

  showSettings();
  connect(autoRefresh_, &QCheckBox::toggled, this, [this](bool on) {
    AppSettings changed = model_.settings();
    changed.autoRefresh = on;
    model_.setSettings(std::move(changed));
  });
  connect(showCached_, &QCheckBox::toggled, this, [this](bool on) {
    AppSettings changed = model_.settings();
    changed.showCached = on;
    model_.setSettings(std::move(changed));
  });
  connect(addProject, &QPushButton::clicked, this, [this] { model_.addProject(); });
  connect(showStorage, &QPushButton::clicked, this, &LibraryTab::showStorage);
  connect(&model_, &LibraryModel::settingsChanged, this, &LibraryTab::showSettings);
}

void LibraryTab::showSettings() {
  const AppSettings& settings = model_.settings();
  {
    const QSignalBlocker blocked(autoRefresh_);
    autoRefresh_->setChecked(settings.autoRefresh);
  }
  {
    const QSignalBlocker blocked(showCached_);
    showCached_->setChecked(settings.showCached);
  }
  if (shownProjects_ != settings.projects) rebuildProjects();
}

void LibraryTab::rebuildProjects() {
  shownProjects_ = model_.settings().projects;
  // The old rows leave the list at once and are deleted later: the settings
  // change while one of their buttons is still handling its click.
  for (QWidget* row : projectRows_->findChildren<QWidget*>(QStringLiteral("projectRow"), Qt::FindDirectChildrenOnly)) {
    row->hide();
    projectRows_->layout()->removeWidget(row);
    row->setParent(nullptr);
    row->deleteLater();
  }
  for (const std::string& path : *shownProjects_) {
    auto* row = new QWidget(projectRows_);
    row->setObjectName(QStringLiteral("projectRow"));
    QHBoxLayout* line = flushRow(row, 12);
    auto* text = new MiddleElidedText(row);
    text->setObjectName(QStringLiteral("projectPath"));
    text->setFont(Style::font(Style::Text::caption));
    text->setText(QString::fromStdString(path));
    auto* forget = tabButton(QString::fromUtf8(kForget), "forgetProject", row);
    forget->setToolTip(QString::fromUtf8(kForgetTip));
    forget->setAccessibleDescription(QString::fromUtf8(kForgetTip));
    line->addWidget(text, 1, Qt::AlignVCenter);
    line->addWidget(forget, 0, Qt::AlignVCenter);
    connect(forget, &QPushButton::clicked, this, [this, path] { model_.forgetProject(path); });
    projectRows_->layout()->addWidget(row);
  }
  projectRows_->setVisible(!shownProjects_->empty());
}

void LibraryTab::showStorage() {
  EngineClient* client = model_.accountSync().host();
  if (!client) {
    model_.setError(std::string(HostUnavailable::text));
    return;
  }
  const fs::path state = client->configuration().profile.stateDirectory;
  std::error_code ec;
  const fs::path library = state / kLibraryState;
  const fs::path folder = fs::is_directory(library, ec) ? library : state;
  // What the file manager makes of the request is not ours to report.
  model_.options().desktop->openURL(
      QUrl::fromLocalFile(QString::fromStdString(folder.string())).toString().toStdString());
}

}  // namespace ruroz
