#pragma once
// The in-app guide: three short lessons and the Quick Access tip, opened
// from Help or the welcome.
//
// Object names: the dialog "guide", "lesson" (three), "quickAccessTip",
// "guideFooter", "done".
#include <QDialog>

namespace ruroz {

class RurozGuideView : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kWidth = 660;
  static constexpr int kHeight = 700;

  explicit RurozGuideView(QWidget* parent = nullptr);
};

}  // namespace ruroz
