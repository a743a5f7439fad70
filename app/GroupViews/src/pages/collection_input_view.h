#pragma once
// The choices an exact review needs first: where and for which agents a
// collection is placed on this computer, which group skill is copied under
// which name, or which two releases are compared. Its one action hands them
// to the session, which prepares the review.
#include <QDialog>

#include "collection_session_adapter.h"

namespace ruroz {

class CollectionInputView : public QDialog {
  Q_OBJECT

 public:
  CollectionInputView(CollectionSessionAdapter& adapter, CollectionSessionAdapter::Input input,
                      QWidget* parent = nullptr);
  const CollectionSessionAdapter::Input& input() const { return input_; }
  bool validInputs() const;
  // ~/.claude/skills and ~/.agents/skills resolve to one folder.
  bool claudeSharesCodexFolder() const;

 private:
  CollectionSessionAdapter& adapter_;
  CollectionSessionAdapter::Input input_;
};

}  // namespace ruroz
