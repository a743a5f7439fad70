#include "ruroz_window_shell/app_sidebar.h"

#include <QVBoxLayout>

#include "ruroz_app_core/library_model.h"

namespace ruroz {

SubPage::SubPage(const QString& title, const QString& back, LibraryModel& model, QWidget* content, QWidget* parent)
    : QWidget(parent), model_(model) {
  setObjectName("subPage");
  setAccessibleName(title);
  Q_UNUSED(back);
  auto* layout = new QVBoxLayout(this);
  if (content) layout->addWidget(content);
}

}  // namespace ruroz
