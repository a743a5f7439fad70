#pragma once
// One collection in full: its exact ids, whether and how it is placed on this
// computer, the releases it wants and has, waiting operations, and the
// buttons that start every managed change (each asks for an exact review).
#include <QGroupBox>

#include "collection_presentation.h"

class QBoxLayout;

namespace ruroz {

// Controls side by side while the row fits the width it is given; else one
// above the other, each at its own width. Its minimum width is the column's,
// so a narrow parent can always shrink it.
class AdaptiveActionRow : public QWidget {
  Q_OBJECT

 public:
  // The managed actions of a collection: centred in a row, leading-aligned
  // in a column.
  explicit AdaptiveActionRow(QWidget* parent = nullptr);
  // `inRow` and `stacked` place the controls in either arrangement;
  // `spacing` keeps them apart in both.
  AdaptiveActionRow(int spacing, Qt::Alignment inRow, Qt::Alignment stacked, QWidget* parent = nullptr);
  void addControl(QWidget* control);
  bool arrangedInRow() const;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  int rowWidth() const;
  void arrange(int width);

  QBoxLayout* layout_;
  Qt::Alignment inRow_;
  Qt::Alignment stacked_;
};

class CollectionDetailView : public QGroupBox {
  Q_OBJECT

 public:
  CollectionDetailView(CollectionSummary collection, bool busy, bool historyAvailable, CollectionSend send,
                       QWidget* parent = nullptr);
  const CollectionSummary& collection() const { return collection_; }
  // Takes the collection of a view drawn anew that shows the same (its
  // controls then send for what they show).
  void follow(const CollectionDetailView& fresh) { collection_ = fresh.collection_; }
  // Takes the boxes of the waiting operations of `fresh` in place of its
  // own: they come and go with the host's rounds, and hold no controls.
  void takeOperationsFrom(CollectionDetailView& fresh);

 private:
  QWidget* localSection(bool historyAvailable);
  QWidget* managedActions(bool historyAvailable);
  QWidget* operationBox(const GroupOperationStatus& operation);
  // The intent of `kind` with this collection's key.
  void request(CollectionIntent::Kind kind);

  CollectionSummary collection_;
  CollectionSend send_;
  QBoxLayout* column_ = nullptr;
  // Where the operation boxes begin in the column.
  int operationsAt_ = 0;
};

}  // namespace ruroz
