#pragma once
// The page that fills the library window while the app cannot reach its host:
// why, that the skills are safe, and the ways out: quitting, trying again,
// or, when this copy of the app is incomplete, downloading it again. It shows
// the model's host failure fields as they change and keeps nothing itself.
// A screen reader is told the page's texts as it shows and whenever a retry
// fails again, and hears them with each of its buttons.
#include <QString>
#include <QWidget>
#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace ruroz {

class LibraryModel;

class HostUnavailableView : public QWidget {
  Q_OBJECT

 public:
  static constexpr auto kTitle = "Zevaved can\u2019t open your library right now";
  static constexpr auto kSafe = "Your skills on this computer are safe.";
  static constexpr auto kSafeAndRetrying =
      "Your skills on this computer are safe. Zevaved keeps trying in the background.";
  static constexpr auto kQuit = "Quit Zevaved";
  static constexpr auto kTryAgain = "Try Again";
  static constexpr auto kDownload = "Download Zevaved";
  static constexpr int kMessageWidth = 460;

  // `retry` is the window's retry action: it starts a retry at once.
  HostUnavailableView(LibraryModel& model, std::function<void()> retry, QWidget* parent = nullptr);

  // The product's download page this build opens.
  static QString downloadAddress();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void showModel();
  // The page's texts as one, told as it shows and read with its buttons.
  QString told() const;

  LibraryModel& model_;
  std::function<void()> retry_;
  QLabel* message_;
  QLabel* caption_;
  QPushButton* tryAgain_;
  QPushButton* download_;
  QProgressBar* progress_;
  // Try Again was pressed, and its outcome is still to be told.
  bool retried_ = false;
};

}  // namespace ruroz
