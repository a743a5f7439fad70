#pragma once
// One collection in full: its exact ids, whether and how it is placed on this
// computer, the releases it wants and has, waiting operations, and the
// buttons that start every managed change (each asks for an exact review).
#include <QWidget>

#include "collection_presentation.h"

namespace ruroz {

class CollectionDetailView : public QWidget {
  Q_OBJECT

 public:
  CollectionDetailView(CollectionSummary collection, bool busy, bool historyAvailable, CollectionSend send,
                       QWidget* parent = nullptr);

 private:
  CollectionSummary collection_;
  CollectionSend send_;
};

}  // namespace ruroz
