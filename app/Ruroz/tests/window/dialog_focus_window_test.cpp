// Dialogs of the real window opened from the keyboard, as a screen reader
// meets them: a chooser or alert opened from the Settings window (Import's
// Choose… with Return or Space, Sources' Choose Folder…, Check for App
// Updates…, How Zevaved Works…) belongs to the Settings window and gives the
// focus back to the button that opened it; the guide opens on its named heading and has no
// silent stop; "Available in" tells its open list and its row, and Escape
// closes only that list.
#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include "accessibility_events.h"
#include "qtest_main.h"
#include "ruroz_app/ruroz_app.h"
#include "ruroz_app_core/library_model.h"
#include "ruroz_window_shell/settings_router.h"
#include "ruroz_window_shell/widget_prompts.h"
#include "window_harness.h"

using namespace std::chrono_literals;
using ruroz::SettingsTab;

class DialogFocusWindowTest : public QObject {
  Q_OBJECT

  ruroz_test::WindowHarness harness{"DialogFocusWindowTest"};

  ruroz::LibraryModel& model() const { return harness.app().model(); }
  static QWidget* focus() { return QApplication::focusWidget(); }
  static QString focusName() { return focus() ? focus()->objectName() : QStringLiteral("(nothing)"); }
  static QString nameOf(QWidget* widget) {
    QAccessibleInterface* read = widget ? QAccessible::queryAccessibleInterface(widget) : nullptr;
    return read ? read->text(QAccessible::Name) : QString();
  }
  void key(QKeyCombination keys) {
    harness.press(QKeySequence(keys));
    QCoreApplication::processEvents();
  }

  // What the next dialog to show was: the window it belongs to, and a shot
  // of it; it is then closed with Escape, as a person would.
  struct Seen {
    QWidget* owner = nullptr;
    QString kind;
  };
  void seeNextDialog(Seen& seen, const QString& shot) {
    auto* timer = new QTimer(qApp);
    timer->setInterval(50);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    connect(timer, &QTimer::timeout, qApp, [this, timer, &seen, shot, deadline] {
      auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      const bool chooser = qobject_cast<QFileDialog*>(dialog) || qobject_cast<QMessageBox*>(dialog);
      if (!chooser || !dialog->isVisible()) {
        if (std::chrono::steady_clock::now() > deadline) timer->deleteLater();
        return;
      }
      timer->stop();
      timer->deleteLater();
      seen.owner = dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
      seen.kind = dialog->metaObject()->className();
      harness.shot(shot);
      harness.pressOn(dialog->focusWidget() ? dialog->focusWidget() : dialog, QKeySequence(Qt::Key_Escape));
      if (dialog->isVisible()) dialog->reject();
    });
    timer->start();
  }

 private slots:
  void init() {
    const QString failed = harness.setUp({.sessionBus = true});
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    ruroz::SettingsRouter::shared().setTab(SettingsTab::general);
    harness.writeSkill(".agents/skills", "tidy-notes", "tidy-notes", "Keeps meeting notes tidy.");
  }
  void cleanup() { harness.tearDown(); }

  void dialogsOpenedFromKeysSayWhatTheyAre();
  void anAnsweredAlertGivesItsWindowBackBeforeItsAskerGoesOn();
};

