// The release file list and the file contents view, each against the plain
// Qt work it stands beside; one run of each, and each ratio printed.
// File list: a release of 25,000 files shown and paged ten times with "Next
// Page", against a plain list widget filled with the same 24 rows' texts
// eleven times (target at most 2).
// File contents: a 16 MiB text file opened in the contents view, against
// QString::fromUtf8 of its bytes (target at most 1.5).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>
#include <cstdio>
#include <memory>
#include <string>

#include "collection_presentation.h"
#include "collections/collection_file_content_view.h"
#include "collections/collection_version_view.h"
#include "ratio_reporter.h"
#include "ruroz_window_shell/style.h"

namespace {

constexpr std::size_t kFiles = 25'000;
constexpr int kPages = 10;
constexpr int kPageSize = ruroz::CollectionVersionView::defaultPageSize;
constexpr std::size_t kTextBytes = std::size_t{16} << 20;

ruroz::CollectionFilePresentation file(std::size_t n, std::string bytes) {
  ruroz::CollectionFilePresentation made;
  made.skillID = "77777777-7777-4777-8777-" + std::to_string(777777000000 + n % 40);
  made.revisionID = "88888888-8888-4888-8888-" + std::to_string(888888000000 + n % 40);
  made.installName = "release-checklist-" + std::to_string(n % 40);
  made.path = "references/steps/" + std::to_string(n) + "/SKILL-notes.md";
  made.size = static_cast<std::int64_t>(bytes.size());
  made.executable = n % 7 == 0;
  made.digest = std::string(64, 'a' + n % 6);
  made.bytes = std::move(bytes);
  return made;
}

const ruroz::CollectionVersionPresentation& release() {
  static const auto made = [] {
    ruroz::CollectionVersionPresentation version;
    version.id = "55555555-5555-4555-8555-555555555555";
    version.label = "Release 12";
    version.notes = "Adds the staging steps.";
    for (std::size_t n = 0; n < kFiles; ++n)
      version.files.push_back(file(n, "# Step " + std::to_string(n) + "\nRun the checks.\n"));
    return version;
  }();
  return made;
}

// Lines of prose and code with tabs and a few accented words.
const std::string& largeText() {
  static const std::string made = [] {
    const std::string lines[] = {"Run the staging checks before the release is tagged.\n",
                                 "\tif (ready) publish(release);\n", "Vérifiez les étapes décrites ci-dessous.\n",
                                 "| step | owner | state |\n"};
    std::string text;
    text.reserve(kTextBytes + 64);
    for (std::size_t n = 0; text.size() < kTextBytes; ++n) text += lines[n % 4];
    text.resize(kTextBytes);
    while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) != 0) text.pop_back();
    return text;
  }();
  return made;
}

// The toolkit's one-time start-up (font configuration, the first glyphs of
// each font, each widget class's first polish) is neither side's work: one
// window of the Qt widgets both sides are made of, with text in the fonts
// they use, is shown once before either runs.
void startToolkit() {
  QWidget window;
  auto* column = new QVBoxLayout(&window);
  QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  auto* list = new QListWidget;
  list->addItem(QStringLiteral("release-checklist/SKILL.md\n8 bytes · Executable"));
  auto* box = new QGroupBox(QStringLiteral("Release"));
  auto* exact = new QTextEdit(QStringLiteral("0123456789abcdef-/"));
  exact->setFont(fixed);
  auto* plain = new QPlainTextEdit(QStringLiteral("0123456789abcdef-/"));
  plain->setFont(fixed);
  for (QWidget* widget : std::initializer_list<QWidget*>{list, box, exact, plain, new QLineEdit, new QPushButton("Go")})
    column->addWidget(widget);
  // The app's text styles, and the fixed font at the callout size.
  fixed.setPointSizeF(ruroz::Style::font(ruroz::Style::Text::callout).pointSizeF());
  for (const QFont& font :
       {ruroz::Style::font(ruroz::Style::Text::caption), ruroz::Style::font(ruroz::Style::Text::callout),
        ruroz::Style::font(ruroz::Style::Text::body), fixed}) {
    auto* label = new QLabel(QStringLiteral("Files 0123456789–25 of 25 · selected Executable bytes ABCDEF-/abcdef"));
    label->setFont(font);
    column->addWidget(label);
  }
  window.show();
  QCoreApplication::processEvents();
}

