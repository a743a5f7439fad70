#include "quick_search_field.h"

namespace ruroz {

QuickSearchField::QuickSearchField(Actions actions, QWidget* parent) : QLineEdit(parent), actions_(std::move(actions)) {}

void QuickSearchField::update(const QString&) {}

}  // namespace ruroz
