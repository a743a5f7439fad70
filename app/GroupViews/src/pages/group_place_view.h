#pragma once
// The page of one group in the window: its name, visibility and the user's
// role, the skills its collections placed on this computer, its collections,
// and the website hand-off for membership matters. The place owns the
// collection adapter, keeps the session's selected group in step, and
// presents the input sheet while the adapter holds an input.
#include <QPointer>
#include <QWidget>
#include <memory>
#include <string>

#include "collection_session_adapter.h"
#include "pages/collection_input_view.h"
#include "ruroz_app_core/library_model.h"

namespace ruroz {

class GroupPlaceView : public QWidget {
  Q_OBJECT

 public:
  GroupPlaceView(LibraryModel& model, PersonalSyncSession& account, std::string groupID, QWidget* parent = nullptr);
  ~GroupPlaceView() override;

  const std::string& groupID() const { return groupID_; }
  CollectionSessionAdapter& adapter() const { return *adapter_; }
  // The input sheet on screen, if any.
  CollectionInputView* inputSheet() const { return inputSheet_; }

 private:
  LibraryModel& model_;
  PersonalSyncSession& account_;
  std::string groupID_;
  std::unique_ptr<CollectionSessionAdapter> adapter_;
  QPointer<CollectionInputView> inputSheet_;
};

}  // namespace ruroz
