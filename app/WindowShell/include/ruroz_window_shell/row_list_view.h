#pragma once
// A list view whose current row is told to assistive technology only while
// the list has the focus. Qt's list view tells a focus on its new current
// row whenever that row changes, even when the focus is elsewhere: a screen
// reader then leaves the control the user is on (a source box whose change
// fills the list again, a toggle whose change lists the skills again) for
// the list, and speaks the row instead of the change. Focus coming back to
// the list tells the row it already has, after the list itself.
#include <QListView>

namespace ruroz {

class RowListView : public QListView {
  Q_OBJECT

 public:
  explicit RowListView(QWidget* parent = nullptr);

 protected:
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  void focusInEvent(QFocusEvent* event) override;
};

}  // namespace ruroz
