#include "onboarding_view.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QDialog>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QShowEvent>
#include <QStringListModel>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "brand.h"
#include "desk_illustration.h"
#include "ruroz_guide_view.h"
#include "ruroz_skill_core/qt_text.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/row_list_view.h"
#include "ruroz_window_shell/style.h"
#include "ruroz_window_shell/symbols.h"

namespace ruroz {
namespace {

// Texts of the welcome.
constexpr auto kTitle = "What\u2019s the craic with your AI setup?";
constexpr auto kWelcome = "Welcome to Zevaved. Let\u2019s see what\u2019s already on your computer.";
constexpr auto kNothingReadable = "We couldn\u2019t read any skills yet. Have a look at the details, or try Discover.";
constexpr auto kFreshStart = "A fresh start. Find a skill you like, then choose which agents use it.";
constexpr auto kAlreadyHave = "You already have ";
constexpr auto kOnThisComputer = " on this computer.";
constexpr auto kAllHere = "They\u2019re all here, together. Nothing has moved.";
constexpr auto kFinding = "Finding your skills\u2026";
constexpr auto kReading = "Reading your local Claude, Codex and shared skill folders.";
constexpr auto kYourSkills = "Your skills";
constexpr auto kFromPlugins = "From plugins and agents";
constexpr auto kConnectedTitle = "Your shared skills are already connected";
constexpr auto kChoiceTitle = "Your setup, your choice";
constexpr auto kChoiceBody = "Look around first. Turn a skill on for Claude, Codex or both whenever you like.";
constexpr auto kOfYourSkills = " of your skills ";
constexpr auto kReadyForBoth = " ready for both agents. Each skill keeps its own choices.";
constexpr auto kCouldntRead = " we couldn\u2019t read";
constexpr auto kFindFirst = "Find my first skill";
constexpr auto kShowMine = "Show me my skills";
constexpr auto kLookAround = "Take a quick look around";
constexpr auto kNote = "Your files stay where they are. Nothing is moved or enabled automatically.";
constexpr auto kNoSkillsYet = "No skills yet";
constexpr auto kReady = " ready";
constexpr auto kFound = "Found on this computer";
constexpr auto kNotSetUp = "Not set up on this computer \u00b7 that\u2019s fine";
constexpr auto kClaude = "Claude";
// Texts of the sheet of unreadable locations.
constexpr auto kSheetTitle = "A few things to look at";
constexpr auto kSheetText =
    "You can explore the skills we found now. These locations may contain more skills that Zevaved couldn\u2019t "
    "read.";
constexpr auto kCheckAgain = "Check again";
constexpr auto kDone = "Done";

constexpr int kColumnWidth = 760;
constexpr int kFadeMilliseconds = 250;

// "skill" or "skills" after a number: the singular exactly at 1.
QString counted(long n, const char* one, const char* many) {
  return QString::number(n) + QLatin1Char(' ') + qtext(n == 1 ? one : many);
}

QString subtitleText(const std::optional<LibraryDiscovery>& summary) {
  if (!summary) return qtext(kWelcome);
  if (summary->copies == 0) return qtext(summary->issues.empty() ? kFreshStart : kNothingReadable);
  // The condition looks at the copies; the number said is the distinct names,
  // in plain digits.
  return qtext(kAlreadyHave) + counted(summary->skillNames, "skill", "skills") + qtext(kOnThisComputer) +
         QLatin1Char('\n') + qtext(kAllHere);
}

QString readyLine(long n) {
  if (n < 1) return qtext(kNoSkillsYet);
  return counted(n, "skill", "skills") + qtext(kReady);
}

QString sharedSentence(long n) {
  return QString::number(n) + qtext(kOfYourSkills) + qtext(n == 1 ? "is" : "are") + qtext(kReadyForBoth);
}

QString placesText(std::size_t n) { return counted(static_cast<long>(n), "place", "places") + qtext(kCouldntRead); }

// The application font at a size in points, as the shared text styles are.
QFont systemFont(qreal pointSize, QFont::Weight weight) {
  QFont font = QApplication::font();
  font.setPointSizeF(pointSize);
  font.setWeight(weight);
  return font;
}

QLabel* secondaryLabel(const QString& text, const char* name, Style::Text style, QWidget* parent) {
  auto* label = plainLabel(text, name, style, parent);
  Style::setLabelColor(label, Style::Label::secondary);
  return label;
}

// A link-styled button: no frame, the palette's link colour.
QPushButton* fontLink(const QString& title, const char* name, const QFont& font, QWidget* parent) {
  auto* link = linkButton(title, name, parent);
  link->setFont(font);
  return link;
}

// A rounded panel in the palette's base colour at an opacity, with an
// optional hairline border in the text colour, behind its children.
class RoundedPanel : public QWidget {
 public:
  RoundedPanel(qreal radius, qreal fill, qreal border, QWidget* parent)
      : QWidget(parent), radius_(radius), fill_(fill), border_(border) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = palette().color(QPalette::Base);
    fill.setAlphaF(fill_);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPen pen(Qt::NoPen);
    if (border_ > 0) {
      QColor line = palette().color(QPalette::WindowText);
      line.setAlphaF(border_);
      pen = QPen(line, 1);
    }
    painter.setPen(pen);
    painter.setBrush(fill);
    painter.drawRoundedRect(box, radius_, radius_);
    // A panel that is a Tab stop shows where the focus is.
    if (hasFocus()) {
      painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
      painter.setBrush(Qt::NoBrush);
      painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), radius_, radius_);
    }
  }

 private:
  qreal radius_;
  qreal fill_;
  qreal border_;
};

