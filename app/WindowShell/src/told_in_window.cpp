#include "ruroz_window_shell/told_in_window.h"

#include <QLabel>
#include <QWidget>

#include "ruroz_window_shell/components.h"

namespace ruroz {

void tellInWindow(QWidget* anywhere, const QString& text) {
  QWidget* window = anywhere ? anywhere->window() : nullptr;
  if (!window || text.isEmpty()) return;
  auto* line = window->findChild<QLabel*>(QStringLiteral("windowTold"), Qt::FindDirectChildrenOnly);
  if (!line) {
    // Shown, so that its news is told at once, but one pixel in a corner,
    // drawing nothing: its text is only its accessible name.
    line = new QLabel(window);
    line->setObjectName(QStringLiteral("windowTold"));
    line->setAttribute(Qt::WA_TransparentForMouseEvents);
    line->setFocusPolicy(Qt::NoFocus);
    line->setGeometry(0, 0, 1, 1);
    line->show();
  }
  notifyOnceSettled(line, text, true);
}

}  // namespace ruroz