void DialogFocusWindowTest::dialogsOpenedFromKeysSayWhatTheyAre() {
  QVERIFY(harness.start().isEmpty());
  const QString off = ruroz_test::AccessibilityEvents::turnOn();
  QVERIFY2(off.isEmpty(), qPrintable(off));
  QVERIFY(harness.waitFor([&] { return model().accountSync().host() != nullptr && !model().skills().empty(); }, 60s));
  QStringList faults;

  // --- Prompts opened from Settings belong to it -------------------------------------------------
  harness.app().openSettings();
  QVERIFY(harness.waitFor([&] { return harness.shown("settingsView"); }));
  QWidget* settings = harness.find("settingsView")->window();
  struct Opening {
    QString what;
    SettingsTab tab;
    QString button;
    Qt::Key key;
    QString before;  // a button pressed first, to show the opener
  };
  const std::vector<Opening> openings{
      {"Import > Choose… Claude with Return", SettingsTab::connections, "chooseClaude", Qt::Key_Return, {}},
      {"Import > Choose… Codex with Space", SettingsTab::connections, "chooseCodex", Qt::Key_Space, {}},
      {"Sources > Add marketplace > Choose Folder…", SettingsTab::sources, "chooseFolder", Qt::Key_Space,
       "addMarketplace"},
      {"Updates > Check for App Updates…", SettingsTab::updates, "checkForAppUpdates", Qt::Key_Return, {}},
  };
  for (const Opening& opening : openings) {
    ruroz::SettingsRouter::shared().setTab(opening.tab);
    settings->activateWindow();
    if (!harness.waitFor([&] { return settings->isActiveWindow(); })) {
      faults << opening.what + ": Settings is not active";
      continue;
    }
    if (!opening.before.isEmpty()) {
      // Add Marketplace opens its form in place, the focus in its field.
      harness.nextPressIsHeardByTheFocus("the form it opens in place takes the focus in its field");
      harness.waitFor([&] { return harness.click(opening.before); });
    }
    QWidget* button = nullptr;
    if (!harness.waitFor([&] { return (button = harness.find(opening.button)) && button->isVisible() && button->isEnabled(); })) {
      faults << opening.what + ": no button";
      continue;
    }
    button->setFocus(Qt::TabFocusReason);
    harness.waitFor([&] { return focus() == button; });
    Seen seen;
    seeNextDialog(seen, QString(opening.button) + "-dialog");
    // The dialog is closed with Escape within the press, as soon as it is
    // seen: nothing is left for the press to tell, and the focus moved to
    // the next opening's button is the test's own.
    harness.leaveNextPressUnchecked(ruroz_test::PressCheck::Unchecked::telling,
                                    "the dialog it opens is closed with Escape within the press");
    key(QKeyCombination(opening.key));
    harness.waitFor([&] { return seen.owner != nullptr; }, 10s);
    const bool back = harness.waitFor([&] { return focus() == button && settings->isActiveWindow(); }, 5s);
    qInfo("%s: %s on %s, then the focus on %s", qPrintable(opening.what), qPrintable(seen.kind),
          seen.owner ? qPrintable(seen.owner->objectName()) : "nothing", qPrintable(focusName()));
    if (!seen.owner) faults << opening.what + ": no dialog opened";
    else if (seen.owner != settings) faults << opening.what + ": the dialog belongs to " + seen.owner->objectName();
    if (!back) faults << opening.what + ": the focus went to " + focusName();
  }
  // The guide asked for from Settings is a sheet of Settings, which stays
  // shown under it, and gives the focus back to its button.
  {
    ruroz::SettingsRouter::shared().setTab(SettingsTab::general);
    settings->activateWindow();
    QWidget* button = nullptr;
    QVERIFY(harness.waitFor([&] {
      return settings->isActiveWindow() && (button = harness.find("howItWorks")) && button->isVisible();
    }));
    button->setFocus(Qt::TabFocusReason);
    key(QKeyCombination(Qt::Key_Space));
    QWidget* guide = nullptr;
    QVERIFY(harness.waitFor([&] { return (guide = harness.find("guide")) && guide->isVisible(); }));
    QWidget* owner = guide->window()->parentWidget() ? guide->window()->parentWidget()->window() : nullptr;
    if (owner != settings || !settings->isVisible())
      faults << QStringLiteral("How Zevaved Works…: the guide belongs to %1")
                    .arg(owner ? owner->objectName() : QStringLiteral("nothing"));
    harness.shot("guide-from-settings");
    harness.pressOn(focus() ? focus() : guide, QKeySequence(Qt::Key_Escape));
    if (!harness.waitFor([&] { return !harness.shown("guide") && focus() == button && settings->isActiveWindow(); }, 5s))
      faults << "How Zevaved Works…: the focus went to " + focusName();
  }
  settings->close();

  // --- The guide: opens on its heading, no silent stop -------------------------------------------
  QVERIFY(harness.trigger("guideAction"));
  QWidget* guide = nullptr;
  QVERIFY(harness.waitFor([&] { return (guide = harness.find("guide")) && guide->isVisible() && guide->isActiveWindow(); }));
  QVERIFY(harness.waitFor([&] { return focus() && guide->isAncestorOf(focus()); }));
  if (nameOf(focus()) != QStringLiteral("How Zevaved works"))
    faults << QStringLiteral("the guide opens on %1 (%2), named \"%3\"")
                  .arg(focusName(), focus()->metaObject()->className(), nameOf(focus()));
  QWidget* first = focus();
  QStringList stops;
  for (int i = 0; i < 20; ++i) {
    QWidget* at = focus();
    if (nameOf(at).trimmed().isEmpty())
      faults << QStringLiteral("the guide stops silently on %1 (%2)").arg(at->objectName(), at->metaObject()->className());
    stops << nameOf(at);
    key(QKeyCombination(Qt::Key_Tab));
    if (focus() == first) break;
  }
  qInfo("the guide's stops: %s", qPrintable(stops.join(" | ")));
  if (!stops.contains("Find anything quickly")) faults << "the guide's lessons are no stops: " + stops.join(" | ");
  harness.shot("guide");
  QVERIFY(harness.click("done"));
  QVERIFY(harness.waitFor([&] { return !harness.shown("guide"); }));

  // --- "Available in": the open list is told; Escape closes the list alone -----------------------
  QVERIFY(harness.waitFor([&] { return !model().showGuide(); }));
  model().setOrganiseSkill(model().skills().front());
  // The sheet's own box (a skill's detail names a label "availableIn" too).
  QPointer<QComboBox> box;
  QVERIFY(harness.waitFor([&] {
    QWidget* sheet = harness.find("organiseSkill");
    box = sheet ? sheet->findChild<QComboBox*>("availableIn") : nullptr;
    return box && box->isVisible();
  }));
  box->window()->activateWindow();
  QVERIFY(harness.waitFor([&] { return box->window()->isActiveWindow(); }));
  box->setFocus(Qt::TabFocusReason);
  QVERIFY(harness.waitFor([&] { return focus() == box; }));
  {
    ruroz_test::AccessibilityEvents heard;
    key(QKeyCombination(Qt::AltModifier, Qt::Key_Down));
    QVERIFY(harness.waitFor([&] { return box->view()->isVisible(); }));
    harness.waitFor([] { return false; }, 300ms);
    // The open list is the box's child, as the list names the box its
    // parent, and its row is told after the list.
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(box);
    if (read->childCount() != 1 || !read->child(0) || read->child(0)->object() != box->view())
      faults << "the open list of \"Available in\" is no child of the box";
    const auto focused = heard.of(QAccessible::Focus, box->view());
    if (focused.empty() || focused.back().name != box->currentText())
      faults << "\"Available in\" opens its list with its row not told last:\n" + heard.listing();
    harness.shot("available-in-open");
  }
  key(QKeyCombination(Qt::Key_Escape));
  harness.waitFor([&] { return !box || !box->view()->isVisible(); });
  harness.waitFor([] { return false; }, 300ms);
  // The sheet's focus (without a window manager, the sheet is not made the
  // active window again as the list goes).
  if (!box || !box->isVisible()) faults << "Escape in the list of \"Available in\" closed the sheet";
  else if (box->window()->focusWidget() != box) faults << "Escape in the list of \"Available in\" left the focus on " + focusName();
  model().setOrganiseSkill(std::nullopt);

  QVERIFY2(faults.isEmpty(), qPrintable(faults.join('\n')));
}

