#include "ruroz_window_shell/host_unavailable_view.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QShowEvent>
#include <QVBoxLayout>

#include "brand.h"
#include "page_text.h"
#include "ruroz_app_core/library_model.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/style.h"
#include "ruroz_window_shell/symbols.h"
#include "ruroz_window_shell/telling.h"

namespace ruroz {

QString HostUnavailableView::downloadAddress() { return QStringLiteral(ZEVAVED_DOWNLOAD_URL); }

HostUnavailableView::HostUnavailableView(LibraryModel& model, std::function<void()> retry, QWidget* parent)
    : QWidget(parent), model_(model), retry_(std::move(retry)) {
  setObjectName("hostUnavailable");
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(40, 40, 40, 40);
  column->setSpacing(16);
  column->addStretch(1);

  auto* symbol = new SymbolView("exclamationmark.triangle", 40, Brand::attention, this);
  symbol->setFixedSize(40, 40);
  column->addWidget(symbol, 0, Qt::AlignHCenter);

  auto* title = new QLabel(kTitle, this);
  title->setObjectName("title");
  title->setTextFormat(Qt::PlainText);
  title->setAlignment(Qt::AlignHCenter);
  title->setFont(Style::font(Style::Text::title2, QFont::Bold));
  column->addWidget(title, 0, Qt::AlignHCenter);

  message_ = page_text::centredText({}, font(), kMessageWidth, this);
  message_->setObjectName("message");
  message_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  Style::setLabelColor(message_, Style::Label::secondary);
  column->addWidget(message_, 0, Qt::AlignHCenter);

  caption_ = new QLabel(this);
  caption_->setObjectName("caption");
  caption_->setTextFormat(Qt::PlainText);
  caption_->setAlignment(Qt::AlignHCenter);
  Style::setLabelColor(caption_, Style::Label::secondary);
  column->addWidget(caption_, 0, Qt::AlignHCenter);

  auto* quit = new QPushButton(kQuit);
  quit->setObjectName("quit");
  // The application's own quit: its windows are asked to close first, so an
  // unsaved skill still gets its say.
  connect(quit, &QPushButton::clicked, this, [] { QCoreApplication::quit(); });

  tryAgain_ = new QPushButton(kTryAgain);
  tryAgain_->setObjectName("tryAgain");
  connect(tryAgain_, &QPushButton::clicked, this, [this] {
    if (!retry_) return;
    // Its outcome is told: the page again, or the library opened (the page
    // goes, and the window takes the focus into the library).
    retried_ = true;
    retry_();
  });

  download_ = new QPushButton(kDownload);
  download_->setObjectName("download");
  connect(download_, &QPushButton::clicked, this,
          [this] { model_.options().desktop->openURL(downloadAddress().toStdString()); });

  progress_ = new BusyIndicator;
  progress_->setObjectName("retryProgress");
  progress_->setAccessibleName("Working");
  progress_->setFixedSize(48, 12);

  // The buttons keep their own widths, centred under the texts.
  auto* buttons = new QWidget(this);
  buttons->setObjectName("buttons");
  auto* row = new QHBoxLayout(buttons);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  for (QPushButton* button : {quit, tryAgain_, download_}) {
    button->setAccessibleName(button->text());
    button->setAutoDefault(false);
    row->addWidget(button, 0, Qt::AlignVCenter);
  }
  row->addWidget(progress_, 0, Qt::AlignVCenter);
  column->addWidget(buttons, 0, Qt::AlignHCenter);
  column->addStretch(1);

  // Outside a dialog no button answers Return by itself; the page's prominent
  // button does, wherever the focus is in the window, while the page shows.
  // Refresh (Ctrl+R), whose library is what cannot open, tries again too.
  for (const QKeySequence key : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter),
                                 QKeySequence(QStringLiteral("Ctrl+R"))}) {
    auto* shortcut = new QShortcut(key, this);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, [this] {
      QPushButton* prominent = model_.hostNeedsReinstall() ? download_ : tryAgain_;
      if (prominent->isEnabled()) prominent->click();
    });
  }

  connect(&model_, &LibraryModel::hostFailureChanged, this, &HostUnavailableView::showModel);
  connect(&model_, &LibraryModel::hostNeedsReinstallChanged, this, &HostUnavailableView::showModel);
  connect(&model_, &LibraryModel::retryingHostChanged, this, &HostUnavailableView::showModel);
  showModel();
}

QString HostUnavailableView::told() const {
  return toldTogether({kTitle, QString::fromStdString(model_.hostFailure().value_or("")), caption_->text()});
}

void HostUnavailableView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (event->spontaneous()) return;
  // The page takes the whole window, and none of its texts is a Tab stop:
  // what went wrong and what is safe are told as it shows.
  notifyOnceSettled(message_, told(), true);
  // The focus starts on the way on, not in a control of the library behind.
  // The page is told just now: the button comes without it, and is heard
  // with it from when the person comes back to it. A screen reader reads
  // the description of the control the focus came to as it gets to that
  // focus, after the page is told: the description is given only once the
  // focus has left.
  QPushButton* prominent = model_.hostNeedsReinstall() ? download_ : tryAgain_;
  if (!isAncestorOf(window()->focusWidget())) {
    prominent->setAccessibleDescription(QString());
    prominent->setFocus(Qt::OtherFocusReason);
    describeOnLeaving(prominent, told());
  }
}

void HostUnavailableView::showModel() {
  const bool reinstall = model_.hostNeedsReinstall();
  const bool retrying = model_.retryingHost();
  const QString failure = QString::fromStdString(model_.hostFailure().value_or(""));
  const bool newCause = failure != message_->text();
  page_text::setCentredText(message_, failure, kMessageWidth);
  // An incomplete app cannot be retried, so the caption promises no retries.
  caption_->setText(reinstall ? kSafe : kSafeAndRetrying);
  // Each way out carries what the page says, read with the button.
  // The page, when it changes, is told as a whole below: the button with
  // the focus does not tell it again as its new description.
  // The button with the focus takes them once the focus has left it: its
  // screen reader may not have read it yet as the focus came.
  for (QPushButton* button : findChildren<QPushButton*>()) describeOnLeaving(button, told());
  // A retry that failed again, or a cause that changed on the page shown,
  // is told; a retry that succeeded takes the page away.
  if (!failure.isEmpty() && isVisible() && ((retried_ && !retrying) || newCause))
    notifyOnceSettled(message_, told(), true);
  if (!retrying) retried_ = false;
  tryAgain_->setVisible(!reinstall);
  // Pressed, it keeps the focus while the retry runs.
  setEnabledKeepingFocus(tryAgain_, !retrying);
  tryAgain_->setDefault(!reinstall);
  progress_->setVisible(!reinstall && retrying);
  download_->setVisible(reinstall);
  download_->setDefault(reinstall);
}

}  // namespace ruroz