// The welcome's prominent button: a capsule in the highlight colour around a
// label area of a fixed size.
class CapsuleButton : public QPushButton {
 public:
  static constexpr QSize kLabelArea{250, 28};
  static constexpr QMargins kPadding{12, 4, 12, 4};

  explicit CapsuleButton(QWidget* parent) : QPushButton(parent) {
    setFont(Style::font(Style::Text::body, QFont::DemiBold));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }
  QSize sizeHint() const override { return kLabelArea.grownBy(kPadding); }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& p = palette();
    QColor fill = p.color(QPalette::Highlight);
    QColor text = p.color(QPalette::HighlightedText);
    if (!isEnabled()) {
      fill = p.color(QPalette::WindowText);
      fill.setAlphaF(0.1);
      text = p.color(QPalette::WindowText);
      text.setAlphaF(0.35);
    } else if (isDown()) {
      fill = fill.darker(115);
    } else if (underMouse()) {
      fill = fill.lighter(108);
    }
    const QRectF box = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    const qreal radius = box.height() / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(box, radius, radius);
    if (hasFocus() && isEnabled()) {
      QColor ring = p.color(QPalette::Highlight);
      ring.setAlphaF(0.5);
      painter.setPen(QPen(ring, 2));
      painter.setBrush(Qt::NoBrush);
      painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), radius + 0.5, radius + 0.5);
    }
    painter.setPen(text);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, this->text());
  }
};

// The welcome's title: a label that reads as a heading to screen readers.
// A class of its own, so that its accessible interface is asked for by its
// own name before the label's.
class HeadingLabel : public QLabel {
  Q_OBJECT

 public:
  using QLabel::QLabel;
};

class HeadingAccessible : public QAccessibleWidget {
 public:
  explicit HeadingAccessible(HeadingLabel* label) : QAccessibleWidget(label, QAccessible::Heading) {}
  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Name) {
      const QString name = widget()->accessibleName();
      return name.isEmpty() ? static_cast<HeadingLabel*>(widget())->text() : name;
    }
    return QAccessibleWidget::text(kind);
  }
};

QAccessibleInterface* headingFactory(const QString&, QObject* object) {
  if (auto* label = qobject_cast<HeadingLabel*>(object)) return new HeadingAccessible(label);
  return nullptr;
}

