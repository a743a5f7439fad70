#include "ruroz_window_shell/row_list_view.h"

namespace ruroz {

RowListView::RowListView(QWidget* parent) : TellsCurrentRowOnlyWhileFocused<QListView>(parent) {}

}  // namespace ruroz
