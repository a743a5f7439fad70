#pragma once
// The sheet that edits one supporting file of a skill as plain text.
#include <QDialog>
#include "ruroz_app_core/app_records.h"

namespace ruroz {

class LibraryModel;

class SupportingFileEditor : public QDialog {
  Q_OBJECT

 public:
  SupportingFileEditor(LibraryModel& model, SupportingFile file, QWidget* parent = nullptr);
};

}  // namespace ruroz
