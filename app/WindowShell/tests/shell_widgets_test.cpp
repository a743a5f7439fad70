#include <pwd.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <functional>

#include "qtest_main.h"
#include "ruroz_window_shell/native_search_field.h"
#include "ruroz_window_shell/settings_router.h"
#include "ruroz_window_shell/widget_prompts.h"
#include "screenshot.h"

using namespace ruroz;

namespace {

// Runs `act` on the dialog once it is the modal one; the prompt under test is
// blocked in its own event loop by then.
void whenModal(std::function<void(QWidget*)> act, int triesLeft = 500) {
  QTimer::singleShot(10, [act = std::move(act), triesLeft]() mutable {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      act(modal);
    } else if (triesLeft > 0) {
      whenModal(std::move(act), triesLeft - 1);
    }
  });
}

// Clicks the dialog's button with that text; a dialog without one is closed,
// so that the test fails rather than hangs.
void click(QWidget* dialog, const QString& text) {
  for (auto* button : dialog->findChildren<QPushButton*>())
    if (button->text() == text && button->isVisible()) {
      button->click();
      return;
    }
  QTest::qFail(qPrintable("no button " + text), __FILE__, __LINE__);
  static_cast<QDialog*>(dialog)->reject();
}

std::filesystem::path localPath(const QString& file) { return QFile::encodeName(file).toStdString(); }

struct SearchWindow {
  QWidget window;
  QLineEdit* other = new QLineEdit(&window);
  QString bound;
  QStringList written;
  NativeSearchField* field;

  explicit SearchWindow(bool focusRequest = false)
      : field(new NativeSearchField({[this] { return bound; },
                                     [this](const QString& text) {
                                       written << text;
                                       bound = text;
                                     }},
                                    focusRequest, &window)) {
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(other);
    layout->addWidget(field);
  }
  bool show() {
    window.show();
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window)) return false;
    other->setFocus();
    return other->hasFocus();
  }
};

}  // namespace

class ShellWidgetsTest : public QObject {
  Q_OBJECT

