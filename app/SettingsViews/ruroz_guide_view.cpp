#include "ruroz_guide_view.h"

namespace ruroz {

RurozGuideView::RurozGuideView(QWidget* parent) : QDialog(parent) {}

}  // namespace ruroz
