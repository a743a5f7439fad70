#pragma once
// The one object between the account session and the group views: it
// computes the collections' presentation from the session's state on every
// read (keeping no copy of it), turns each intent of a view into one session
// call or an input sheet, and announces every change of the session as its
// own. GUI thread only.
#include <QObject>
#include <optional>
#include <string>

#include "collection_presentation.h"
#include "ruroz_native_account/personal_sync_session.h"

namespace ruroz {

class CollectionSessionAdapter : public QObject {
  Q_OBJECT

 public:
  // An input sheet: which form, for which collection, opened under which
  // group generation.
  struct Input {
    enum class Kind { installation, copy, comparison };
    Kind kind;
    GroupCollectionKey key;
    std::string generation;

    // "install:", "copy:" or "compare:", the collection id, ":", the
    // generation in upper case.
    std::string identity() const;
    bool operator==(const Input&) const = default;
  };

  explicit CollectionSessionAdapter(PersonalSyncSession& session, QObject* parent = nullptr);

  PersonalSyncSession& session() const { return session_; }
  CollectionPresentation presentation() const;
  // Never waits: every session call starts the session's own work.
  void send(const CollectionIntent& intent);
  // Signed in, the input's collection selected, its generation current, not busy.
  bool valid(const Input& input) const;

  const std::optional<Input>& input() const { return input_; }
  void setInput(std::optional<Input> value);
  bool returnToAccount() const { return returnToAccount_; }
  void setReturnToAccount(bool value);

 signals:
  // Every change of the session, and of input and returnToAccount.
  void changed();
  void inputChanged();
  void returnToAccountChanged();

 private:
  // The session's last result, as a failure only when something failed.
  void showOutcome(CollectionPresentation& out) const;
  CollectionSummary summary(const GroupCollectionKey& key, const GroupCollection* directory) const;
  CollectionActionReview project(const NativeCollectionReview& review) const;

  PersonalSyncSession& session_;
  std::optional<Input> input_;
  bool returnToAccount_ = false;
};

}  // namespace ruroz
