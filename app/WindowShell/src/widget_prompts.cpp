#include "ruroz_window_shell/widget_prompts.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <utility>

#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/style.h"

namespace ruroz {
namespace {

// The one title the desktop's alerts tie to Escape; without it, Escape and the
// window's close button dismiss the alert with no button at all.
constexpr const char* kCancel = "Cancel";
constexpr const char* kOK = "OK";

class AlertBox final : public QMessageBox {
 public:
  using QMessageBox::QMessageBox;

 protected:
  // A message box left alone lets Escape press its only button, or refuses to
  // close when no button cancels; an alert is closed unanswered instead.
  void keyPressEvent(QKeyEvent* event) override {
    if (!escapeButton() && event->matches(QKeySequence::Cancel)) {
      reject();
      return;
    }
    QMessageBox::keyPressEvent(event);
  }
  void closeEvent(QCloseEvent* event) override {
    if (!escapeButton()) {
      QDialog::closeEvent(event);
      return;
    }
    QMessageBox::closeEvent(event);
  }
};

QString text(const std::string& value) { return QString::fromStdString(value); }

std::filesystem::path localPath(const QString& file) { return QFile::encodeName(file).toStdString(); }

// The window a prompt belongs to: the one the person acted in (the Settings
// window, a sheet), not the library window behind it; the window given while
// none of the app's is active.
QWidget* promptWindow(QWidget* fallback) {
  if (QWidget* modal = QApplication::activeModalWidget()) return modal;
  if (QWidget* active = QApplication::activeWindow()) return active;
  if (QWidget* focus = QApplication::focusWidget()) return focus->window();
  return fallback;
}

// Puts the accessory below the texts, across the box, above the buttons.
QWidget* addAccessory(QMessageBox& box, const AlertAccessory& accessory) {
  QWidget* control = nullptr;
  if (accessory.kind == AlertAccessory::Kind::textField) {
    auto* field = new QLineEdit(text(accessory.text), &box);
    field->setObjectName(WidgetPrompts::alertFieldName);
    field->setAccessibleName(box.text());
    control = field;
  } else {
    auto* view = new QPlainTextEdit(&box);
    view->setObjectName(WidgetPrompts::alertTextName);
    view->setReadOnly(true);
    view->setPlainText(text(accessory.text));
    view->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont font = Style::monospacedFont();
    if (accessory.fontPoints > 0) font.setPointSize(accessory.fontPoints);
    view->setFont(font);
    view->setAccessibleName(box.text());
    control = view;
  }
  if (accessory.width > 0 && accessory.height > 0) control->setFixedSize(accessory.width, accessory.height);
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
    // The buttons sit in the grid's last row; the accessory takes a row of its
    // own just above them.
    const int buttonsRow = grid->rowCount() - 1;
    QLayoutItem* buttons = grid->itemAtPosition(buttonsRow, 0);
    if (buttons) {
      grid->removeItem(buttons);
      grid->addWidget(control, buttonsRow, 0, 1, grid->columnCount());
      grid->addItem(buttons, buttonsRow + 1, 0, 1, grid->columnCount());
    } else {
      grid->addWidget(control, grid->rowCount(), 0, 1, grid->columnCount());
    }
  }
  return control;
}

// How long a window asked to be active again is waited for: a window
// manager answers within moments; the person may have gone to another
// program meanwhile, which it then does not give back.
constexpr int kActivationWaitMs = 1000;
constexpr int kActivationLookMs = 10;

// A chooser's (or an alert's) closing leaves the activation to the desktop, which may give it
// to no window of the app at all: keys then reach nothing, though the window
// the chooser was opened from (a dialog, say) is still there. That window is
// made active again, and the caller goes on once it is: the activation
// comes from the desktop later, and an alert the caller's work shows
// meanwhile (a failure) would be shown while the desktop still hands the
// activation to the window under it, and a screen reader then heard only
// the alert's focused button. The focus returns to the opener inside it
// (focusReturnsToOpener). The person's keys wait meanwhile.
void activateAgain(const QPointer<QWidget>& window) {
  if (!window || !window->isVisible()) return;
  window->raise();
  window->activateWindow();
  if (window->isActiveWindow()) return;
  QEventLoop waiting;
  QTimer::singleShot(kActivationWaitMs, &waiting, &QEventLoop::quit);
  QTimer looking;
  looking.setInterval(kActivationLookMs);
  QObject::connect(&looking, &QTimer::timeout, &waiting, [&waiting, &window] {
    if (!window || !window->isVisible() || window->isActiveWindow()) waiting.quit();
  });
  looking.start();
  waiting.exec(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace

AlertAnswer WidgetPrompts::alert(const std::string& message, const std::string& informative,
                                 const std::vector<std::string>& buttons,
                                 const std::optional<AlertAccessory>& accessory) {
  const QPointer<QWidget> owner = promptWindow(window_);
  AlertBox box(owner);
  focusReturnsToOpener(&box);
  box.setWindowTitle(QStringLiteral("Zevaved"));
  box.setIcon(QMessageBox::NoIcon);
  box.setText(text(message));
  box.setInformativeText(text(informative));
  plainMessageTexts(box);

  std::vector<std::string> titles = buttons;
  if (titles.empty()) titles.emplace_back(kOK);
  std::vector<QPushButton*> pushButtons;
  for (const auto& title : titles) {
    const bool cancels = title == kCancel;
    auto* button = box.addButton(text(title), cancels ? QMessageBox::RejectRole : QMessageBox::AcceptRole);
    if (cancels && !box.escapeButton()) box.setEscapeButton(button);
    pushButtons.push_back(button);
  }
  box.setDefaultButton(pushButtons.front());

  QWidget* control = accessory ? addAccessory(box, *accessory) : nullptr;
  auto* field = qobject_cast<QLineEdit*>(control);
  // The field is filled in first, the way a rename is typed straight away.
  if (field)
    QTimer::singleShot(0, field, [field] {
      field->setFocus(Qt::OtherFocusReason);
      field->selectAll();
    });

  const QPointer<QDialog> outer = std::exchange(asking_, &box);
  box.exec();
  asking_ = outer;
  // As from a chooser: the window it was asked over (a sheet, say) is the
  // active one again, not the window under it.
  box.hide();
  activateAgain(owner);

  AlertAnswer answer;
  if (field) answer.text = field->text().toStdString();
  for (std::size_t index = 0; index < pushButtons.size(); ++index)
    if (box.clickedButton() == pushButtons[index]) answer.button = static_cast<int>(index);
  return answer;
}

void WidgetPrompts::withdrawAlert() {
  if (QDialog* box = asking_) box->reject();
}

std::optional<std::filesystem::path> WidgetPrompts::chooseFolder(const std::string& message,
                                                                 const std::string& acceptLabel, bool canCreate) {
  const QPointer<QWidget> owner = promptWindow(window_);
  QFileDialog dialog(owner, text(message), QDir::homePath());
  focusReturnsToOpener(&dialog);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  dialog.setOption(QFileDialog::ReadOnly, !canCreate);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  if (!acceptLabel.empty()) dialog.setLabelText(QFileDialog::Accept, text(acceptLabel));
  const int answer = dialog.exec();
  dialog.hide();
  activateAgain(owner);
  if (answer != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return localPath(dialog.selectedFiles().front());
}

std::optional<std::filesystem::path> WidgetPrompts::chooseFile(const std::string& message) {
  const QPointer<QWidget> owner = promptWindow(window_);
  QFileDialog dialog(owner, text(message), QDir::homePath());
  focusReturnsToOpener(&dialog);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setOption(QFileDialog::DontResolveSymlinks);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  const int answer = dialog.exec();
  dialog.hide();
  activateAgain(owner);
  if (answer != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return localPath(dialog.selectedFiles().front());
}

}  // namespace ruroz