 private slots:
  void alert_answersWithThePressedButton() {
    struct Case {
      const char* name;
      std::vector<std::string> buttons;
      std::function<void(QWidget*)> answer;
      std::optional<int> button;
    };
    const auto key = [](Qt::Key key) { return [key](QWidget* box) { QTest::keyClick(box, key); }; };
    const Case cases[] = {
        {"a button by its title", {"Save", "Don’t Save", "Cancel"}, [](QWidget* box) { click(box, "Don’t Save"); }, 1},
        {"Return presses the first", {"Delete", "Cancel"}, key(Qt::Key_Return), 0},
        {"Escape presses Cancel", {"Replace", "Cancel"}, key(Qt::Key_Escape), 1},
        {"Escape without Cancel presses none", {"OK"}, key(Qt::Key_Escape), std::nullopt},
        {"closing presses none", {"Keep", "Remove"}, [](QWidget* box) { box->close(); }, std::nullopt},
        {"no buttons gives OK", {}, [](QWidget* box) { click(box, "OK"); }, 0},
    };
    QWidget window;
    window.show();
    WidgetPrompts prompts(&window);
    for (const auto& c : cases) {
      QString message;
      QString defaultButton;
      whenModal([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box) return static_cast<QDialog*>(modal)->reject();
        message = box->text() + "|" + box->informativeText();
        // Texts from the host may hold angle brackets; they are shown as written.
        for (auto* label : box->findChildren<QLabel*>())
          if (!label->text().isEmpty() && label->textFormat() != Qt::PlainText) message += "|rich: " + label->text();
        defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
        c.answer(box);
      });
      const AlertAnswer answer = prompts.alert("Save changes?", "Your edits to <SKILL.md> are kept.", c.buttons);
      QVERIFY2(answer.button == c.button, c.name);
      QCOMPARE(message, QString("Save changes?|Your edits to <SKILL.md> are kept."));
      QCOMPARE(defaultButton, c.buttons.empty() ? QString("OK") : QString::fromStdString(c.buttons.front()));
    }
  }

  void alert_showsItsAccessory() {
    QWidget window;
    window.show();
    WidgetPrompts prompts(&window);

    QSize fieldSize;
    QString prefilled;
    whenModal([&](QWidget* box) {
      auto* field = box->findChild<QLineEdit*>(WidgetPrompts::alertFieldName);
      if (field) {
        fieldSize = field->size();
        prefilled = field->text();
        field->setText("Release Notes");
      }
      shot(*box, "ShellWidgetsTest", "alert-field");
      click(box, "Rename");
    });
    const AlertAnswer renamed = prompts.alert("Rename skill", "", {"Rename", "Cancel"},
                                              AlertAccessory{AlertAccessory::Kind::textField, "notes", 280, 24, 0});
    QCOMPARE(prefilled, QString("notes"));
    QCOMPARE(fieldSize, QSize(280, 24));
    QCOMPARE(renamed.button, std::optional<int>(0));
    QCOMPARE(renamed.text, std::string("Release Notes"));

    QPlainTextEdit* shown = nullptr;
    QFont font;
    QSize textSize;
    QString text;
    whenModal([&](QWidget* box) {
      shown = box->findChild<QPlainTextEdit*>(WidgetPrompts::alertTextName);
      if (shown) {
        font = shown->font();
        textSize = shown->size();
        text = shown->toPlainText();
        QVERIFY(shown->isReadOnly());
      }
      shot(*box, "ShellWidgetsTest", "alert-text");
      click(box, "Close");
    });
    const AlertAnswer read = prompts.alert("Host log", "", {"Close"},
                                           AlertAccessory{AlertAccessory::Kind::readOnlyText, "line 1\nline 2", 520, 250, 11});
    QVERIFY(shown);
    QCOMPARE(text, QString("line 1\nline 2"));
    QCOMPARE(textSize, QSize(520, 250));
    QCOMPARE(font.pointSize(), 11);
    QVERIFY(QFontInfo(font).fixedPitch());
    QCOMPARE(read.button, std::optional<int>(0));
    QCOMPARE(read.text, std::string());
  }

  void chooseFolder_returnsTheChosenFolder() {
    QTemporaryDir home;
    QVERIFY(QDir(home.path()).mkdir("skills"));
    const QString folder = home.filePath("skills");
    struct Case {
      bool canCreate;
      bool choose;
    };
    WidgetPrompts prompts;
    for (const Case c : {Case{true, true}, Case{false, true}, Case{true, false}}) {
      QString title;
      bool directoriesOnly = false;
      bool nonNative = false;
      bool readOnly = false;
      whenModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (!dialog) return static_cast<QDialog*>(modal)->reject();
        title = dialog->windowTitle();
        directoriesOnly = dialog->fileMode() == QFileDialog::Directory && dialog->testOption(QFileDialog::ShowDirsOnly);
        nonNative = dialog->testOption(QFileDialog::DontUseNativeDialog);
        readOnly = dialog->testOption(QFileDialog::ReadOnly);
        if (!c.choose) return dialog->reject();
        dialog->setDirectory(home.path());
        dialog->selectFile(folder);
        click(dialog, "Use Folder");
      });
      const auto chosen = prompts.chooseFolder("Choose where your skills live", "Use Folder", c.canCreate);
      QCOMPARE(title, QString("Choose where your skills live"));
      QVERIFY(directoriesOnly);
      QVERIFY(nonNative);
      QCOMPARE(readOnly, !c.canCreate);
      if (c.choose)
        QCOMPARE(chosen, std::optional(localPath(folder)));
      else
        QVERIFY(!chosen);
    }
    // The dialog keeps its history in Qt's own settings: they lie in the test
    // program's own home, never in the home of the user running the tests.
    const QString ownHome = qEnvironmentVariable("HOME");
    QVERIFY2(ownHome.startsWith(QDir::tempPath() + "/zevaved-test-home-"), qPrintable(ownHome));
    passwd entry{};
    passwd* account = nullptr;
    std::vector<char> buffer(16384);
    QVERIFY(::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &account) == 0 && account);
    QVERIFY(ownHome != QString::fromLocal8Bit(account->pw_dir));
    QSettings qtSettings(QSettings::UserScope, "QtProject");
    QVERIFY2(qtSettings.fileName().startsWith(ownHome + "/"), qPrintable(qtSettings.fileName()));
    QVERIFY2(qtSettings.value("FileDialog/history").toStringList().join(" ").contains(home.path()),
             qPrintable(qtSettings.value("FileDialog/history").toStringList().join(" ")));
  }

  void chooseFile_keepsALinkAsChosen() {
    QTemporaryDir home;
    const QString target = home.filePath("SKILL.md");
    const QString link = home.filePath("linked.md");
    QFile file(target);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QVERIFY(QFile::link(target, link));
    WidgetPrompts prompts;
    for (const bool choose : {true, false}) {
      bool existingFile = false;
      whenModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (!dialog) return static_cast<QDialog*>(modal)->reject();
        existingFile = dialog->fileMode() == QFileDialog::ExistingFile &&
                       dialog->testOption(QFileDialog::DontResolveSymlinks) && dialog->windowTitle() == "Import a skill";
        if (!choose) return dialog->reject();
        dialog->setDirectory(home.path());
        dialog->selectFile(link);
        static_cast<QDialog*>(dialog)->accept();
      });
      const auto chosen = prompts.chooseFile("Import a skill");
      QVERIFY(existingFile);
      if (choose)
        QCOMPARE(chosen, std::optional(localPath(link)));
      else
        QVERIFY(!chosen);
    }
  }

  void searchField_bindsItsTextBothWays() {
    SearchWindow search;
    search.bound = "pdf";
    search.field->sync(false);
    QCOMPARE(search.field->placeholderText(), QString("Search skills"));
    QCOMPARE(search.field->accessibleName(), QString("Search skills"));
    QVERIFY(search.field->isClearButtonEnabled());
    QVERIFY(search.show());

    // Shown from outside, never echoed back.
    QCOMPARE(search.field->text(), QString("pdf"));
    QVERIFY(search.written.isEmpty());

    // Each keystroke is written at once; the following sync leaves the field alone.
    search.field->setFocus();
    search.field->end(false);
    QTest::keyClicks(search.field, "ex");
    QCOMPARE(search.written, QStringList({"pdfe", "pdfex"}));
    search.field->setCursorPosition(1);
    search.field->sync(false);
    QCOMPARE(search.field->cursorPosition(), 1);

    // An empty text from outside empties the field; clearing writes the empty text.
    search.bound.clear();
    search.field->sync(false);
    QCOMPARE(search.field->text(), QString());
    search.bound = "git";
    search.field->sync(false);
    search.written.clear();
    auto* clearButton = search.field->findChild<QToolButton*>();
    QVERIFY(clearButton);
    clearButton->click();
    QTRY_COMPARE(search.field->text(), QString());
    QCOMPARE(search.written, QStringList({""}));
  }

  void searchField_takesFocusOnEveryFlip() {
    struct Case {
      const char* name;
      bool initial;
      std::vector<bool> syncs;
      bool focused;
    };
    const Case cases[] = {
        {"created asking", true, {}, false},
        {"same flag again", true, {true, true}, false},
        {"false to true", false, {true}, true},
        {"true to false", true, {false}, true},
        {"flipped and back", false, {true, false}, true},
    };
    for (const auto& c : cases) {
      SearchWindow search(c.initial);
      QVERIFY(search.show());
      for (const bool flag : c.syncs) search.field->sync(flag);
      // Never during the sync itself, only on the next turn of the loop.
      QVERIFY2(!search.field->hasFocus(), c.name);
      QCoreApplication::processEvents();
      QTest::qWait(20);
      QVERIFY2(search.field->hasFocus() == c.focused, c.name);
    }

    // A field in no window takes nothing.
    bool bound = false;
    NativeSearchField alone({[] { return QString(); }, [&](const QString&) { bound = true; }}, false);
    alone.sync(true);
    QTest::qWait(20);
    QVERIFY(!alone.hasFocus());
    QVERIFY(!bound);
  }

  void settingsTab_rawValues() {
    const char* raws[] = {"general", "library", "setup", "sources", "removed", "connections", "updates"};
    QCOMPARE(allSettingsTabs.size(), std::size(raws));
    for (std::size_t index = 0; index < allSettingsTabs.size(); ++index) {
      QCOMPARE(rawValue(allSettingsTabs[index]), std::string_view(raws[index]));
      QCOMPARE(settingsTab(raws[index]), std::optional(allSettingsTabs[index]));
    }
    for (const char* other : {"General", "", "import", "updates "}) QVERIFY2(!settingsTab(other), other);
  }

  void settingsRouter_isSharedAndStartsOnGeneral() {
    SettingsRouter& router = SettingsRouter::shared();
    QCOMPARE(&router, &SettingsRouter::shared());
    QCOMPARE(router.tab(), SettingsTab::general);
    QSignalSpy changed(&router, &SettingsRouter::tabChanged);
    router.setTab(SettingsTab::connections);
    router.setTab(SettingsTab::connections);
    QCOMPARE(SettingsRouter::shared().tab(), SettingsTab::connections);
    QCOMPARE(changed.count(), 1);
    router.setTab(SettingsTab::general);
  }
};

RUROZ_TEST(ShellWidgetsTest)
#include "shell_widgets_test.moc"
