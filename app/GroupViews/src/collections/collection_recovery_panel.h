#pragma once
// One retained recovery journal of a group change: where it touched, its
// backup and staged folders, and with a verified review the current and the
// restored files; while recovery is needed, the request for an exact
// recovery review. The rollback itself is approved in the review sheet.
#include <QGroupBox>

#include "collection_presentation.h"

class QPushButton;

namespace ruroz {

class CollectionRecoveryPanel : public QGroupBox {
  Q_OBJECT

 public:
  CollectionRecoveryPanel(CollectionRecoveryPresentation recovery, bool busy, CollectionSend send,
                          QWidget* parent = nullptr);
  void setBusy(bool busy);
  const CollectionRecoveryPresentation& recovery() const { return recovery_; }

 private:
  CollectionRecoveryPresentation recovery_;
  CollectionSend send_;
  QPushButton* request_ = nullptr;  // only while the journal requires review
};

}  // namespace ruroz
