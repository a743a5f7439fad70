#include "ruroz_window_shell/content_view.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolBar>
#include <QVBoxLayout>

#include "brand.h"
#include "ruroz_app_core/library_model.h"
#include "ruroz_window_shell/app_sidebar.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/host_unavailable_view.h"
#include "ruroz_window_shell/style.h"
#include "ruroz_window_shell/window_tick.h"

namespace ruroz {
namespace {

// What tells two items of a sheet field apart: a new identity while the sheet
// is open replaces the sheet, the same one keeps it.
template <class Item>
std::string identity(const Item& item) {
  return item.id();
}
std::string identity(const SupportingFile& file) { return file.url.string(); }

}  // namespace

ContentView::ContentView(LibraryModel& model, ViewCatalogue views, std::function<void()> openSettings,
                         QWidget* parent)
    : QWidget(parent),
      model_(model),
      views_(std::move(views)),
      openSettings_(std::move(openSettings)),
      tick_(std::make_unique<WindowTick>(model)),
      lastPlace_(model.place().kind()) {
  setObjectName("content");
  returnPressesFocusedButton(this);
  applyAppearance();
  applyTint();

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  buildToolbar();
  layout->addWidget(toolbar_);
  buildBanners(layout);

  windowContent_ = new QStackedWidget(this);
  windowContent_->setObjectName("windowContent");
  hostUnavailable_ = new HostUnavailableView(model_, [this] { tick_->retry(); }, windowContent_);
  windowContent_->addWidget(hostUnavailable_);
  buildSplit();
  windowContent_->addWidget(split_);
  layout->addWidget(windowContent_, 1);

  buildSheetRules();
  showPage();

  connect(&model_, &LibraryModel::changed, this, &ContentView::sync);
  connect(&model_, &LibraryModel::placeChanged, this, &ContentView::placeChanged);
  connect(&model_, &LibraryModel::settingsChanged, this, &ContentView::applyAppearance);
  sync();
}

ContentView::~ContentView() = default;

ContentView::Content ContentView::content() const {
  QWidget* current = windowContent_->currentWidget();
  if (current == hostUnavailable_) return Content::hostFailure;
  if (onboarding_ && current == onboarding_) return Content::onboarding;
  return Content::split;
}

bool ContentView::onboardingWanted() const {
  return (!model_.features().completedOnboarding || model_.welcomeRequested()) && views_.onboarding;
}

bool ContentView::skillsViewActive() const {
  return model_.place().kind() == AppPlace::Kind::skills && !onboardingWanted();
}

bool ContentView::inspectorShown() const { return model_.showInspector() && skillsViewActive(); }

void ContentView::setInspectorShown(bool shown) { model_.setShowInspector(shown); }

QDialog* ContentView::sheet(Sheet which) const { return sheets_[static_cast<std::size_t>(which)].dialog; }

QMessageBox* ContentView::alert() const { return alert_; }

void ContentView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (shown_) return;
  shown_ = true;
  sync();
  tick_->start();
}

void ContentView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) applyTint();
}

// The one place the window's controls get the brand accent: as the
// highlight of the content's palette, derived again whenever the appearance
// changes the palette underneath.
void ContentView::applyTint() {
  QPalette tinted = palette();
  const QColor accent = Brand::accent(tinted);
  if (tinted.isBrushSet(QPalette::Active, QPalette::Highlight) && tinted.color(QPalette::Highlight) == accent) return;
  tinted.setColor(QPalette::Highlight, accent);
  setPalette(tinted);
}

void ContentView::applyAppearance() {
  const std::string& appearance = model_.settings().appearance;
  if (appearance_ == appearance) return;
  appearance_ = appearance;
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) Style::applyAppearance(*app, appearance);
}

void ContentView::sync() {
  // A write-back made while syncing (an empty sheet slot, say) changes the
  // model again; that change is taken up by another pass, not a nested one.
  if (syncing_) {
    again_ = true;
    return;
  }
  syncing_ = true;
  do {
    again_ = false;
    syncOnce();
  } while (again_);
  syncing_ = false;
}

void ContentView::syncOnce() {
  syncContent();
  syncToolbar();
  syncBanners();
  syncInspector();
  // The alert and the sheets belong to the window: until the content is
  // shown in it (a link or an error may come first), they wait.
  if (!shown_) return;
  syncAlert();
  syncSheets();
}