// An alert answered: the window it was asked over is active again by the
// time the work that asked it goes on, so that what that work shows next (a
// failure's alert) comes after that activation, not into it.
void DialogFocusWindowTest::anAnsweredAlertGivesItsWindowBackBeforeItsAskerGoesOn() {
  QVERIFY(harness.start().isEmpty());
  QWidget* library = harness.app().libraryWindow();
  QVERIFY(harness.waitFor([&] { return library->isActiveWindow(); }));
  ruroz::WidgetPrompts prompts(library);
  for (const bool field : {false, true}) {
    harness.answerNextAlert("Rename");
    const std::optional<ruroz::AlertAccessory> accessory =
        field ? std::optional(ruroz::AlertAccessory{ruroz::AlertAccessory::Kind::textField, "alpha", 200, 24, 0})
              : std::nullopt;
    const ruroz::AlertAnswer answer = prompts.alert("Rename skill", "Renames the folder.", {"Rename", "Cancel"}, accessory);
    QCOMPARE(answer.button, 0);
    QVERIFY2(library->isActiveWindow(),
             qPrintable(QApplication::activeWindow() ? QApplication::activeWindow()->objectName() : QString("none")));
  }
}

RUROZ_TEST(DialogFocusWindowTest)
#include "dialog_focus_window_test.moc"
