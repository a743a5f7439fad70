#include "Sheets/supporting_file_editor.h"

namespace ruroz {

SupportingFileEditor::SupportingFileEditor(LibraryModel&, SupportingFile, QWidget* parent) : QDialog(parent) {}

}  // namespace ruroz