void ContentView::syncContent() {
  Content wanted = Content::split;
  if (model_.hostFailure()) wanted = Content::hostFailure;
  else if (onboardingWanted())
    wanted = Content::onboarding;

  if (wanted != Content::onboarding && onboarding_) {
    // Later: the onboarding may be finishing from one of its own handlers.
    QWidget* old = onboarding_;
    onboarding_ = nullptr;
    windowContent_->removeWidget(old);
    old->hide();
    old->deleteLater();
  }
  if (wanted == Content::onboarding && !onboarding_) {
    if (QWidget* view = views_.onboarding(model_)) {
      auto* frame = new QWidget(windowContent_);
      frame->setObjectName("onboarding");
      auto* layout = new QVBoxLayout(frame);
      layout->setContentsMargins(0, 0, 0, 0);
      layout->addWidget(view);
      onboarding_ = frame;
      windowContent_->addWidget(frame);
    } else {
      wanted = Content::split;
    }
  }
  QWidget* current = split_;
  if (wanted == Content::hostFailure) current = hostUnavailable_;
  else if (wanted == Content::onboarding) current = onboarding_;
  if (windowContent_->currentWidget() == current) return;
  // Try Again that opened the library: the focus goes into the library's
  // page, heard with it, not to wherever Qt hands on the hidden button's.
  const bool fromFailure = hostUnavailable_->isAncestorOf(QApplication::focusWidget());
  windowContent_->setCurrentWidget(current);
  if (fromFailure && current == split_) enterPage();
}

void ContentView::syncAlert() {
  const auto& error = model_.error();
  if (!error) {
    if (QMessageBox* box = alert_) {
      alert_ = nullptr;
      dismiss(box);
    }
    return;
  }
  const QString text = QString::fromStdString(*error);
  if (alert_) {
    if (alert_->informativeText() != text) alert_->setInformativeText(text);
    return;
  }
  auto* box = new QMessageBox(QMessageBox::Warning, kAlertWindowTitle, kAlertTitle, QMessageBox::NoButton, window());
  box->setObjectName("errorAlert");
  box->setInformativeText(text);
  // The message quotes names and paths as they are: never read as markup.
  plainMessageTexts(*box);
  QPushButton* ok = box->addButton(kOK, QMessageBox::AcceptRole);
  box->setDefaultButton(ok);
  box->setEscapeButton(ok);
  box->setWindowModality(Qt::WindowModal);
  // Whichever way it goes, the error it showed is done with.
  connect(box, &QDialog::finished, this, [this, box] {
    if (alert_ != box) return;
    alert_ = nullptr;
    box->deleteLater();
    model_.setError(std::nullopt);
  });
  alert_ = box;
  box->open();
}

