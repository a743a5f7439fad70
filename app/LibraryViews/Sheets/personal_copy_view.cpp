#include "Sheets/personal_copy_view.h"

namespace ruroz {

PersonalCopyView::PersonalCopyView(LibraryModel&, Skill, QWidget* parent) : QDialog(parent) {}

}  // namespace ruroz
