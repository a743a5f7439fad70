#include "Sheets/new_skill_view.h"

namespace ruroz {

NewSkillView::NewSkillView(LibraryModel&, QWidget* parent) : QDialog(parent) {}

}  // namespace ruroz
