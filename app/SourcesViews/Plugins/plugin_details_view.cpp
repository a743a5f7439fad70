#include "Plugins/plugin_details_view.h"

#include <QCloseEvent>
#include <QKeyEvent>

#include "ruroz_app_core/library_model.h"

namespace ruroz {

QWidget* snapshotIncompleteNote(const PluginInspection&, QWidget* parent) { return new QWidget(parent); }

PluginDetailsView::PluginDetailsView(LibraryModel& model, AgentPlugin initial, QWidget* parent)
    : QDialog(parent), model_(model), initial_(std::move(initial)) {
  setObjectName("pluginDetails");
}

PluginDetailsView::~PluginDetailsView() = default;

const AgentPlugin& PluginDetailsView::shown() const { return current_ ? *current_ : initial_; }

void PluginDetailsView::showEvent(QShowEvent* event) { QDialog::showEvent(event); }
void PluginDetailsView::closeEvent(QCloseEvent* event) { QDialog::closeEvent(event); }
void PluginDetailsView::keyPressEvent(QKeyEvent* event) { QDialog::keyPressEvent(event); }

}  // namespace ruroz
