// The press check on a small window of its own: a press that ends as a
// person hears it passes; one that tells nothing, tells twice, is never
// answered or throws the focus to the sidebar fails, with why.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <functional>

#include "press_check.h"
#include "qtest_main.h"
#include "window_harness.h"
#include "ruroz_window_shell/action_outcome.h"
#include "ruroz_window_shell/telling.h"

using ruroz_test::PressCheck;

namespace {

// A window with a sidebar and a content part: a work button, another one
// beside it, and the content's result line.
struct Window {
  QWidget window;
  QWidget* sidebar = new QWidget(&window);
  QPushButton* sidebarItem = new QPushButton("Library", sidebar);
  QWidget* content = new QWidget(&window);
  QPushButton* work = new QPushButton("Work", content);
  QPushButton* other = new QPushButton("Other", content);
  QLabel* line = new QLabel(content);
  QLabel* otherLine = new QLabel(content);
  ruroz::ActionOutcome outcome{content};
  Window() {
    sidebar->setObjectName("sidebar");
    sidebarItem->setObjectName("library");
    work->setObjectName("work");
    other->setObjectName("other");
    line->setObjectName("resultLine");
    otherLine->setObjectName("otherLine");
    auto* row = new QHBoxLayout(&window);
    (new QVBoxLayout(sidebar))->addWidget(sidebarItem);
    auto* column = new QVBoxLayout(content);
    for (QWidget* each : std::initializer_list<QWidget*>{work, other, line, otherLine}) column->addWidget(each);
    row->addWidget(sidebar);
    row->addWidget(content);
    line->hide();
    otherLine->hide();
    window.show();
    QApplication::setActiveWindow(&window);
  }
};

using Behaviour = std::function<void(Window&)>;

}  // namespace

Q_DECLARE_METATYPE(Behaviour)

class PressCheckTest : public QObject {
  Q_OBJECT

 private slots:
  void aPressIsJudgedForWhatAPersonHears_data() {
    QTest::addColumn<Behaviour>("behaviour");
    // Empty: the press passes; else a part of the one failure it makes.
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("uncheckedWhy");
    // Why the press's work is heard as the focus moving alone, as the test names it.
    QTest::addColumn<QString>("focusWhy");
    const auto later = [](int milliseconds, std::function<void()> then) {
      QTimer::singleShot(milliseconds, qApp, std::move(then));
    };
    QTest::newRow("its result told once") << Behaviour([later](Window& w) {
      w.outcome.begin(w.work);
      later(100, [&w] { w.outcome.finish(w.line, "Done."); });
    }) << QString() << QString() << QString();
    QTest::newRow("a result shown by hand") << Behaviour([](Window& w) {
      w.line->setText("Emptied.");
      w.line->show();
    }) << "it told nothing" << QString() << QString();
    QTest::newRow("shown by hand, the test saying why") << Behaviour([](Window& w) {
      w.line->setText("Emptied.");
      w.line->show();
    }) << QString() << "the line is read where it stands" << QString();
    QTest::newRow("settled saying nothing of why") << Behaviour([](Window& w) {
      w.outcome.begin(w.work);
      w.outcome.settle();
    }) << "settle() saying nothing of why" << QString() << QString();
    QTest::newRow("settled saying why") << Behaviour([](Window& w) {
      w.outcome.begin(w.work);
      w.outcome.settle("the list below shows it");
    }) << QString() << QString() << QString();
    QTest::newRow("nothing done but the focus moved on, the test saying why") << Behaviour([](Window& w) {
      w.other->setFocus(Qt::OtherFocusReason);
    }) << QString() << QString() << "its job is to take the person to Other";
    QTest::newRow("its work heard only as the focus moving") << Behaviour([](Window& w) {
      w.otherLine->setText("Emptied.");
      w.other->setFocus(Qt::OtherFocusReason);
    }) << "its work was heard only as the focus moving, to QPushButton \"other\"" << QString() << QString();
    QTest::newRow("its result told, the focus moved on") << Behaviour([](Window& w) {
      w.outcome.begin(w.work);
      w.outcome.finish(w.line, "Done.");
      w.other->setFocus(Qt::OtherFocusReason);
    }) << QString() << QString() << QString();
    QTest::newRow("settled saying why, the focus moved on") << Behaviour([](Window& w) {
      w.outcome.begin(w.work);
      w.outcome.settle("the row below shows it");
      w.other->setFocus(Qt::OtherFocusReason);
    }) << QString() << QString() << QString();
    // The button made anew in its place as the page is drawn again, the focus
    // on the new one: heard as chosen, or as before.
    const auto remade = [](Window& w, bool chosen, const QString& description = {}) {
      auto* again = new QPushButton("Work", w.content);
      again->setObjectName("work");
      again->setCheckable(chosen);
      again->setChecked(chosen);
      again->setAccessibleDescription(description);
      w.content->layout()->addWidget(again);
      again->show();
      again->setFocus(Qt::OtherFocusReason);
      w.work->hide();
    };
    QTest::newRow("made anew in its place, heard as chosen")
        << Behaviour([remade](Window& w) { remade(w, true); }) << QString() << QString() << QString();
    QTest::newRow("made anew in its place, described anew")
        << Behaviour([remade](Window& w) { remade(w, false, "Its details are shown below"); }) << QString() << QString()
        << QString();
    QTest::newRow("made anew in its place, heard as before")
        << Behaviour([remade](Window& w) { remade(w, false); })
        << "its work was heard only as the focus moving, to QPushButton \"work\"" << QString() << QString();
    QTest::newRow("its result told by two lines") << Behaviour([](Window& w) {
      w.outcome.begin(w.work);
      w.outcome.finish(w.line, "Done.");
      w.otherLine->show();
      ruroz::notifyAsItChanges(w.otherLine, "Done.");
    }) << "\"Done.\" was told 2 times" << QString() << QString();
    QTest::newRow("its result told again after the quiet") << Behaviour([later](Window& w) {
      w.outcome.begin(w.work);
      w.outcome.finish(w.line, "Saved.");
      later(1500, [&w] { ruroz::notifyAsItChanges(w.line, "Saved.", true); });
    }) << "\"Saved.\" was told again by resultLine" << QString() << QString();
    QTest::newRow("never answered") << Behaviour([](Window& w) { w.outcome.begin(w.work); })
                                    << "was never answered: 1 of its actions still ran" << QString()
                                    << QString();
    QTest::newRow("the focus thrown to the sidebar") << Behaviour([](Window& w) {
      w.outcome.begin(w.work);
      w.outcome.finish(w.line, "Synced.");
      w.sidebarItem->setFocus(Qt::OtherFocusReason);
    }) << "the focus went to the sidebar" << QString() << QString();
  }

