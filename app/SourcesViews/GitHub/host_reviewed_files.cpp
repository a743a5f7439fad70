#include "GitHub/host_reviewed_files.h"

#include <QLabel>
#include <QScrollArea>
#include <QStringList>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "ruroz_skill_core/qt_text.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/style.h"

namespace ruroz {

namespace {

constexpr char kIncludedFiles[] = " included files";
constexpr char kExecutable[] = "  (executable)";
constexpr char kNotSynced[] = "Not synced: ";
constexpr char kListSeparator[] = ", ";

// The list and the note stand under the disclosure's title, past its arrow.
constexpr int kContentIndent = 20;

// The list's area: as tall as the lines, up to its most, then they scroll.
// Measured again on each resize, once the lines have their final font.
class ListScroll : public QScrollArea {
 public:
  ListScroll(QLabel* lines, QWidget* parent) : QScrollArea(parent), lines_(lines) {
    setObjectName("reviewedFilesScroll");
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidget(lines);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    fit();
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    fit();
    QScrollArea::resizeEvent(event);
  }

 private:
  void fit() {
    const int needed = lines_->sizeHint().height();
    const int wanted = std::min(needed, HostReviewedFiles::kMaximumListHeight);
    if (height() != wanted || minimumHeight() != wanted) setFixedHeight(wanted);
    // The scroll bar only for lines that overflow: one left from a smaller
    // moment would take the lines' width for nothing.
    setVerticalScrollBarPolicy(needed > wanted ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  }

  QLabel* lines_;
};

}  // namespace

QString HostReviewedFiles::lines(const HostGitHubReview& reviewed) {
  QStringList out;
  for (const SyncFileEntry& entry : reviewed.bundle.manifest.files) {
    QString line = qtext(entry.path);
    if (entry.executable) line += QString::fromUtf8(kExecutable);
    out << line;
  }
  return out.join('\n');
}

HostReviewedFiles::HostReviewedFiles(const HostGitHubReview& reviewed, QWidget* parent) : QWidget(parent) {
  auto* column = flushColumn(this, 6);

  const QString title = QString::number(reviewed.bundle.manifest.files.size()) + QString::fromUtf8(kIncludedFiles);
  auto* content = new QWidget(this);
  content->setObjectName("reviewedFilesContent");
  auto* contentColumn = flushColumn(content, 6);
  contentColumn->setContentsMargins(kContentIndent, 0, 0, 0);

  auto* list = new QLabel(lines(reviewed), content);
  list->setObjectName("reviewedFiles");
  list->setTextFormat(Qt::PlainText);
  list->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  list->setFont(Style::monospacedFont(Style::font(Style::Text::caption).pointSizeF()));
  list->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  list->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto* scroll = new ListScroll(list, content);
  contentColumn->addWidget(scroll);

  const std::vector<std::string> ignored = reviewed.review.notSynced();
  if (!ignored.empty()) {
    QStringList paths;
    for (const std::string& path : ignored) paths << qtext(path);
    auto* note = plainLabel(QString::fromUtf8(kNotSynced) + paths.join(QString::fromUtf8(kListSeparator)), "notSynced",
                            Style::Text::caption, content);
    note->setWordWrap(true);
    note->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    Style::setLabelColor(note, Style::Label::secondary);
    contentColumn->addWidget(note);
  }
  auto* toggle = disclosureToggle(title, "reviewedFilesToggle", content, this);
  toggle->setAccessibleName(title);
  column->addWidget(toggle, 0, Qt::AlignLeft);
  column->addWidget(content);
}

}  // namespace ruroz
