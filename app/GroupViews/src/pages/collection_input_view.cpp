#include "pages/collection_input_view.h"

namespace ruroz {

CollectionInputView::CollectionInputView(CollectionSessionAdapter& adapter, CollectionSessionAdapter::Input input,
                                         QWidget* parent)
    : QDialog(parent), adapter_(adapter), input_(std::move(input)) {}
bool CollectionInputView::validInputs() const { return false; }
bool CollectionInputView::claudeSharesCodexFolder() const { return false; }

}  // namespace ruroz
