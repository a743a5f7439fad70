#include "quick_search_field.h"

#include <QFontDatabase>
#include <QKeyEvent>
#include <QTimer>

#include "ruroz_skill_core/qt_text.h"

namespace ruroz {

QuickSearchField::QuickSearchField(Actions actions, QWidget* parent) : QLineEdit(parent), actions_(std::move(actions)) {
  setObjectName("quickSearch");
  setPlaceholderText(qtext(kPlaceholder));
  setAccessibleName(qtext(kAccessibleName));
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  font.setPointSizeF(kPointSize);
  setFont(font);
  setFrame(true);
  // Only the user's edits: a text written from outside is the query already.
  connect(this, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (actions_.text) actions_.text(text);
  });
  // Once, after the palette that creates the field has been put together and
  // shown; a field that is no part of a window by then takes nothing.
  QTimer::singleShot(0, this, [this] {
    if (window() != this) setFocus(Qt::OtherFocusReason);
  });
}

void QuickSearchField::update(const QString& text) {
  if (this->text() != text) setText(text);
}

std::function<void()> QuickSearchField::actionFor(const QKeyEvent& key) const {
  // The keypad's Enter counts as Return; a key with another modifier (Shift
  // with an arrow selects text) stays the line edit's.
  if (key.modifiers() & ~Qt::KeypadModifier) return {};
  switch (key.key()) {
    case Qt::Key_Down:
      return [this] {
        if (actions_.move) actions_.move(1);
      };
    case Qt::Key_Up:
      return [this] {
        if (actions_.move) actions_.move(-1);
      };
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return [this] {
        if (actions_.open) actions_.open();
      };
    case Qt::Key_Escape:
      return [this] {
        if (actions_.cancel) actions_.cancel();
      };
    default:
      return {};
  }
}

bool QuickSearchField::event(QEvent* event) {
  if (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (const auto action = actionFor(*key)) {
      // Claiming the shortcut override keeps the four keys from any shortcut,
      // so they arrive here as key presses.
      event->accept();
      if (event->type() == QEvent::KeyPress) action();
      return true;
    }
  }
  return QLineEdit::event(event);
}

}  // namespace ruroz
