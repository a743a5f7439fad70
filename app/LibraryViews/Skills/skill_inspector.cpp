#include "Skills/skill_inspector.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QResizeEvent>
#include <QStringList>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QtMath>
#include <algorithm>
#include <chrono>

#include "Skills/skill_list.h"
#include "ruroz_skill_core/plugin_source.h"
#include "ruroz_skill_core/qt_text.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/style.h"
#include "ruroz_window_shell/symbols.h"

namespace fs = std::filesystem;

namespace ruroz {
namespace {

constexpr int kSymbolSide = 14;

QLabel* secondaryCaption(const QString& value, const char* name) {
  auto* label = plainLabel(value, name);
  label->setFont(Style::font(Style::Text::caption));
  Style::setLabelColor(label, Style::Label::secondary);
  label->setWordWrap(true);
  return label;
}

// A path the user may want to copy: monospaced caption, selectable, broken
// at any character when the column is narrower than the path, so that the
// column never scrolls sideways; copying gives the path as shown (control
// characters in a folder's name as their codes).
class PathText : public QTextEdit {
 public:
  PathText(const QString& path, const char* name) {
    setObjectName(name);
    setReadOnly(true);
    setFrameShape(QFrame::NoFrame);
    setFont(Style::monospacedFont(Style::font(Style::Text::caption).pointSizeF()));
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    document()->setDocumentMargin(0);
    setPlainText(path);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    setPalette(palette);
    // Free to grow: a fixed height would cap the wrapped path at one line.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    const std::unique_ptr<QTextDocument> measure(document()->clone());
    measure->setTextWidth(width);
    return qCeil(measure->size().height());
  }
  QSize sizeHint() const override {
    const int width = fontMetrics().horizontalAdvance(toPlainText()) + 1;
    return {width, heightForWidth(width)};
  }
  QSize minimumSizeHint() const override { return {fontMetrics().averageCharWidth() * 8, fontMetrics().height()}; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QTextEdit::resizeEvent(event);
    if (event->oldSize().width() != event->size().width()) updateGeometry();
  }
};

// A text after a symbol; the row carries both, as a label does.
QWidget* symbolLabel(const QString& value, std::string_view symbol, const char* name) {
  auto* row = new QWidget;
  row->setObjectName(name);
  row->setProperty("symbol", qtext(symbol));
  row->setProperty("text", value);
  row->setAccessibleName(value);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(6);
  auto* mark = new SymbolView(symbol, kSymbolSide, Style::label(Style::Label::primary), row);
  mark->setFixedSize(kSymbolSide, kSymbolSide);
  line->addWidget(mark, 0, Qt::AlignVCenter);
  line->addWidget(plainLabel(value, "text", row), 0, Qt::AlignVCenter);
  line->addStretch(1);
  return row;
}

// A section's object name: its title in camel case, "Linked locations"
// giving "linkedLocationsSection".
QString sectionName(const QString& title) {
  QStringList words = title.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  for (qsizetype i = 0; i < words.size(); ++i) {
    words[i] = i == 0 ? words[i].toLower() : words[i].left(1).toUpper() + words[i].mid(1).toLower();
  }
  return words.join(QString()) + QLatin1String("Section");
}

}  // namespace

SkillInspector::SkillInspector(Skill skill, fs::path home, std::shared_ptr<Desktop> desktop, QWidget* parent)
    : QScrollArea(parent), skill_(std::move(skill)), home_(std::move(home)), desktop_(std::move(desktop)) {
  setObjectName("skillInspector");
  setAccessibleName(QString::fromUtf8(kHeading));
  // Its sections are the Tab stops, which it scrolls into view.
  setFocusPolicy(Qt::NoFocus);
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setBackgroundRole(QPalette::Window);
  viewport()->setBackgroundRole(QPalette::Window);

  auto* content = new QWidget;
  content->setObjectName("inspectorContent");
  content->setBackgroundRole(QPalette::Window);
  content->setFont(Style::font(Style::Text::callout));
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(24);

  auto* heading = plainLabel(QString::fromUtf8(kHeading), "heading");
  heading->setFont(Style::font(Style::Text::headline));
  column->addWidget(heading);
  column->addWidget(availability());
  column->addWidget(source());
  column->addWidget(location());
  column->addWidget(modified());
  if (skill_.locations.size() >= 2) column->addWidget(linkedLocations());
  column->addStretch(1);
  setWidget(content);
}

QString SkillInspector::displayPath(const fs::path& path, const fs::path& home) {
  QString shown = QString::fromStdString(path.string());
  QString prefix = QString::fromStdString(home.string());
  // The home as a folder path names no trailing separator; the match adds
  // one, so a sibling folder whose name begins with the home's is left alone.
  while (prefix.size() > 1 && prefix.endsWith(QLatin1Char('/'))) prefix.chop(1);
  if (prefix.isEmpty()) return shown;
  return shown.replace(prefix + QLatin1Char('/'), QStringLiteral("~/"));
}

QWidget* SkillInspector::info(const QString& title, const std::vector<QWidget*>& items) {
  auto* section = new QWidget;
  section->setObjectName(sectionName(title));
  auto* column = new QVBoxLayout(section);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(9);
  auto* heading = plainLabel(title.toUpper(), "sectionTitle", section);
  heading->setFont(Style::font(Style::Text::caption, QFont::DemiBold));
  Style::setLabelColor(heading, Style::Label::secondary);
  column->addWidget(heading);
  // Texts take the column's width, so that a wrapping caption gets the
  // height it needs; a button keeps its own size.
  // A Tab stop heard as its title with its texts (a button stays a stop of
  // its own): the labels alone are no stop a screen reader reaches.
  QStringList texts;
  for (QWidget* item : items) {
    column->addWidget(item, 0, qobject_cast<QPushButton*>(item) ? Qt::AlignLeft : Qt::Alignment());
    if (auto* label = qobject_cast<QLabel*>(item)) texts << label->text();
    else if (auto* path = qobject_cast<QTextEdit*>(item)) texts << path->toPlainText();
    else if (!qobject_cast<QPushButton*>(item)) texts << item->accessibleName();
  }
  texts.removeAll(QString());
  section->setFocusPolicy(Qt::TabFocus);
  section->setAccessibleName(title);
  section->setAccessibleDescription(texts.join(QStringLiteral(". ")));
  return section;
}

QWidget* SkillInspector::availability() {
  std::vector<QWidget*> items;
  items.push_back(symbolLabel(qtext(SkillRowText::availability(skill_.availability)),
                              skill_.agents.empty() ? "circle.dashed" : "checkmark.circle", "availability"));
  items.push_back(secondaryCaption(QString::fromStdString(skill_.statusDetail), "statusDetail"));
  // The set is already in ascending byte order.
  for (const std::string& agent : skill_.agents)
    items.push_back(symbolLabel(QString::fromStdString(agent), agent == "Claude" ? "sun.max" : "terminal", "agent"));
  return info(QStringLiteral("Availability"), items);
}

QWidget* SkillInspector::source() {
  QStringList sources;
  for (const std::string& each : browsingSources(skill_)) sources << shownText(each);
  std::vector<QWidget*> items;
  items.push_back(plainLabel(sources.join(QLatin1Char('\n')), "sources"));
  if (const auto version = pluginVersion(skill_)) {
    auto* line = plainLabel(QString::fromUtf8(kVersionPrefix) + QString::fromStdString(*version), "version");
    Style::setLabelColor(line, Style::Label::secondary);
    items.push_back(line);
  }
  items.push_back(secondaryCaption(QString::fromUtf8(skill_.managed ? kManaged : kEditable), "editability"));
  return info(QStringLiteral("Source"), items);
}

QWidget* SkillInspector::location() {
  auto* reveal = new QPushButton(QString::fromUtf8(kReveal));
  reveal->setObjectName("revealButton");
  reveal->setFlat(true);
  // A plain button: its title lines up with the path above it.
  reveal->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 2px 0; text-align: left; }"));
  reveal->setFont(Style::font(Style::Text::callout));
  reveal->setCursor(Qt::PointingHandCursor);
  connect(reveal, &QPushButton::clicked, this, [this] {
    if (desktop_) desktop_->reveal(skill_.file);
  });
  return info(QStringLiteral("Location"), {new PathText(shownText(displayPath(skill_.file, home_).toStdString()), "displayPath"), reveal});
}

QWidget* SkillInspector::modified() {
  const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(skill_.modified.time_since_epoch());
  const QDateTime when = QDateTime::fromMSecsSinceEpoch(since.count());
  return info(QStringLiteral("Modified"), {plainLabel(QLocale().toString(when, QLocale::ShortFormat), "modified")});
}

QWidget* SkillInspector::linkedLocations() {
  // By the full path texts: a path's own ordering compares by component,
  // which puts "a/b/c" before "a/b-c".
  std::vector<std::string> paths;
  for (const fs::path& each : skill_.locations) paths.push_back(each.string());
  std::ranges::stable_sort(paths);
  std::vector<QWidget*> items;
  for (const std::string& each : paths) {
    auto* row = new PathText(shownText(displayPath(each, home_).toStdString()), "linkedLocation");
    row->setProperty("path", QString::fromStdString(each));
    items.push_back(row);
  }
  return info(QStringLiteral("Linked locations"), items);
}

}  // namespace ruroz
