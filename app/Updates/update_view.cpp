#include "update_view.h"

#include <QCloseEvent>
#include <QKeyEvent>

#include "merge_editor.h"
#include "ruroz_app_core/library_model.h"
#include "version_pane.h"

namespace ruroz {

UpdateView::UpdateView(LibraryModel& model, Skill skill, std::optional<UpdateReview>,
                       std::function<void()> openSettings, QWidget* parent)
    : QDialog(parent), model_(model), skill_(std::move(skill)), openSettings_(std::move(openSettings)) {}

UpdateView::~UpdateView() = default;

std::optional<HostUpdateSource> UpdateView::hostSource() const { return std::nullopt; }
void UpdateView::compare() {}

void UpdateView::showEvent(QShowEvent* event) { QDialog::showEvent(event); }
void UpdateView::closeEvent(QCloseEvent* event) { QDialog::closeEvent(event); }
void UpdateView::keyPressEvent(QKeyEvent* event) { QDialog::keyPressEvent(event); }

}  // namespace ruroz