QLabel* heading(const QString& text, const char* name, const QFont& font, QWidget* parent) {
  static const bool installed = (QAccessible::installFactory(headingFactory), true);
  Q_UNUSED(installed);
  auto* label = new HeadingLabel(text, parent);
  label->setObjectName(name);
  label->setTextFormat(Qt::PlainText);
  label->setFont(font);
  return label;
}

// The wrapping, centred lines of the hero.
void centreAndWrap(QLabel* label) {
  label->setAlignment(Qt::AlignHCenter);
  label->setWordWrap(true);
}

// The sheet of unreadable locations; it lists the model's issues again
// whenever the summary changes.
class IssuesSheet : public QDialog {
 public:
  static constexpr QSize kSize{640, 460};

  IssuesSheet(LibraryModel& model, QWidget* parent) : QDialog(parent), model_(model) {
    setObjectName("unreadableLocations");
    setWindowTitle(qtext(kSheetTitle));
    setFixedSize(kSize);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(26, 26, 26, 26);
    column->setSpacing(18);
    column->addWidget(plainLabel(qtext(kSheetTitle), "sheetTitle", Style::font(Style::Text::title2, QFont::Bold)));
    auto* text = secondaryLabel(qtext(kSheetText), "sheetText", Style::Text::body, this);
    text->setWordWrap(true);
    column->addWidget(text);

    // One row a place: a listing's warnings can run to thousands.
    list_ = new RowListView(this);
    list_->setObjectName("issueList");
    list_->setAccessibleName(qtext(kSheetTitle));
    issues_ = new QStringListModel(this);
    list_->setModel(issues_);
    fileLineList(list_, [](const QModelIndex& row) { return row.data().toString(); });
    column->addWidget(list_, 1);

    checkAgain_ = new QPushButton(qtext(kCheckAgain), this);
    checkAgain_->setObjectName("checkAgain");
    connect(checkAgain_, &QPushButton::clicked, this, [this] { model_.refresh(std::nullopt, false); });
    auto* done = new QPushButton(qtext(kDone), this);
    done->setObjectName("done");
    connect(done, &QPushButton::clicked, this, &QDialog::reject);
    column->addWidget(dialogActions({done}, done, nullptr, this, checkAgain_));

    connect(&model_, &LibraryModel::discoverySummaryChanged, this, &IssuesSheet::showModel);
    connect(&model_, &LibraryModel::scanningChanged, this, &IssuesSheet::showModel);
    showModel();
  }

 private:
  void showModel() {
    checkAgain_->setEnabled(!model_.scanning());
    std::vector<std::string> issues;
    if (const auto& summary = model_.discoverySummary()) issues = summary->issues;
    if (issues == shown_) return;
    shown_ = issues;
    QStringList rows;
    rows.reserve(static_cast<qsizetype>(issues.size()));
    for (const std::string& issue : issues) rows << shownText(issue);
    issues_->setStringList(rows);
    // A current row for the focus to tell, chosen by nobody.
    if (issues_->rowCount() > 0 && !list_->currentIndex().isValid())
      list_->selectionModel()->setCurrentIndex(issues_->index(0), QItemSelectionModel::NoUpdate);
  }
  LibraryModel& model_;
  QStringListModel* issues_;
  RowListView* list_;
  QPushButton* checkAgain_;
  std::vector<std::string> shown_;
};

}  // namespace

