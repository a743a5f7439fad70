#include <QHBoxLayout>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

#include "ruroz_app_core/library_model.h"
#include "ruroz_window_shell/app_sidebar.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/symbols.h"

namespace ruroz {

SubPage::SubPage(const QString& title, const QString& back, LibraryModel& model, QWidget* content, QWidget* parent)
    : QWidget(parent), model_(model) {
  setObjectName("subPage");
  setAccessibleName(title);
  setBackgroundRole(QPalette::Window);
  setAutoFillBackground(true);
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(0);

  auto* header = new QHBoxLayout;
  header->setContentsMargins(20, 12, 20, 0);
  backButton_ = new QToolButton(this);
  backButton_->setObjectName("backButton");
  backButton_->setText(back);
  backButton_->setAccessibleName(back);
  Symbols::setSymbol(backButton_, "chevron.left");
  backButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  backButton_->setAutoRaise(true);
  backButton_->setToolTip(plainToolTip("Back to " + back + " (Ctrl+[)"));
  connect(backButton_, &QToolButton::clicked, this, &SubPage::goBack);
  header->addWidget(backButton_);
  header->addStretch(1);
  stack->addLayout(header);

  // Anywhere in the window while the page shows, as the menu's shortcuts are;
  // a hidden page's shortcut does not answer.
  auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_BracketLeft), this);
  shortcut->setContext(Qt::WindowShortcut);
  connect(shortcut, &QShortcut::activated, this, &SubPage::goBack);

  if (content) {
    content->setParent(this);
    stack->addWidget(content, 1);
  } else {
    stack->addStretch(1);
  }
}

void SubPage::goBack() {
  if (model_.place().kind() == AppPlace::Kind::skills) return;
  if (!model_.permitNavigation()) return;
  model_.setPlace(AppPlace::Kind::skills);
}

}  // namespace ruroz
