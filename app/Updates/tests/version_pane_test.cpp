#include <QListView>
#include <QScrollBar>
#include <QTest>

#include "qtest_main.h"
#include "screenshot.h"
#include "version_pane.h"

using ruroz::VersionPane;
using Bytes = std::optional<std::string>;
using Lines = std::vector<std::string>;

namespace {

// Lines "<prefix>1" … "<prefix>count", each ending in a line feed.
std::string numbered(const std::string& prefix, int count) {
  std::string out;
  for (int i = 1; i <= count; ++i) out += prefix + std::to_string(i) + "\n";
  return out;
}

std::vector<bool> marks(const VersionPane& pane) {
  std::vector<bool> out;
  auto* model = pane.list()->model();
  for (int row = 0; row < model->rowCount(); ++row) out.push_back(model->index(row, 0).data(Qt::UserRole + 1).toBool());
  return out;
}

}  // namespace

class VersionPaneTest : public QObject {
  Q_OBJECT

 private slots:
  void shownTextAndLines_data() {
    QTest::addColumn<Bytes>("bytes");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<Lines>("lines");
    QTest::newRow("missing") << Bytes() << "File does not exist" << Lines{"File does not exist"};
    QTest::newRow("empty") << Bytes("") << "" << Lines{""};
    QTest::newRow("final line feed") << Bytes("a\nb\n") << "a\nb\n" << Lines{"a", "b", ""};
    QTest::newRow("carriage returns stay") << Bytes("a\r\nb") << "a\r\nb" << Lines{"a\r", "b"};
    QTest::newRow("UTF-8") << Bytes("caf\xC3\xA9\n") << "caf\u00e9\n" << Lines{"caf\xC3\xA9", ""};
    QTest::newRow("not UTF-8") << Bytes(std::string(200, '\xFF')) << "Binary file \u00b7 200 bytes"
                               << Lines{"Binary file \xC2\xB7 200 bytes"};
    QTest::newRow("one byte") << Bytes("\xFF") << "Binary file \u00b7 1 byte" << Lines{"Binary file \xC2\xB7 1 byte"};
    QTest::newRow("a lone surrogate") << Bytes("\xED\xA0\x80") << "Binary file \u00b7 3 bytes"
                                      << Lines{"Binary file \xC2\xB7 3 bytes"};
  }
  void shownTextAndLines() {
    QFETCH(Bytes, bytes);
    QFETCH(QString, shown);
    QFETCH(Lines, lines);
    const std::string text = VersionPane::shownText(bytes);
    QCOMPARE(QString::fromStdString(text), shown);
    QCOMPARE(VersionPane::lines(text), lines);
  }

  void insertedLines_data() {
    QTest::addColumn<Lines>("pane");
    QTest::addColumn<Lines>("other");
    QTest::addColumn<std::vector<bool>>("inserted");
    QTest::newRow("same") << Lines{"a", "b"} << Lines{"a", "b"} << std::vector<bool>{false, false};
    QTest::newRow("one changed") << Lines{"a", "B", "c"} << Lines{"a", "b", "c"}
                                 << std::vector<bool>{false, true, false};
    QTest::newRow("removals ignored") << Lines{"a"} << Lines{"x", "a", "y"} << std::vector<bool>{false};
    QTest::newRow("against nothing") << Lines{"a", ""} << Lines{""} << std::vector<bool>{true, false};
  }
  void insertedLines() {
    QFETCH(Lines, pane);
    QFETCH(Lines, other);
    QFETCH(std::vector<bool>, inserted);
    QCOMPARE(VersionPane::inserted(pane, other), inserted);
  }

  // A long file shows its first 5,000 lines, numbered, with the lines the
  // other side lacks marked; both panes scroll both ways.
  void longFile() {
    std::string mine = numbered("line ", 6000);
    std::string theirs = mine;
    mine.replace(mine.find("line 3\n"), 7,
                 "line three, as the user wrote it, long enough to scroll sideways in a pane\n");
    VersionPane left(VersionPane::kYourCopy, mine, theirs);
    VersionPane right(VersionPane::kSourceVersion, theirs, mine);
    for (auto* pane : {&left, &right}) {
      QCOMPARE(pane->list()->model()->rowCount(), VersionPane::kMaximumLines);
      QVERIFY(pane->list()->uniformItemSizes());
      QCOMPARE(pane->list()->horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    }
    QCOMPARE(left.list()->model()->index(4999, 0).data().toString(), QString("line 5000"));
    std::vector<bool> expected(VersionPane::kMaximumLines, false);
    expected[2] = true;
    QCOMPARE(marks(left), expected);
    QCOMPARE(marks(right), expected);

    QWidget both;
    both.resize(700, 300);
    left.setParent(&both);
    right.setParent(&both);
    left.setGeometry(0, 0, 350, 300);
    right.setGeometry(350, 0, 350, 300);
    both.show();
    QVERIFY(QTest::qWaitForWindowExposed(&both));
    QVERIFY(left.list()->horizontalScrollBar()->maximum() > 0);
    QVERIFY(left.list()->verticalScrollBar()->maximum() > 0);
    shot(both, "VersionPaneTest", "longFile");
    left.setParent(nullptr);
    right.setParent(nullptr);
  }

  // Binary and missing sides show one placeholder line, which the other side
  // never has.
  void placeholders() {
    const std::string binary(200, '\x80');
    VersionPane left(VersionPane::kYourCopy, binary, std::nullopt);
    VersionPane right(VersionPane::kSourceVersion, std::nullopt, binary);
    QCOMPARE(left.list()->model()->rowCount(), 1);
    QCOMPARE(left.list()->model()->index(0, 0).data().toString(), QString("Binary file \u00b7 200 bytes"));
    QCOMPARE(right.list()->model()->index(0, 0).data().toString(), QString("File does not exist"));
    QCOMPARE(marks(left), std::vector<bool>{true});
    QCOMPARE(marks(right), std::vector<bool>{true});
    left.resize(320, 120);
    left.show();
    QVERIFY(QTest::qWaitForWindowExposed(&left));
    shot(left, "VersionPaneTest", "binary");
  }
};

RUROZ_TEST(VersionPaneTest)
#include "version_pane_test.moc"
