#include "ruroz_window_shell/row_list_view.h"

#include <QFocusEvent>

namespace ruroz {

RowListView::RowListView(QWidget* parent) : QListView(parent) {}

void RowListView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  // Without the focus, only the item view's own work is done.
  if (hasFocus())
    QListView::currentChanged(current, previous);
  else
    QAbstractItemView::currentChanged(current, previous);
}

void RowListView::focusInEvent(QFocusEvent* event) {
  QListView::focusInEvent(event);
  // The view tells of its cursor's row only when the cursor moves while it
  // has the focus: focus coming back to a row chosen meanwhile would be heard
  // as the list alone. The row's announcement, after the list's (sent once
  // this event is handled).
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (hasFocus() && currentIndex().isValid()) QListView::currentChanged(currentIndex(), currentIndex());
      },
      Qt::QueuedConnection);
}

}  // namespace ruroz
