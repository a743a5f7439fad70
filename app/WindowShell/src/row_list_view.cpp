#include "ruroz_window_shell/row_list_view.h"

namespace ruroz {

RowListView::RowListView(QWidget* parent) : TellsCurrentRowOnFocus<QListView>(parent) {}

void RowListView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  // Without the focus, only the item view's own work is done.
  if (hasFocus())
    QListView::currentChanged(current, previous);
  else
    QAbstractItemView::currentChanged(current, previous);
}

}  // namespace ruroz
