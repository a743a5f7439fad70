#include "sync_status_box.h"

namespace ruroz {

SyncStatusBox::SyncStatusBox(PersonalSyncSession& account, QWidget* parent) : QGroupBox(parent), account_(account) {
  setObjectName("syncHeader");
}

QString SyncStatusBox::title(const PersonalSyncSession&) { return {}; }

QString SyncStatusBox::completed(const PersonalSyncSession&, const QLocale&) { return {}; }

}  // namespace ruroz
