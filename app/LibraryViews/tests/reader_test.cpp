// Tests of the reader: parse cache, theme, rendered blocks, links and images.
#include <sys/stat.h>

#include <QAccessible>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QScrollBar>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Detail/markdown_view.h"
#include "Detail/reader_content.h"
#include "qtest_main.h"
#include "recording_desktop.h"
#include "screenshot.h"
#include "zevaved_testsupport/helpers.h"
#include "zevaved_testsupport/outside_kinds.h"

using ruroz::LocalReaderImage;
using ruroz::MarkdownView;
using ruroz::ReaderBlock;
using ruroz::ReaderContentCache;
using ruroz_test::RecordingDesktop;
using zevaved_testsupport::write_file;
namespace fs = std::filesystem;

Q_DECLARE_METATYPE(ruroz::MarkdownView::LinkAction)

namespace {

const std::string kLongLine = "echo " + std::string(400, 'x');

// A skill as people write them: front matter, headings, inline and block
// code, links of every kind, images inside, outside and on the web, a table,
// a quote and a task list.
const std::string kSkill = R"(---
name: deploy
description: Ships the app to production.
---
# Deploy the `app`

Run `make deploy` from the **root** of the *repository*. Read [the guide](references/guide.md), [the docs](https://example.com/docs), [loud docs](HTTPS://example.com/loud), [a sibling](../outside.txt) and [a shortcut](shortcut.txt).

![diagram](images/diagram.png)

![badge](https://example.com/badge.png)

![sibling](../outside.png)

## Steps

| Step | Command | Checks |
|:-----|:-------:|-------:|
| 1 | `make` | builds |
| 2 | `make test` | ~~nothing~~ everything |
| 3 | `make deploy` | ships |

```bash
)" + kLongLine + R"(
make deploy
```

> Deploys run against production.
> They take about ten minutes; do not stop one halfway.

- [x] build
- [ ] ship

1. first
2. second
)";

void writePNG(const fs::path& file, QSize size) {
  fs::create_directories(file.parent_path());
  QImage image(size, QImage::Format_RGB32);
  image.fill(QColor(70, 130, 180));
  QVERIFY(image.save(QString::fromStdString(file.string()), "PNG"));
}

// A skill folder beside a sibling file and image outside it; `shortcut.txt`
// inside points outside.
struct Folder {
  QTemporaryDir dir;
  fs::path root = fs::canonical(dir.path().toStdString());
  fs::path skill = root / "deploy";

  Folder() {
    write_file(skill / "SKILL.md", kSkill);
    write_file(skill / "references/guide.md", "# Guide\n");
    write_file(root / "outside.txt", "secret\n");
    writePNG(skill / "images/diagram.png", {240, 120});
    writePNG(root / "outside.png", {16, 16});
    fs::create_symlink(root / "outside.txt", skill / "shortcut.txt");
    fs::create_symlink(root / "outside.png", skill / "images/shortcut.png");
  }
};

template <typename T>
T* named(QWidget& root, const QString& name) {
  return root.findChild<T*>(name);
}

QLabel* labelHolding(QWidget& view, const QString& needle) {
  for (QLabel* label : view.findChildren<QLabel*>())
    if (label->text().contains(needle)) return label;
  return nullptr;
}

// The point size at which a label's rich text draws `needle`.
double sizeOf(QLabel* label, const QString& needle) {
  QTextDocument document;
  document.setDefaultFont(label->font());
  document.setHtml(label->text());
  const QTextCursor found = document.find(needle);
  if (found.isNull()) return -1;
  const QTextCharFormat format = found.charFormat();
  return format.hasProperty(QTextFormat::FontPointSize) ? format.fontPointSize() : label->font().pointSizeF();
}

bool allImagesLoaded(QWidget& view) {
  for (auto* image : view.findChildren<LocalReaderImage*>())
    if (!image->isLoaded()) return false;
  return true;
}

LocalReaderImage* imageFor(QWidget& view, const std::string& url) {
  for (auto* image : view.findChildren<LocalReaderImage*>())
    if (image->url() == url) return image;
  return nullptr;
}

class ReaderTest : public QObject {
  Q_OBJECT

 private slots:
  void cacheKeepsTheLast24InsertedAndAHitChangesNothing() {
    ReaderContentCache cache;
    auto text = [](int n) { return "# Text " + std::to_string(n) + "\n"; };
    for (int n = 1; n <= 24; ++n) cache.content(text(n));
    // Reading the oldest does not save it from the next insertion.
    const auto first = cache.content(text(1));
    QCOMPARE(cache.parseCount(), 24u);
    cache.content(text(25));
    std::vector<std::string> expected;
    for (int n = 2; n <= 25; ++n) expected.push_back(text(n));
    QCOMPARE(cache.order(), expected);

    // A hit returns the same parse and leaves the order as it was.
    QCOMPARE(cache.content(text(25)), cache.content(text(25)));
    QCOMPARE(cache.order(), expected);
    QCOMPARE(cache.parseCount(), 25u);

    // The evicted text is parsed again and pushes out the next oldest.
    QVERIFY(cache.content(text(1)) != first);
    QCOMPARE(cache.parseCount(), 26u);
    QCOMPARE(cache.order().front(), text(3));
    QCOMPARE(cache.order().back(), text(1));
  }

  void parseMakesTheBlockTree() {
    const auto parsed = ruroz::ParsedReaderContent::parse(kSkill.substr(kSkill.find("# Deploy")));
    using Kind = ReaderBlock::Kind;
    std::vector<Kind> kinds;
    for (const auto& block : parsed->blocks) kinds.push_back(block.kind);
    const std::vector<Kind> expected{Kind::heading,   Kind::paragraph, Kind::paragraph, Kind::paragraph,
                                     Kind::paragraph, Kind::heading,   Kind::table,     Kind::codeBlock,
                                     Kind::quote,     Kind::list,      Kind::list};
    QCOMPARE(kinds, expected);
    const auto& blocks = parsed->blocks;
    QCOMPARE(blocks[0].level, 1);
    QCOMPARE(blocks[0].inlines.at(1).kind, ruroz::ReaderInline::Kind::code);
    QCOMPARE(blocks[2].inlines.at(0).kind, ruroz::ReaderInline::Kind::image);
    QCOMPARE(blocks[2].inlines.at(0).url, std::string("images/diagram.png"));
    QCOMPARE(blocks[2].inlines.at(0).plainText(), std::string("diagram"));

    const auto& table = blocks[6];
    using Align = ReaderBlock::Alignment;
    QCOMPARE(table.alignments, (std::vector<Align>{Align::left, Align::center, Align::right}));
    QCOMPARE(table.rows.size(), 4u);
    QCOMPARE(table.rows[0][2].at(0).plainText(), std::string("Checks"));
    QCOMPARE(table.rows[2][2].at(0).kind, ruroz::ReaderInline::Kind::strikethrough);

    QCOMPARE(blocks[7].info, std::string("bash"));
    QCOMPARE(blocks[7].literal, kLongLine + "\nmake deploy\n");
    QCOMPARE(blocks[9].children.at(0).checked, std::optional<bool>(true));
    QCOMPARE(blocks[9].children.at(1).checked, std::optional<bool>(false));
    QVERIFY(blocks[10].ordered && blocks[10].tight);
    QCOMPARE(blocks[10].start, 1);
    QVERIFY(!blocks[10].children.at(0).checked);

    // Bare web addresses become links; raw HTML stays as written.
    const auto more = ruroz::ParsedReaderContent::parse("See www.example.com now.\n\n<div>raw</div>\n");
    QCOMPARE(more->blocks.at(0).inlines.at(1).kind, ruroz::ReaderInline::Kind::link);
    QCOMPARE(more->blocks.at(1).kind, Kind::html);
    QCOMPARE(more->blocks.at(1).literal, std::string("<div>raw</div>\n"));
  }

  void parseRunsOnAWorkerAndOnceForOneText() {
    const std::string text = "# Worker-only parse " + std::to_string(std::rand()) + "\n";
    const std::size_t before = ReaderContentCache::shared().parseCount();
    MarkdownView first(text, std::nullopt, false);
    QVERIFY(!first.isRendered());
    QVERIFY(named<QProgressBar>(first, "readerBusy"));
    QTRY_VERIFY(first.isRendered());
    QVERIFY(ReaderContentCache::shared().lastParseThread() != std::this_thread::get_id());
    MarkdownView second(text, std::nullopt, false);
    QTRY_VERIFY(second.isRendered());
    QCOMPARE(ReaderContentCache::shared().parseCount(), before + 1);
    QCOMPARE(second.parsed(), first.parsed());
  }

  void linksOpenOnlyTheWebAndFilesInsideTheFolder_data() {
    QTest::addColumn<QString>("destination");
    QTest::addColumn<QString>("opened");
    QTest::addColumn<QString>("revealed");
    QTest::newRow("https") << "https://example.com/docs"
                           << "https://example.com/docs"
                           << "";
    QTest::newRow("scheme in capitals") << "HTTPS://example.com/loud"
                                        << ""
                                        << "";
    QTest::newRow("relative file inside") << "references/guide.md"
                                          << ""
                                          << "references/guide.md";
    QTest::newRow("parent step leaves the folder") << "../outside.txt"
                                                   << ""
                                                   << "";
    QTest::newRow("link inside pointing out") << "shortcut.txt"
                                              << ""
                                              << "";
  }

  void linksOpenOnlyTheWebAndFilesInsideTheFolder() {
    QFETCH(QString, destination);
    QFETCH(QString, opened);
    QFETCH(QString, revealed);
    Folder folder;
    auto desktop = std::make_shared<RecordingDesktop>();
    MarkdownView view(kSkill, folder.skill, true, nullptr, desktop);
    QTRY_VERIFY(view.isRendered());
    QLabel* label = labelHolding(view, "href=\"" + destination.toHtmlEscaped() + "\"");
    QVERIFY(label);
    emit label->linkActivated(destination);
    QCOMPARE(desktop->opened,
             opened.isEmpty() ? std::vector<std::string>{} : std::vector<std::string>{opened.toStdString()});
    QCOMPARE(desktop->revealed, revealed.isEmpty() ? std::vector<fs::path>{}
                                                   : std::vector<fs::path>{folder.skill / revealed.toStdString()});
  }

  // Each link of the rendered text is a link to assistive technology, under
  // the text that holds it: its words as its name, its destination as its
  // description and value, its own place in the text, and a press action
  // that does what a click does.
  void linksAreAccessibleLinks() {
    Folder folder;
    auto desktop = std::make_shared<RecordingDesktop>();
    MarkdownView view(kSkill, folder.skill, true, nullptr, desktop);
    view.resize(800, 700);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QTRY_VERIFY(view.isRendered());
    QList<QAccessibleInterface*> links;
    const std::function<void(QAccessibleInterface*)> collect = [&](QAccessibleInterface* node) {
      if (!node) return;
      if (node->role() == QAccessible::Link) links << node;
      for (int i = 0; i < node->childCount(); ++i) collect(node->child(i));
    };
    collect(QAccessible::queryAccessibleInterface(&view));
    QStringList names, targets;
    for (auto* link : links) {
      names << link->text(QAccessible::Name);
      targets << link->text(QAccessible::Description);
      QCOMPARE(link->text(QAccessible::Value), link->text(QAccessible::Description));
    }
    QVERIFY2(links.size() >= 5, qPrintable(names.join(", ")));
    QCOMPARE(names.mid(0, 5), (QStringList{"the guide", "the docs", "loud docs", "a sibling", "a shortcut"}));
    QCOMPARE(targets.mid(0, 5), (QStringList{"references/guide.md", "https://example.com/docs",
                                             "HTTPS://example.com/loud", "../outside.txt", "shortcut.txt"}));
    // The five share one paragraph: each has a place of its own inside it.
    QAccessibleInterface* paragraph = links[0]->parent();
    QVERIFY(paragraph && paragraph->role() == QAccessible::StaticText);
    QCOMPARE(paragraph->indexOfChild(links[1]), 1);
    QSet<QPair<int, int>> places;
    for (int i = 0; i < 5; ++i) {
      const QRect rect = links[i]->rect();
      QVERIFY2(!rect.isEmpty() && paragraph->rect().contains(rect), qPrintable(names[i]));
      QVERIFY2(rect.height() < paragraph->rect().height() || paragraph->rect().height() < 40, qPrintable(names[i]));
      places.insert({rect.x(), rect.y()});
    }
    QCOMPARE(places.size(), 5);
    // Pressed: a web link opens, a file inside the folder is revealed, one
    // outside does nothing, as their clicks do.
    for (int i : {1, 0, 3}) {
      auto* actions = links[i]->actionInterface();
      QVERIFY(actions);
      QCOMPARE(actions->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
      actions->doAction(QAccessibleActionInterface::pressAction());
    }
    QCOMPARE(desktop->opened, std::vector<std::string>{"https://example.com/docs"});
    QCOMPARE(desktop->revealed, std::vector<fs::path>{folder.skill / "references/guide.md"});
  }

  void linkDecisions_data() {
    using Action = MarkdownView::LinkAction;
    QTest::addColumn<QString>("destination");
    QTest::addColumn<Action>("action");
    QTest::newRow("http") << "http://example.com" << Action::openURL;
    QTest::newRow("http in capitals") << "Http://example.com" << Action::nothing;
    QTest::newRow("file URL inside") << "file://FOLDER/references/guide.md" << Action::reveal;
    QTest::newRow("file URL climbing out") << "file://FOLDER/../outside.txt" << Action::nothing;
    QTest::newRow("absolute path outside") << "/etc/passwd" << Action::nothing;
    QTest::newRow("the folder itself") << "." << Action::nothing;
    QTest::newRow("fragment only") << "#steps" << Action::nothing;
    QTest::newRow("escaped name inside") << "references/gui%64e.md" << Action::reveal;
    QTest::newRow("mail") << "mailto:someone@example.com" << Action::nothing;
    QTest::newRow("relative without a folder") << "NOBASE:references/guide.md" << Action::nothing;
  }

  void linkDecisions() {
    QFETCH(QString, destination);
    QFETCH(MarkdownView::LinkAction, action);
    Folder folder;
    std::optional<fs::path> base = folder.skill;
    if (destination.startsWith("NOBASE:")) {
      base.reset();
      destination.remove(0, 7);
    }
    destination.replace("FOLDER", QString::fromStdString(folder.skill.string()));
    const auto decision = MarkdownView::decideLink(destination.toStdString(), base);
    QCOMPARE(decision.action, action);
    if (action == MarkdownView::LinkAction::reveal) QCOMPARE(decision.file, folder.skill / "references/guide.md");
  }

  void imagesShowOnlyFilesInsideTheFolder() {
    Folder folder;
    MarkdownView view(kSkill, folder.skill, true);
    view.resize(800, 1200);
    QTRY_VERIFY(view.isRendered());
    QTRY_VERIFY(allImagesLoaded(view));
    QCOMPARE(view.findChildren<LocalReaderImage*>().size(), 3);
    QVERIFY(imageFor(view, "images/diagram.png")->hasImage());
    for (const std::string url : {"https://example.com/badge.png", "../outside.png"}) {
      auto* image = imageFor(view, url);
      QVERIFY(!image->hasImage());
      auto* label = image->findChild<QLabel*>("externalImageText");
      QCOMPARE(label->text(), QString("External image · open its link to view"));
      QVERIFY(label->isVisibleTo(image));
    }
  }

  void localImagesAreReadOnlyInsideTheFolderAndUnderTheLimit_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("read");
    QTest::newRow("inside") << "images/diagram.png" << true;
    QTest::newRow("escaped name inside") << "images/dia%67ram.png" << true;
    QTest::newRow("outside") << "../outside.png" << false;
    QTest::newRow("link inside pointing out") << "images/shortcut.png" << false;
    QTest::newRow("web") << "https://example.com/badge.png" << false;
    QTest::newRow("missing") << "images/none.png" << false;
    QTest::newRow("over 64 MiB") << "images/huge.png" << false;
  }

  void localImagesAreReadOnlyInsideTheFolderAndUnderTheLimit() {
    QFETCH(QString, url);
    QFETCH(bool, read);
    Folder folder;
    // A real image that would decode, grown past the limit without writing
    // its bytes.
    writePNG(folder.skill / "images/huge.png", {8, 8});
    fs::resize_file(folder.skill / "images/huge.png", LocalReaderImage::kMaxBytes + 1);
    const auto bytes = LocalReaderImage::readLocal(url.toStdString(), folder.skill);
    QCOMPARE(bytes.has_value(), read);
    if (read) QVERIFY(!QImage::fromData(*bytes).isNull());
  }

  // An image in the skill's folder, planted as each kind of the shared
  // table, is read only as a regular file within the limit; each read is
  // bounded, so that one that opened the pipe fails here instead of waiting.
  void aLocalImageIsReadOnlyAsARegularFileWithinTheLimit() {
    Folder folder;
    const fs::path at = folder.skill / "images/planted.png";
    for (const zevaved_testsupport::OutsideKind& kind :
         zevaved_testsupport::outside_kinds(static_cast<std::uint64_t>(LocalReaderImage::kMaxBytes))) {
      kind.plant(at);
      auto bytes = zevaved_testsupport::unless_held_by(
          at, [&] { return LocalReaderImage::readLocal("images/planted.png", folder.skill); });
      QVERIFY2(bytes, (kind.name + ": the read waited on the pipe").c_str());
      QVERIFY2(!bytes->has_value(), (kind.name + ": read").c_str());
      const bool special = kind.outcome == zevaved_testsupport::OutsideOutcome::Special;
      QVERIFY2((bytes->error() == LocalReaderImage::Unread::special) == special, kind.name.c_str());
      zevaved_testsupport::unplant(at);
    }
  }

  // In the reader, a pipe or a link to a device in an image's place is
  // named as a special file, not taken for an image of the web.
  void aSpecialFileInAnImagesPlaceIsNamed() {
    Folder folder;
    fs::create_directories(folder.skill / "images");
    QVERIFY(::mkfifo((folder.skill / "images/pipe.png").c_str(), 0600) == 0);
    fs::create_symlink("/dev/urandom", folder.skill / "images/noise.png");
    const std::string text = kSkill + "\n![Pipe](images/pipe.png)\n\n![Noise](images/noise.png)\n";
    MarkdownView view(text, folder.skill, true);
    view.resize(800, 1200);
    QTRY_VERIFY(view.isRendered());
    QTRY_VERIFY(allImagesLoaded(view));
    for (const std::string url : {"images/pipe.png", "images/noise.png"}) {
      auto* image = imageFor(view, url);
      QVERIFY2(image && !image->hasImage(), url.c_str());
      auto* label = image->findChild<QLabel*>("externalImageText");
      QCOMPARE(label->text(), QString("Special file (a pipe, socket or device) \u00b7 not opened here"));
      QVERIFY(label->isVisibleTo(image));
    }
    QCOMPARE(imageFor(view, "https://example.com/badge.png")->findChild<QLabel*>("externalImageText")->text(),
             QString("External image \u00b7 open its link to view"));
  }

  void inputsReparseOnlyForANewText() {
    Folder folder;
    const std::string text = kSkill + "\nOnly here " + std::to_string(std::rand()) + "\n";
    MarkdownView view(text, folder.skill, true);
    QTRY_VERIFY(view.isRendered());
    const std::size_t parses = ReaderContentCache::shared().parseCount();
    QWidget* page = view.widget();

    // Equal inputs rebuild nothing; stripsMetadata alone parses nothing.
    view.setInputs(text, folder.skill, true);
    QCOMPARE(view.widget(), page);
    view.setInputs(text, folder.skill, false);
    QVERIFY(view.isRendered());
    QTest::qWait(50);
    QCOMPARE(ReaderContentCache::shared().parseCount(), parses);
    QCOMPARE(view.widget(), page);

    // A newer text given before the older one's parse arrives wins.
    view.setInputs("# Older\n", folder.skill, false);
    QVERIFY(!view.isRendered());
    view.setInputs("# Newer\n", folder.skill, false);
    QTRY_VERIFY(view.isRendered());
    QTest::qWait(50);
    const auto headings = view.findChildren<QLabel*>("readerHeading");
    QCOMPARE(headings.size(), 1);
    QCOMPARE(headings[0]->text(), QString("Newer"));
  }

  void strippingFollowsTheFrontMatterRules_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("strips");
    QTest::addColumn<QString>("firstText");
    QTest::newRow("front matter stripped") << "---\nname: a\ndescription: b\n---\nBody\n" << true << "Body";
    QTest::newRow("broken front matter: after the second ---") << "---\nname: [unclosed\n---\nAfter\n"
                                                               << true << "After";
    QTest::newRow("no front matter: whole") << "Whole text\n" << true << "Whole text";
    QTest::newRow("kept when not stripping") << "---\nname: a\n---\nBody\n" << false << "name: a";
  }

  void strippingFollowsTheFrontMatterRules() {
    QFETCH(QString, text);
    QFETCH(bool, strips);
    QFETCH(QString, firstText);
    MarkdownView view(text.toStdString(), std::nullopt, strips);
    QTRY_VERIFY(view.isRendered());
    const auto labels = view.findChildren<QLabel*>(QRegularExpression("readerText|readerHeading"));
    QVERIFY(!labels.isEmpty());
    QTextDocument shown;
    shown.setHtml(labels.first()->text());
    QCOMPARE(shown.toPlainText(), firstText);
  }

  void textScrolledIntoViewIsDrawnAsRichText() {
    std::string text;
    for (int n = 1; n <= 120; ++n) text += "Paragraph " + std::to_string(n) + " has **bold** text and `code`.\n\n";
    MarkdownView view(text, std::nullopt, false);
    view.resize(600, 400);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QTRY_VERIFY(view.isRendered());
    QLabel* last = labelHolding(view, "Paragraph 120 ");
    QVERIFY(last);
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
    QTRY_COMPARE(last->textFormat(), Qt::RichText);
    QVERIFY(last->visibleRegion().boundingRect().height() > 0);
    shot(view, "ReaderTest", "scrolled");
  }

  void builtWidgetsFollowTheTheme() {
    Folder folder;
    MarkdownView view(kSkill, folder.skill, true);
    view.resize(720, 1400);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QTRY_VERIFY(view.isRendered());
    QTRY_VERIFY(allImagesLoaded(view));
    QApplication::processEvents();

    QLabel* body = labelHolding(view, "make deploy");
    QLabel* heading = view.findChild<QLabel*>("readerHeading");
    QLabel* code = view.findChild<QLabel*>("readerCodeText");
    QVERIFY(body && heading && code);
    struct Row {
      const char* what;
      double size;
      double expected;
    };
    const Row rows[] = {
        {"body", body->font().pointSizeF(), 15},
        {"inline code", sizeOf(body, "make deploy"), 13.2},
        {"level-1 heading", heading->font().pointSizeF(), 28},
        {"inline code in a level-1 heading", sizeOf(heading, "app"), 0.88 * 28},
        {"code block", code->font().pointSizeF(), 12},
    };
    for (const Row& row : rows) QVERIFY2(qFuzzyCompare(row.size, row.expected), row.what);
    QVERIFY(code->font().fixedPitch() || QFontInfo(code->font()).fixedPitch());

    // Text on screen is drawn as rich text with its links live; a screen
    // reader hears the words, never the markup.
    QCOMPARE(body->textFormat(), Qt::RichText);
    QVERIFY(body->textInteractionFlags().testFlag(Qt::LinksAccessibleByMouse));
    QVERIFY(body->accessibleName().startsWith("Run make deploy from the root of the repository. Read the guide,"));

    // The long line scrolls sideways inside its pane; the page does not.
    auto* pane = view.findChild<QScrollArea*>("readerCodeScroll");
    QVERIFY(pane->horizontalScrollBar()->maximum() > 0);
    QCOMPARE(view.horizontalScrollBar()->maximum(), 0);
    QVERIFY(labelHolding(*pane, "make deploy"));

    // One bar runs the height of the whole quote.
    auto* quote = view.findChild<QWidget*>("readerQuote");
    const auto bars = quote->findChildren<QWidget*>("readerQuoteBar");
    QCOMPARE(bars.size(), 1);
    QCOMPARE(bars[0]->height(), quote->height());
    QVERIFY(quote->height() > 2 * body->fontMetrics().height());

    // Every text is as tall as Qt's own label lays it out at its width
    // (a cell as its row): nothing clipped, no gaps.
    for (QLabel* text : view.findChildren<QLabel*>(QRegularExpression("readerText|readerHeading|readerTableCell"))) {
      QLabel reference;
      reference.setFont(text->font());
      reference.setContentsMargins(text->contentsMargins());
      reference.setWordWrap(true);
      reference.setTextFormat(Qt::RichText);
      reference.setText(text->text());
      const int needed = reference.heightForWidth(text->width());
      const bool cell = text->objectName() == "readerTableCell";
      QVERIFY2(cell ? text->height() >= needed - 1 : qAbs(text->height() - needed) <= 1, qPrintable(text->text()));
    }
    // Code is as large as Qt's own label draws its lines unwrapped.
    QLabel reference;
    reference.setFont(code->font());
    reference.setContentsMargins(code->contentsMargins());
    reference.setTextFormat(Qt::RichText);
    reference.setText(code->text());
    QVERIFY(qAbs(code->height() - reference.sizeHint().height()) <= 1);
    QVERIFY(qAbs(code->width() - reference.sizeHint().width()) <= 1);
    shot(view, "ReaderTest", "skill");
    // A wide window centres a column of at most 720.
    view.resize(1200, 1400);
    QApplication::processEvents();
    const QWidget* column = view.findChild<QWidget*>("readerColumn");
    QCOMPARE(column->width(), 720);
    QVERIFY(qAbs(column->geometry().center().x() - view.viewport()->width() / 2) <= 1);
    shot(view, "ReaderTest", "wide");
  }
};

}  // namespace

RUROZ_TEST(ReaderTest)
#include "reader_test.moc"
