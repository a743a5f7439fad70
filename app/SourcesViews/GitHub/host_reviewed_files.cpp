#include "GitHub/host_reviewed_files.h"

#include <QLabel>
#include <QScrollArea>
#include <QStringList>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "Skills/view_fonts.h"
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
  auto* toggle = new QToolButton(this);
  toggle->setObjectName("reviewedFilesToggle");
  toggle->setText(title);
  toggle->setAccessibleName(title);
  toggle->setCheckable(true);
  toggle->setAutoRaise(true);
  toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  toggle->setArrowType(Qt::RightArrow);
  column->addWidget(toggle, 0, Qt::AlignLeft);

  auto* content = new QWidget(this);
  content->setObjectName("reviewedFilesContent");
  auto* contentColumn = flushColumn(content, 6);
  contentColumn->setContentsMargins(kContentIndent, 0, 0, 0);

  // The list grows with its lines up to its most, then scrolls inside it.
  auto* scroll = new QScrollArea(content);
  scroll->setObjectName("reviewedFilesScroll");
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll->setMaximumHeight(kMaximumListHeight);
  auto* list = new QLabel(lines(reviewed), scroll);
  list->setObjectName("reviewedFiles");
  list->setTextFormat(Qt::PlainText);
  list->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  list->setFont(monospacedFont(Style::font(Style::Text::caption).pointSizeF()));
  list->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  list->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  scroll->setWidget(list);
  const int wanted = list->sizeHint().height() + 2 * scroll->frameWidth();
  scroll->setFixedHeight(std::min(wanted, kMaximumListHeight));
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
  content->hide();
  column->addWidget(content);

  connect(toggle, &QToolButton::toggled, this, [toggle, content](bool open) {
    toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    content->setVisible(open);
  });
}

}  // namespace ruroz
