#pragma once
// One collection in full: its exact ids, whether and how it is placed on this
// computer, the releases it wants and has, waiting operations, and the
// buttons that start every managed change (each asks for an exact review).
#include <QGroupBox>

#include "collection_presentation.h"

class QBoxLayout;

namespace ruroz {

// Controls side by side, centred, while the row fits the width it is given;
// else one above the other, leading-aligned. Its minimum width is the
// column's, so a narrow parent can always shrink it.
class AdaptiveActionRow : public QWidget {
  Q_OBJECT

 public:
  explicit AdaptiveActionRow(QWidget* parent = nullptr);
  void addControl(QWidget* control);
  bool arrangedInRow() const;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  int rowWidth() const;
  void arrange(int width);

  QBoxLayout* layout_;
};

class CollectionDetailView : public QGroupBox {
  Q_OBJECT

 public:
  CollectionDetailView(CollectionSummary collection, bool busy, bool historyAvailable, CollectionSend send,
                       QWidget* parent = nullptr);
  const CollectionSummary& collection() const { return collection_; }

 private:
  QWidget* localSection(bool historyAvailable);
  QWidget* managedActions(bool historyAvailable);
  QWidget* operationBox(const GroupOperationStatus& operation);
  // The intent of `kind` with this collection's key.
  void request(CollectionIntent::Kind kind);

  CollectionSummary collection_;
  CollectionSend send_;
};

}  // namespace ruroz