OnboardingView::OnboardingView(LibraryModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName("onboardingView");
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Window);

  auto* page = flushColumn(this, 0);

  auto* scroll = new QScrollArea(this);
  scroll->setObjectName("onboardingScroll");
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // No Tab stop of its own, where a screen reader would find a silent
  // filler: the texts and cards it holds are stops that it scrolls to.
  scroll->setFocusPolicy(Qt::NoFocus);
  auto* canvas = new QWidget(scroll);
  canvas->setObjectName("onboardingCanvas");
  auto* centring = new QHBoxLayout(canvas);
  centring->setContentsMargins(0, 0, 0, 0);
  auto* column = new QWidget(canvas);
  column->setObjectName("onboardingColumn");
  column->setMaximumWidth(kColumnWidth);
  column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto* parts = new QVBoxLayout(column);
  parts->setContentsMargins(44, 30, 44, 24);
  parts->setSpacing(24);
  // The column takes the width up to its maximum; the stretches share the
  // rest, so it stays centred. (An aligned item would keep its size hint's
  // width and cut its wrapped texts.)
  centring->addStretch(1);
  centring->addWidget(column, 1000);
  centring->addStretch(1);
  scroll->setWidget(canvas);
  page->addWidget(scroll, 1);

  parts->addWidget(buildHero());
  findingBlock_ = buildFindingBlock();
  parts->addWidget(findingBlock_);
  findings_ = buildFindings();
  parts->addWidget(findings_);
  parts->addStretch(1);

  auto* line = divider(this);
  auto* halfOpacity = new QGraphicsOpacityEffect(line);
  halfOpacity->setOpacity(0.5);
  line->setGraphicsEffect(halfOpacity);
  page->addWidget(line);
  page->addWidget(buildFooter());

  fade_ = new QVariantAnimation(this);
  fade_->setStartValue(0.0);
  fade_->setEndValue(1.0);
  fade_->setDuration(kFadeMilliseconds);
  fade_->setEasingCurve(QEasingCurve::InOutQuad);

  // Outside a dialog no button answers Return by itself; the primary button
  // does, wherever the focus is in the window, while the page shows.
  for (auto key : {Qt::Key_Return, Qt::Key_Enter}) {
    auto* shortcut = new QShortcut(QKeySequence(key), this);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, primary_, [this] {
      if (primary_->isEnabled()) primary_->click();
    });
  }

  connect(&model_, &LibraryModel::discoverySummaryChanged, this, &OnboardingView::showSummary);
  showSummary();
}

OnboardingView::~OnboardingView() {
  // The sheets belong to the welcome; they leave with it.
  if (issues_) issues_->deleteLater();
  if (guide_) guide_->deleteLater();
}

QWidget* OnboardingView::buildHero() {
  auto* hero = new QWidget(this);
  hero->setObjectName("hero");
  auto* column = flushColumn(hero, 14);

  auto* desk = new DeskIllustration(true, hero);
  desk->setMaximumSize(440, 250);
  desk->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  column->addWidget(desk, 0, Qt::AlignHCenter);

  column->addSpacing(4);
  auto* wordmark = new BrandWordmark(20, hero);
  wordmark->setObjectName("wordmark");
  column->addWidget(wordmark, 0, Qt::AlignHCenter);

  auto* title = heading(qtext(kTitle), "welcomeTitle", systemFont(30, QFont::Bold), hero);
  centreAndWrap(title);
  // The page's first Tab stops, the heading and the subtitle under it, which
  // Tab would otherwise pass by. (A screen reader says no description with
  // a heading: the subtitle is a stop of its own.)
  title->setFocusPolicy(Qt::TabFocus);
  column->addWidget(title);

  subtitle_ = secondaryLabel(QString(), "subtitle", Style::Text::body, hero);
  subtitle_->setFont(systemFont(15, QFont::Normal));
  centreAndWrap(subtitle_);
  subtitle_->setFocusPolicy(Qt::TabFocus);
  column->addWidget(subtitle_);
  return hero;
}

