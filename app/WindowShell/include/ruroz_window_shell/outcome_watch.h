#pragma once
// What a window test's harness sees of the person's actions and of the
// lines told, as they happen, whether or not assistive technology listens:
// an action begun and answered (ActionOutcome), a line waiting to be told
// once the window settles, a line told. The app itself installs no watch.
class QString;
class QWidget;

namespace ruroz {

class ActionOutcome;

class OutcomeWatch {
 public:
  virtual ~OutcomeWatch() = default;
  // `outcome`'s begin() on `control`.
  virtual void begun(const ActionOutcome* outcome, QWidget* control) = 0;
  // The answer to its last begin(): finish() or refuse() with `text` (empty
  // for settle(), a result hidden, or the outcome gone with its view before
  // any answer came).
  virtual void answered(const ActionOutcome* outcome, const QString& text) = 0;
  // `outcome` ended with settle(), nothing to tell; `why`: why the person
  // hears nothing of it (empty when it says not). Comes before answered().
  virtual void settled(const ActionOutcome* outcome, const QString& why) {
    (void)outcome;
    (void)why;
  }
  // `line` waits to be told once the window has settled (true), or waits no
  // more (false): told, or its wait taken over by a later one.
  virtual void waiting(QWidget* line, bool waits) = 0;
  // `line` tells `text`: a screen reader hears it now when the line shows,
  // else as it next shows.
  virtual void told(QWidget* line, const QString& text) = 0;
};

// The watch from now on (null: none); the one before is returned.
OutcomeWatch* watchOutcomesWith(OutcomeWatch* watch);

}  // namespace ruroz
