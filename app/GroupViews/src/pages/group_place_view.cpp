#include "pages/group_place_view.h"

#include <QLabel>
#include <QVBoxLayout>

#include "pages/collection_input_view.h"

namespace ruroz {

GroupPlaceView::GroupPlaceView(LibraryModel& model, PersonalSyncSession& account, std::string groupID, QWidget* parent)
    : QWidget(parent),
      model_(model),
      account_(account),
      groupID_(std::move(groupID)),
      adapter_(std::make_unique<CollectionSessionAdapter>(account)) {
  setObjectName(QStringLiteral("groupPlace"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QString::fromStdString(groupID_), this));
}
GroupPlaceView::~GroupPlaceView() = default;

}  // namespace ruroz
