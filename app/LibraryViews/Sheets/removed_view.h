#pragma once
// The "Recently removed" page: the host's removed skills, each restorable.
#include <QWidget>

namespace ruroz {

class LibraryModel;

class RemovedView : public QWidget {
  Q_OBJECT

 public:
  RemovedView(LibraryModel& model, bool embedded, QWidget* parent = nullptr);
};

}  // namespace ruroz
