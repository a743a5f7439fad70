#include "ruroz_window_shell/native_search_field.h"

#include <QTimer>

namespace ruroz {

NativeSearchField::NativeSearchField(TextBinding text, bool focusRequest, QWidget* parent)
    : QLineEdit(parent), text_(std::move(text)), focusRequest_(focusRequest) {
  setObjectName("searchField");
  setPlaceholderText(placeholder);
  setAccessibleName(placeholder);
  setClearButtonEnabled(true);
  // Every keystroke, the clear button and undo all reach the binding at once;
  // a text shown from the binding is not written back to it.
  connect(this, &QLineEdit::textChanged, this, [this](const QString& value) {
    if (!showingBoundText_ && text_.write) text_.write(value);
  });
  sync(focusRequest);
}

void NativeSearchField::sync(bool focusRequest) {
  const bool focusAsked = focusRequest != focusRequest_;
  focusRequest_ = focusRequest;
  const QString bound = text_.read ? text_.read() : QString();
  // Equal texts leave the field alone, so typing keeps its cursor and undo.
  if (text() != bound) {
    showingBoundText_ = true;
    setText(bound);
    showingBoundText_ = false;
  }
  if (focusAsked) {
    // Later, so that a field just placed in the toolbar is in its window by then;
    // a field in no window has nothing to take focus in.
    QTimer::singleShot(0, this, [this] {
      if (!isWindow()) setFocus(Qt::OtherFocusReason);
    });
  }
}

}  // namespace ruroz
