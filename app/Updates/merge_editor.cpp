#include "merge_editor.h"

#include <QCloseEvent>
#include <QKeyEvent>

#include "Detail/markdown_editor.h"

namespace ruroz {

MergeEditor::MergeEditor(FileChange change, Accept accept, QWidget* parent)
    : QDialog(parent), change_(std::move(change)), accept_(std::move(accept)) {}

int MergeEditor::unresolved() const { return 0; }

void MergeEditor::closeEvent(QCloseEvent* event) { event->ignore(); }

void MergeEditor::keyPressEvent(QKeyEvent* event) { QDialog::keyPressEvent(event); }

}  // namespace ruroz