QWidget* OnboardingView::buildFindingBlock() {
  auto* block = new QWidget(this);
  block->setObjectName("findingBlock");
  block->setMinimumHeight(220);
  auto* column = flushColumn(block, 14);
  column->addStretch(1);
  auto* progress = new BusyIndicator(block);
  progress->setObjectName("findingProgress");
  progress->setAccessibleName(qtext(kFinding));
  progress->setFixedSize(160, 8);
  column->addWidget(progress, 0, Qt::AlignHCenter);
  auto* title = plainLabel(qtext(kFinding), "findingTitle", Style::Text::headline, block);
  column->addWidget(title, 0, Qt::AlignHCenter);
  auto* text = secondaryLabel(qtext(kReading), "findingText", Style::Text::callout, block);
  centreAndWrap(text);
  column->addWidget(text);
  column->addStretch(1);
  return block;
}

QWidget* OnboardingView::buildFindings() {
  auto* findings = new QWidget(this);
  findings->setObjectName("findings");
  auto* column = flushColumn(findings, 16);

  auto* agents = new QWidget(findings);
  agents->setObjectName("agentRow");
  agentRow_ = flushRow(agents, 12);
  column->addWidget(agents);

  // The copies strip: two cells side by side, split by a short rule.
  copiesStrip_ = new RoundedPanel(14, 0.65, 0, findings);
  copiesStrip_->setObjectName("copiesStrip");
  copiesStrip_->setFocusPolicy(Qt::TabFocus);
  auto* strip = new QHBoxLayout(copiesStrip_);
  strip->setContentsMargins(0, 14, 0, 14);
  strip->setSpacing(0);
  auto cell = [this](const char* name, const char* title, const char* symbol) {
    auto* cell = new QWidget(copiesStrip_);
    cell->setObjectName(name);
    auto* stack = flushColumn(cell, 5);
    auto* number = plainLabel(QString(), "count", systemFont(23, QFont::DemiBold), cell);
    stack->addWidget(number, 0, Qt::AlignHCenter);
    auto* label = new QWidget(cell);
    auto* row = flushRow(label, 4);
    const int side = QFontMetrics(Style::font(Style::Text::caption)).height();
    auto* icon = new SymbolView(symbol, side, Style::label(Style::Label::secondary), label);
    icon->setFixedSize(side, side);
    row->addWidget(icon);
    row->addWidget(secondaryLabel(qtext(title), "countTitle", Style::Text::caption, label));
    stack->addWidget(label, 0, Qt::AlignHCenter);
    return std::pair{cell, number};
  };
  auto [personal, personalCount] = cell("personalCopies", kYourSkills, "person.crop.circle");
  auto [managed, managedCount] = cell("managedCopies", kFromPlugins, "shippingbox");
  personalCount_ = personalCount;
  managedCount_ = managedCount;
  auto* rule = new QFrame(copiesStrip_);
  rule->setFrameShape(QFrame::VLine);
  rule->setFrameShadow(QFrame::Sunken);
  rule->setFixedHeight(34);
  strip->addWidget(personal, 1);
  strip->addWidget(rule, 0, Qt::AlignVCenter);
  strip->addWidget(managed, 1);
  column->addWidget(copiesStrip_);

  // The setup row: whether shared skills already reach both agents.
  auto* setup = new QWidget(findings);
  setup->setObjectName("setupRow");
  setup->setFocusPolicy(Qt::TabFocus);
  setupRow_ = setup;
  auto* setupLine = new QHBoxLayout(setup);
  setupLine->setContentsMargins(0, 4, 0, 4);
  setupLine->setSpacing(12);
  setupIcon_ = new SymbolView("square.stack.3d.up", 30, Brand::ink, setup);
  setupIcon_->setObjectName("setupIcon");
  setupIcon_->setFixedSize(30, 30);
  setupLine->addWidget(setupIcon_, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(4);
  setupTitle_ = plainLabel(QString(), "setupTitle", Style::font(Style::Text::callout, QFont::DemiBold), setup);
  setupTitle_->setWordWrap(true);
  setupBody_ = secondaryLabel(QString(), "setupBody", Style::Text::callout, setup);
  setupBody_->setWordWrap(true);
  texts->addWidget(setupTitle_);
  texts->addWidget(setupBody_);
  setupLine->addLayout(texts, 1);
  column->addWidget(setup);

  placesRow_ = new QWidget(findings);
  placesRow_->setObjectName("placesRow");
  auto* places = flushRow(placesRow_, 0);
  places->addStretch(1);
  placesLink_ = fontLink(QString(), "placesLink", Style::font(Style::Text::caption), placesRow_);
  Symbols::setSymbol(placesLink_, "info.circle");
  connect(placesLink_, &QPushButton::clicked, this, &OnboardingView::openIssues);
  places->addWidget(placesLink_);
  column->addWidget(placesRow_);
  return findings;
}

QWidget* OnboardingView::buildFooter() {
  auto* footer = new QWidget(this);
  footer->setObjectName("footer");
  auto* column = new QVBoxLayout(footer);
  column->setContentsMargins(22, 22, 22, 22);
  column->setSpacing(12);

  primary_ = new CapsuleButton(footer);
  primary_->setObjectName("primary");
  primary_->setDefault(true);
  connect(primary_, &QPushButton::clicked, this, [this] { model_.finishOnboarding(); });
  column->addWidget(primary_, 0, Qt::AlignHCenter);

  auto* look = fontLink(qtext(kLookAround), "lookAround", font(), footer);
  connect(look, &QPushButton::clicked, this, &OnboardingView::openGuide);
  column->addWidget(look, 0, Qt::AlignHCenter);

  auto* note = secondaryLabel(qtext(kNote), "onboardingNote", Style::Text::caption, footer);
  // Heard with the button it stands under.
  primary_->setAccessibleDescription(note->text());
  centreAndWrap(note);
  column->addWidget(note);
  return footer;
}

void OnboardingView::showSummary() {
  const auto& summary = model_.discoverySummary();
  subtitle_->setText(subtitleText(summary));
  primary_->setText(qtext(summary && summary->copies == 0 ? kFindFirst : kShowMine));
  primary_->setAccessibleName(primary_->text());
  primary_->setEnabled(summary.has_value());

  if (summary) {
    fillAgents(*summary);
    copiesStrip_->setVisible(summary->copies > 0);
    personalCount_->setText(QLocale().toString(static_cast<qlonglong>(summary->personalCopies)));
    managedCount_->setText(QLocale().toString(static_cast<qlonglong>(summary->managedCopies)));
    // The strip's cells, a Tab stop as one: each title with its number.
    copiesStrip_->setAccessibleName(qtext(kYourSkills) + QStringLiteral(": ") + personalCount_->text() +
                                    QStringLiteral(". ") + qtext(kFromPlugins) + QStringLiteral(": ") +
                                    managedCount_->text());
    const bool shared = summary->sharedCopies > 0;
    setupIcon_->setProperty("symbol", QString::fromLatin1(shared ? "link.circle.fill" : "square.stack.3d.up"));
    setupIcon_->update();
    setupTitle_->setText(qtext(shared ? kConnectedTitle : kChoiceTitle));
    setupBody_->setText(shared ? sharedSentence(summary->sharedCopies) : qtext(kChoiceBody));
    setupRow_->setAccessibleName(setupTitle_->text());
    setupRow_->setAccessibleDescription(setupBody_->text());
    placesRow_->setVisible(!summary->issues.empty());
    placesLink_->setText(placesText(summary->issues.size()));
    placesLink_->setAccessibleName(placesLink_->text());
  }

  const bool has = summary.has_value();
  if (hadSummary_ == has) return;
  const bool first = !hadSummary_;
  hadSummary_ = has;
  findingBlock_->setVisible(!has);
  findings_->setVisible(has);
  // The page opens as it is; only a change of state while it shows fades.
  if (!first) fadeIn(has ? findings_ : findingBlock_);
}

void OnboardingView::fillAgents(const LibraryDiscovery& summary) {
  if (shownAgents_ == summary.agents) return;
  shownAgents_ = summary.agents;
  while (QLayoutItem* item = agentRow_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  // Tab goes as the page reads: the heading and subtitle, the cards, then
  // the strip.
  QWidget* before = subtitle_;
  for (const auto& agent : summary.agents) {
    auto* card = new RoundedPanel(16, 0.75, 0.06, agentRow_->parentWidget());
    card->setObjectName("agentCard");
    card->setAccessibleName(qtext(agent.name));
    // A Tab stop, heard with its lines: how many skills are ready and
    // whether the agent is set up here.
    card->setFocusPolicy(Qt::TabFocus);
    card->setAccessibleDescription(readyLine(agent.availableCopies) + QStringLiteral(". ") +
                                   qtext(agent.hasConfiguration ? kFound : kNotSetUp));
    // Every card takes an equal share of the row, whatever its texts.
    card->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    card->setMinimumWidth(150);
    auto* lines = new QVBoxLayout(card);
    lines->setContentsMargins(18, 18, 18, 18);
    lines->setSpacing(12);

    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    auto* badge = new AgentBadge(agent.name == kClaude ? AgentTool::claude : AgentTool::codex, true, card);
    badge->setFont(Style::font(Style::Text::headline));
    top->addWidget(badge);
    top->addStretch(1);
    if (agent.availableCopies > 0) {
      const int side = QFontMetrics(Style::font(Style::Text::headline)).height();
      auto* check = new SymbolView("checkmark.circle.fill", side, Brand::good, card);
      check->setObjectName("checkmark");
      check->setFixedSize(side, side);
      top->addWidget(check);
    }
    lines->addLayout(top);

    auto* ready = plainLabel(readyLine(agent.availableCopies), "readyLine",
                             Style::font(Style::Text::callout, QFont::Medium), card);
    ready->setWordWrap(true);
    lines->addWidget(ready);
    auto* setup =
        secondaryLabel(qtext(agent.hasConfiguration ? kFound : kNotSetUp), "setupLine", Style::Text::caption, card);
    setup->setWordWrap(true);
    lines->addWidget(setup);
    lines->addStretch(1);
    agentRow_->addWidget(card, 1);
    QWidget::setTabOrder(before, card);
    before = card;
  }
  QWidget::setTabOrder(before, copiesStrip_);
}

void OnboardingView::fadeIn(QWidget* widget) {
  fade_->stop();
  fade_->disconnect(this);
  for (QWidget* part : {findings_, findingBlock_})
    if (part->graphicsEffect()) part->setGraphicsEffect(nullptr);
  if (!QApplication::isEffectEnabled(Qt::UI_General)) return;
  auto* effect = new QGraphicsOpacityEffect(widget);
  effect->setOpacity(0);
  widget->setGraphicsEffect(effect);
  connect(fade_, &QVariantAnimation::valueChanged, this,
          [effect](const QVariant& value) { effect->setOpacity(value.toDouble()); });
  // The effect goes once the widget is opaque: it would only cost drawing.
  connect(fade_, &QVariantAnimation::finished, this, [widget] { widget->setGraphicsEffect(nullptr); });
  fade_->start();
}

void OnboardingView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (event->spontaneous()) return;
  // On the next turn: a refresh may ask about unsaved edits, which must not
  // happen while the page is being shown.
  QTimer::singleShot(0, this, &OnboardingView::appeared);
}

void OnboardingView::appeared() {
  if (!model_.discoverySummary() && !model_.scanning()) model_.refresh(std::nullopt, false);
}

void OnboardingView::openIssues() {
  if (issues_) return;
  auto* sheet = new IssuesSheet(model_, window());
  sheet->setWindowModality(Qt::WindowModal);
  connect(sheet, &QDialog::finished, sheet, &QObject::deleteLater);
  issues_ = sheet;
  sheet->open();
}

void OnboardingView::openGuide() { RurozGuideView::openAsSheet(this, guide_); }

}  // namespace ruroz

#include "onboarding_view.moc"
