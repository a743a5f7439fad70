#pragma once
// The public groups of the service as cards, with the user's role where they
// belong, the invitation to sign in, and the website's groups page. Loads
// and shows its data itself through the session.
#include <QWidget>

#include "ruroz_app_core/library_model.h"
#include "ruroz_native_account/personal_sync_session.h"

namespace ruroz {

class PublicGroupsView : public QWidget {
  Q_OBJECT

 public:
  PublicGroupsView(LibraryModel& model, PersonalSyncSession& account, QWidget* parent = nullptr);

 private:
  LibraryModel& model_;
  PersonalSyncSession& account_;
};

}  // namespace ruroz
