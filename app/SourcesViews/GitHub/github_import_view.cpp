#include "GitHub/github_import_view.h"

#include <QCloseEvent>
#include <QKeyEvent>

#include "GitHub/host_reviewed_files.h"
#include "ruroz_app_core/library_model.h"

namespace ruroz {

GitHubImportView::GitHubImportView(LibraryModel& model, const std::optional<SharedSkillLink>& shared,
                                   std::function<void()> openSettings, QWidget* parent)
    : QDialog(parent), model_(model), shared_(shared.has_value()), openSettings_(std::move(openSettings)) {
  setObjectName("gitHubImport");
}

GitHubImportView::~GitHubImportView() = default;

void GitHubImportView::fetch() {}
void GitHubImportView::install() {}

void GitHubImportView::closeEvent(QCloseEvent* event) { QDialog::closeEvent(event); }
void GitHubImportView::keyPressEvent(QKeyEvent* event) { QDialog::keyPressEvent(event); }

}  // namespace ruroz
