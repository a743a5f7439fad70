#pragma once
// Lists as a screen reader hears them.
#include <QListView>
#include <QMetaObject>

class QFocusEvent;

namespace ruroz {

// An item view that tells its current row as the focus comes to it. Qt's
// views tell assistive technology of their cursor's row only when the cursor
// moves while they have the focus: focus coming back to a row chosen
// meanwhile (after a comparison, by Tab, from a control that filled the list
// again) would be heard as the list alone, without the row it is on. The
// row's announcement comes after the list's, sent once the focus event is
// handled. For every list that takes the focus: RowListView below, or a list
// widget of its own as `TellsCurrentRowOnFocus<QListWidget>`.
template <class View>
class TellsCurrentRowOnFocus : public View {
 public:
  using View::View;

 protected:
  void focusInEvent(QFocusEvent* event) override {
    View::focusInEvent(event);
    QMetaObject::invokeMethod(
        this,
        [this] {
          if (this->hasFocus() && this->currentIndex().isValid())
            this->View::currentChanged(this->currentIndex(), this->currentIndex());
        },
        Qt::QueuedConnection);
  }
};

// An item view whose current row is told to assistive technology only
// while the view has the focus (see RowListView below, the list view made
// so); for a list widget, `TellsCurrentRowOnlyWhileFocused<QListWidget>`.
template <class View>
class TellsCurrentRowOnlyWhileFocused : public TellsCurrentRowOnFocus<View> {
 public:
  using TellsCurrentRowOnFocus<View>::TellsCurrentRowOnFocus;

 protected:
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override {
    // Without the focus, only the item view's own work is done.
    if (this->hasFocus())
      View::currentChanged(current, previous);
    else
      QAbstractItemView::currentChanged(current, previous);
  }
};

// A list view whose current row is told to assistive technology only while
// the list has the focus. Qt's list view tells a focus on its new current
// row whenever that row changes, even when the focus is elsewhere: a screen
// reader then leaves the control the user is on (a source box whose change
// fills the list again, a toggle whose change lists the skills again) for
// the list, and speaks the row instead of the change. Focus coming back to
// the list tells the row it already has, after the list itself.
class RowListView : public TellsCurrentRowOnlyWhileFocused<QListView> {
  Q_OBJECT

 public:
  explicit RowListView(QWidget* parent = nullptr);
};

}  // namespace ruroz