  // The press before is judged before the next control is looked for: its
  // work may make that control anew meanwhile, and the one found first is
  // gone by the time it would be pressed.
  void aPressFindsTheControlThePressBeforeLeft() {
    ruroz_test::WindowHarness harness("PressCheckTest");
    Window w;
    QVERIFY(QTest::qWaitForWindowActive(&w.window));
    int pressed = 0;
    QObject::connect(w.work, &QPushButton::clicked, [&] {
      w.outcome.begin(w.work);
      QTimer::singleShot(300, qApp, [&] {
        w.outcome.finish(w.line, "Done.");
        delete w.other;
        auto* remade = new QPushButton("Other", w.content);
        remade->setObjectName("other");
        QObject::connect(remade, &QPushButton::clicked, [&] { ++pressed; });
        w.content->layout()->addWidget(remade);
        remade->show();
      });
    });
    QVERIFY(harness.click("work"));
    harness.leaveNextPressUnchecked(PressCheck::Unchecked::telling, "its press is counted by the test");
    QVERIFY(harness.click("other"));
    QCOMPARE(pressed, 1);
    harness.waitForAnswer();
  }

  void aPressIsJudgedForWhatAPersonHears() {
    QFETCH(Behaviour, behaviour);
    QFETCH(QString, failure);
    QFETCH(QString, uncheckedWhy);
    QFETCH(QString, focusWhy);
    QStringList failures;
    Window w;
    QVERIFY(QTest::qWaitForWindowActive(&w.window));
    w.work->setFocus(Qt::TabFocusReason);
    QObject::connect(w.work, &QPushButton::clicked, [&] { behaviour(w); });
    {
      PressCheck check([&](const QString& message, const char*, int) { failures << message; },
                       {.answerMilliseconds = 1500, .listenMilliseconds = 2500});
      if (!uncheckedWhy.isEmpty()) check.leaveNextUnchecked(PressCheck::Unchecked::telling, uncheckedWhy);
      if (!focusWhy.isEmpty()) check.nextIsHeardByTheFocus(focusWhy);
      {
        const PressCheck::Pressing pressing(check, "Work", w.work, PressCheck::Kind::full,
                                            std::source_location::current());
        QTest::mouseClick(w.work, Qt::LeftButton);
      }
      check.finish();
    }
    if (failure.isEmpty()) {
      QVERIFY2(failures.isEmpty(), qPrintable(failures.join("\n")));
    } else {
      QCOMPARE(failures.size(), 1);
      QVERIFY2(failures.front().contains(failure), qPrintable(failures.front()));
    }
  }
};

RUROZ_TEST(PressCheckTest)
#include "press_check_test.moc"
