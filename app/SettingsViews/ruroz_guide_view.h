#pragma once
// The in-app guide: three short lessons and the Quick Access tip, opened
// from Help or the welcome.
//
// Object names: the dialog "guide", "guideTitle", "guideBody" (the scroll
// area), "lesson" (three), "quickAccessTip", "keyCap", "guideFooter", "done".
#include <QDialog>
#include <QPointer>

namespace ruroz {

class RurozGuideView : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kWidth = 660;
  static constexpr int kHeight = 700;

  explicit RurozGuideView(QWidget* parent = nullptr);

  // Opens the guide as a sheet of `over`'s window (not behind it over
  // another), once: while `open` holds the guide shown, nothing more.
  // Closed, it goes and gives the focus back to the control that opened it.
  static void openAsSheet(QWidget* over, QPointer<QDialog>& open);
};

}  // namespace ruroz