QString rowText(const ruroz::CollectionFilePresentation& f) {
  return QString::fromStdString(f.installName) + '/' + QString::fromStdString(f.path) + '\n' + QString::number(f.size) +
         QStringLiteral(" bytes · ") + (f.executable ? QStringLiteral("Executable") : QStringLiteral("Not executable"));
}

void BM_PlainPages(benchmark::State& state) {
  const auto& files = release().files;
  for (auto _ : state) {
    QListWidget list;
    list.resize(720, 210);
    list.show();
    for (int page = 0; page <= kPages; ++page) {
      list.clear();
      for (int row = 0; row < kPageSize; ++row)
        list.addItem(rowText(files[static_cast<std::size_t>(page * kPageSize + row)]));
      QCoreApplication::processEvents();
    }
    benchmark::DoNotOptimize(list.count());
  }
}
BENCHMARK(BM_PlainPages)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_VersionPaging(benchmark::State& state) {
  auto version = release();
  // Released after the timed run: letting go of 25,000 files' records is
  // not showing or paging them.
  std::unique_ptr<ruroz::CollectionVersionView> view;
  for (auto _ : state) {
    view = std::make_unique<ruroz::CollectionVersionView>(std::move(version));
    view->resize(760, 1100);
    view->show();
    QCoreApplication::processEvents();
    auto* next = view->findChild<QPushButton*>("nextPage");
    for (int page = 0; page < kPages; ++page) {
      next->click();
      QCoreApplication::processEvents();
    }
  }
  const QString caption = view->findChild<QLabel*>("versionCaption")->text();
  const auto first = kPages * kPageSize + 1;
  if (caption != QStringLiteral("Files %1–%2 of %3 · selected %1").arg(first).arg(first + kPageSize - 1).arg(kFiles))
    state.SkipWithError("the view did not page");
}
BENCHMARK(BM_VersionPaging)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PlainDecode(benchmark::State& state) {
  const std::string& bytes = largeText();
  for (auto _ : state) {
    QString text = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_PlainDecode)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ContentOpen(benchmark::State& state) {
  const auto opened = file(1, largeText());
  ruroz::CollectionFileContentView view(file(0, "# Notes\n"));
  view.resize(720, 300);
  view.show();
  QCoreApplication::processEvents();
  for (auto _ : state) {
    view.setFile(opened);
    QCoreApplication::processEvents();
  }
  if (view.pageCount() < kTextBytes / ruroz::CollectionFileContentView::pageBytes)
    state.SkipWithError("the file was not paged as text");
}
BENCHMARK(BM_ContentOpen)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // Built outside the timed runs.
  release();
  largeText();
  startToolkit();
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (reporter.seconds.count("BM_PlainPages") && reporter.seconds.count("BM_VersionPaging"))
    std::printf("file list: plain %.2f ms, view %.2f ms, ratio %.2f (target <= 2)\n",
                reporter.seconds.at("BM_PlainPages") * 1e3, reporter.seconds.at("BM_VersionPaging") * 1e3,
                reporter.ratio("BM_VersionPaging", "BM_PlainPages"));
  if (reporter.seconds.count("BM_PlainDecode") && reporter.seconds.count("BM_ContentOpen"))
    std::printf("file contents: plain %.2f ms, view %.2f ms, ratio %.2f (target <= 1.5)\n",
                reporter.seconds.at("BM_PlainDecode") * 1e3, reporter.seconds.at("BM_ContentOpen") * 1e3,
                reporter.ratio("BM_ContentOpen", "BM_PlainDecode"));
  benchmark::Shutdown();
  return 0;
}
