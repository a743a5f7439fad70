#include "Sheets/duplicate_review_view.h"

namespace ruroz {

DuplicateReviewView::DuplicateReviewView(LibraryModel&, SkillOverlap, AgentPlugin, std::function<void()>,
                                         QWidget* parent)
    : QDialog(parent) {}

}  // namespace ruroz
