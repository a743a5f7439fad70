#pragma once
// One retained recovery journal of a group change: where it touched, its
// backup and staged folders, and with a verified review the current and the
// restored files; while recovery is needed, the request for an exact
// recovery review. The rollback itself is approved in the review sheet.
#include <QWidget>

#include "collection_presentation.h"

namespace ruroz {

class CollectionRecoveryPanel : public QWidget {
  Q_OBJECT

 public:
  CollectionRecoveryPanel(CollectionRecoveryPresentation recovery, bool busy, CollectionSend send,
                          QWidget* parent = nullptr);
  void setBusy(bool busy);

 private:
  CollectionRecoveryPresentation recovery_;
  CollectionSend send_;
};

}  // namespace ruroz
