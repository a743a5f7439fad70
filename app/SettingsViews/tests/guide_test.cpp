// Tests of the in-app guide: its texts in reading order, its fixed size with
// only the lessons scrolling and nothing cut, and Escape or "Done" closing it.
#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <algorithm>
#include <tuple>

#include "qtest_main.h"
#include "ruroz_guide_view.h"
#include "screenshot.h"
#include "settings_view_parts.h"

using ruroz::RurozGuideView;
using settings_parts::shown;

namespace {

constexpr auto kGuideClass = "GuideTest";

// Every label's text in reading order: the header, the scrolling lessons
// top to bottom and left to right as laid out (also below the visible part),
// then the footer.
QStringList textsInReadingOrder(const QWidget& view) {
  const auto* body = view.findChild<QScrollArea*>("guideBody");
  const int bodyTop = body->mapTo(&view, QPoint()).y();
  auto key = [&](const QLabel* label) {
    if (body->widget()->isAncestorOf(label)) {
      const QPoint at = label->mapTo(body->widget(), QPoint());
      return std::tuple(1, at.y(), at.x());
    }
    const QPoint at = label->mapTo(&view, QPoint());
    return std::tuple(at.y() < bodyTop ? 0 : 2, at.y(), at.x());
  };
  auto labels = view.findChildren<QLabel*>();
  std::ranges::sort(labels, [&key](const QLabel* a, const QLabel* b) { return key(a) < key(b); });
  QStringList texts;
  for (const QLabel* label : labels) texts << label->text();
  return texts;
}

}  // namespace

class GuideTest : public QObject {
  Q_OBJECT

 private slots:
  void textsInOrder() {
    RurozGuideView view;
    QVERIFY(shown(view));
    const QStringList expected = {
        "How Zevaved works",
        "A few ideas to make yourself at home.",
        "Personal skills are yours",
        "Select a skill to read its instructions. Use Edit to make changes, then Save.",
        "Claude",
        "Codex",
        "The agent buttons choose who can use that copy: Claude, Codex, both, or neither. Turning both off keeps "
        "the files in your library. Restart the agent after changing availability.",
        "Plugins own their bundled skills",
        "A plugin can include skills, tools and other capabilities. It belongs to a particular agent and "
        "installation scope.",
        "Plugin \u2192 bundled skills",
        "Follow \u2018Included in\u2026\u2019 to see its plugin. Plugin updates update the bundle. Choose Make My Own "
        "Copy if you want instructions you can edit independently; that copy does not bring the plugin\u2019s tools "
        "or connections with it.",
        "One name can have several copies",
        "A personal copy and a plugin copy can share a name while having different instructions, versions or agent "
        "access.",
        "Expand the group \u00b7 Compare Copies",
        "Compare before changing anything. Editing or updating one copy does not update the others. Links to the "
        "same underlying file are shown as one copy.",
        "Ctrl+K",
        "Find anything quickly",
        "Quick Access finds your skills. Discover helps you find new ones. Updates lets you review changes before "
        "installing.",
        "Always available in Help \u2192 How Zevaved works.",
    };
    QCOMPARE(textsInReadingOrder(view), expected);
    QCOMPARE(view.findChildren<QWidget*>("lesson").size(), 3);
    shot(view, kGuideClass, "top");
  }

  // The guide keeps its size; the header and footer stay put while the
  // lessons scroll, and no wrapped text is cut.
  void fixedSizeAndOnlyTheLessonsScroll() {
    RurozGuideView view;
    QVERIFY(shown(view));
    QCOMPARE(view.size(), QSize(660, 700));
    QCOMPARE(view.minimumSize(), view.maximumSize());

    auto* body = view.findChild<QScrollArea*>("guideBody");
    QVERIFY(body);
    for (const auto* lesson : view.findChildren<QWidget*>("lesson")) QVERIFY(body->isAncestorOf(lesson));
    QVERIFY(body->isAncestorOf(view.findChild<QWidget*>("quickAccessTip")));
    QVERIFY(!body->isAncestorOf(view.findChild<QLabel*>("guideTitle")));
    QVERIFY(!body->isAncestorOf(view.findChild<QLabel*>("guideFooter")));
    QVERIFY(!body->isAncestorOf(view.findChild<QPushButton*>("done")));

    for (const QLabel* label : view.findChildren<QLabel*>()) {
      if (!label->wordWrap()) continue;
      QVERIFY2(label->height() >= label->heightForWidth(label->width()), qPrintable(label->text()));
    }
    for (const auto* tile : view.findChildren<QWidget*>("lessonTile")) QCOMPARE(tile->size(), QSize(48, 48));

    const QPoint footer = view.findChild<QLabel*>("guideFooter")->mapTo(&view, QPoint());
    body->verticalScrollBar()->setValue(body->verticalScrollBar()->maximum());
    QCOMPARE(view.findChild<QLabel*>("guideFooter")->mapTo(&view, QPoint()), footer);
    shot(view, kGuideClass, "bottom");
  }

  void escapeAndDoneClose() {
    for (const bool escape : {true, false}) {
      RurozGuideView view;
      QVERIFY(shown(view));
      bool finished = false;
      connect(&view, &QDialog::finished, &view, [&finished] { finished = true; });
      if (escape) {
        QTest::keyClick(&view, Qt::Key_Escape);
      } else {
        QTest::mouseClick(view.findChild<QPushButton*>("done"), Qt::LeftButton);
      }
      QVERIFY(QTest::qWaitFor([&] { return finished; }, 5000));
      QVERIFY(!view.isVisible());
    }
  }
};

RUROZ_TEST(GuideTest)
#include "guide_test.moc"
