#include "updates_inbox_view.h"

#include <QListView>

#include "inbox_results.h"
#include "ruroz_app_core/library_model.h"

namespace ruroz {

UpdatesInboxView::UpdatesInboxView(LibraryModel& model, bool embedded, std::function<void()> openSettings,
                                   QWidget* parent)
    : QWidget(parent), model_(model), embedded_(embedded), openSettings_(std::move(openSettings)) {
  rows_ = new InboxResults(model_, this);
  results_ = new QListView(this);
  results_->setModel(rows_);
}

UpdatesInboxView::~UpdatesInboxView() = default;

QRect UpdatesInboxView::tickBoxRect(int) const { return {}; }
QRect UpdatesInboxView::actionRect(int) const { return {}; }
QRect UpdatesInboxView::reconnectRect(int) const { return {}; }

}  // namespace ruroz
