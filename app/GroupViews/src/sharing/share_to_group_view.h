#pragma once
// The sheet that offers one synced skill to a group: pick a group, read
// exactly what it would receive, consent for a public group, send the share.
// Everything but two flags is read from the session on each redraw.
#include <QDialog>

#include "ruroz_native_account/personal_sync_session.h"

namespace ruroz {

class ShareToGroupView : public QDialog {
  Q_OBJECT

 public:
  ShareToGroupView(PersonalSyncSession& account, SyncCloudSkill skill, QWidget* parent = nullptr);

 private:
  PersonalSyncSession& account_;
  SyncCloudSkill skill_;
  bool publicConsent_ = false;
  bool offered_ = false;
};

}  // namespace ruroz