void ContentView::buildSheetRules() {
  auto flag = [](std::function<bool()> isSet, std::function<void()> clear, std::function<QDialog*(QWidget*)> make) {
    return SheetRule{
        [isSet = std::move(isSet)]() -> std::optional<std::string> {
          if (!isSet()) return std::nullopt;
          return std::string();
        },
        std::move(make),
        std::move(clear),
    };
  };
  auto plain = [this](const ViewCatalogue::Sheet* slot) {
    return [this, slot](QWidget* window) -> QDialog* { return *slot ? (*slot)(model_, window) : nullptr; };
  };
  // `get` reads the field; the sheet is made from a copy of its item, so the
  // slot may change the field while it builds.
  auto item = [this](auto get, std::function<void()> clear, const auto* slot) {
    return SheetRule{
        [get]() -> std::optional<std::string> {
          const auto& value = get();
          if (!value) return std::nullopt;
          return identity(*value);
        },
        [this, get, slot](QWidget* window) -> QDialog* {
          const auto& value = get();
          if (!*slot || !value) return nullptr;
          const auto held = *value;
          return (*slot)(model_, held, window);
        },
        std::move(clear),
    };
  };
  auto at = [this](Sheet sheet) -> SheetRule& { return rules_[static_cast<std::size_t>(sheet)]; };
  LibraryModel& m = model_;

  // Closing the palette, by a chosen entry or not, carries out what it chose.
  at(Sheet::quickAccess) = flag([&m] { return m.showQuickAccess(); },
                                [&m] {
                                  m.setShowQuickAccess(false);
                                  m.finishQuickAccess();
                                },
                                plain(&views_.quickAccess));
  at(Sheet::availability) = item([&m]() -> const auto& { return m.availabilityEditor(); },
                                 [&m] { m.setAvailabilityEditor(std::nullopt); }, &views_.availability);
  at(Sheet::update) = SheetRule{
      [&m]() -> std::optional<std::string> {
        if (!m.updateEditor()) return std::nullopt;
        return identity(*m.updateEditor());
      },
      [this](QWidget* window) -> QDialog* {
        if (!views_.update || !model_.updateEditor()) return nullptr;
        const Skill held = *model_.updateEditor();
        return views_.update(model_, held, window, openSettings_);
      },
      [&m] { m.setUpdateEditor(std::nullopt); },
  };
  at(Sheet::supportingFile) = item([&m]() -> const auto& { return m.supportingEditor(); },
                                   [&m] { m.setSupportingEditor(std::nullopt); }, &views_.supportingFile);
  at(Sheet::guide) = flag([&m] { return m.showGuide(); }, [&m] { m.setShowGuide(false); }, plain(&views_.guide));
  at(Sheet::pluginDetails) = item([&m]() -> const auto& { return m.pluginDetails(); },
                                  [&m] { m.setPluginDetails(std::nullopt); }, &views_.pluginDetails);
  at(Sheet::organiseSkill) = item([&m]() -> const auto& { return m.organiseSkill(); },
                                  [&m] { m.setOrganiseSkill(std::nullopt); }, &views_.organiseSkill);
  // The GitHub import form and the review of a shared skill are one view,
  // without or with the link.
  at(Sheet::gitHub) = flag([&m] { return m.showGitHub(); }, [&m] { m.setShowGitHub(false); },
                           [this](QWidget* window) -> QDialog* {
                             return views_.gitHubImport ? views_.gitHubImport(model_, std::nullopt, window, openSettings_) : nullptr;
                           });
  at(Sheet::sharedSkill) = SheetRule{
      [&m]() -> std::optional<std::string> {
        if (!m.sharedSkill()) return std::nullopt;
        return m.sharedSkill()->id();
      },
      [this](QWidget* window) -> QDialog* {
        if (!views_.gitHubImport || !model_.sharedSkill()) return nullptr;
        const std::optional<SharedSkillLink> link = model_.sharedSkill();
        return views_.gitHubImport(model_, link, window, openSettings_);
      },
      [&m] { m.setSharedSkill(std::nullopt); },
  };
  at(Sheet::hostedSkill) = item([&m]() -> const auto& { return m.hostedSkill(); },
                                [&m] { m.setHostedSkill(std::nullopt); }, &views_.hostedRelease);
  at(Sheet::newSkill) = flag([&m] { return m.showNew(); }, [&m] { m.setShowNew(false); }, plain(&views_.newSkill));
  at(Sheet::personalCopy) = item([&m]() -> const auto& { return m.forkEditor(); },
                                 [&m] { m.setForkEditor(std::nullopt); }, &views_.personalCopy);
  at(Sheet::history) = flag([&m] { return m.showHistory(); }, [&m] { m.setShowHistory(false); },
                            plain(&views_.history));
}

void ContentView::syncSheets() {
  for (std::size_t index = 0; index < sheetCount; ++index) {
    const SheetRule& rule = rules_[index];
    OpenSheet& open = sheets_[index];
    const auto key = rule.key();
    // Cleared elsewhere, or now for another item: the open sheet goes without
    // writing anything back.
    if (open.dialog && (!key || *key != open.key)) {
      QDialog* old = open.dialog;
      open = {};
      dismiss(old);
    }
    if (!key || open.dialog) continue;
    QDialog* dialog = rule.make(window());
    if (!dialog) {
      rule.writeBack();
      continue;
    }
    if (!dialog->parentWidget()) dialog->setParent(window(), dialog->windowFlags() | Qt::Dialog);
    dialog->setWindowModality(Qt::WindowModal);
    open = {dialog, *key};
    connect(dialog, &QDialog::finished, this, [this, index, dialog] { sheetFinished(index, dialog); });
    focusReturnsToOpener(dialog);
    dialog->open();
  }
}

void ContentView::sheetFinished(std::size_t index, QDialog* dialog) {
  OpenSheet& open = sheets_[index];
  if (open.dialog != dialog) return;
  open = {};
  dialog->deleteLater();
  rules_[index].writeBack();
}

// Closes a sheet or the alert that the model no longer asks for, without the
// write-back its own closing would do.
void ContentView::dismiss(QDialog* dialog) {
  if (!dialog) return;
  disconnect(dialog, nullptr, this, nullptr);
  dialog->done(QDialog::Rejected);
  dialog->hide();
  dialog->deleteLater();
}

}  // namespace ruroz
