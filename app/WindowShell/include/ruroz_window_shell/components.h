#pragma once
// Small views many screens share, so that agents, empty pages and sheet
// headings look the same everywhere. They hold only what they are built
// with.
#include <QColor>
#include <QPixmap>
#include <QProgressBar>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "ruroz_skill_core/agent_records.h"
#include "ruroz_window_shell/style.h"
// The accessibility layer, a header per job; included here so that every
// view that builds from these pieces has it.
#include "ruroz_window_shell/action_outcome.h"
#include "ruroz_window_shell/disclosures.h"
#include "ruroz_window_shell/focus_keeping.h"
#include "ruroz_window_shell/focus_rings.h"
#include "ruroz_window_shell/keyboard_ways.h"
#include "ruroz_window_shell/spoken_controls.h"
#include "ruroz_window_shell/telling.h"
#include "ruroz_window_shell/update_gate.h"

class QAbstractButton;
class QAccessibleEvent;
class QDialog;
class QMenu;
class QFrame;
class QHBoxLayout;
class QVBoxLayout;
class QLabel;
class QListView;
class QMessageBox;
class QModelIndex;
class QPushButton;
class QToolButton;
class QVariantAnimation;

namespace ruroz {

// One agent: its mark at 15 × 15, then its name when asked. The Codex mark
// is painted in the surrounding text colour; the Claude mark keeps its own
// colours. The tooltip and accessible name are always the agent's name.
class AgentBadge : public QWidget {
  Q_OBJECT

 public:
  AgentBadge(AgentTool agent, bool showName, QWidget* parent = nullptr);
  AgentTool agent() const { return agent_; }

  // The badge drawn into a transparent pixmap with its text in `colour`, for
  // views that paint their rows; made once per look and kept.
  static QPixmap pixmap(AgentTool agent, bool showName, const QColor& colour, qreal ratio);

 private:
  AgentTool agent_;
};

// A checkable button, checked at first, whose label is the agent's badge
// with its name: how a sheet or detail lets the user choose the agents a
// skill is added for. Its accessible name is the agent's name.
QPushButton* agentToggle(AgentTool agent, const char* objectName, QWidget* parent = nullptr);

// Which agents something goes to: the one given, or both, Claude first; in
// caption text and the secondary label colour.
class AgentDestinations : public QWidget {
  Q_OBJECT

 public:
  explicit AgentDestinations(std::optional<AgentTool> agent, QWidget* parent = nullptr);
};

// A large symbol, a title and an explanation centred in all the space the
// parent gives, at most 420 wide; long texts wrap. The description may be
// rich text.
class CenteredEmptyState : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMaximumWidth = 420;

  CenteredEmptyState(const QString& title, const QString& systemImage, const QString& description,
                     QWidget* parent = nullptr);
  // The centred block that holds the symbol and texts.
  QWidget* block() const { return block_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void placeBlock();

  QWidget* block_;
};

// The heading at the top of a sheet: an accent symbol, the title and an
// optional wrapping subtitle, aligned to their tops.
class DialogHeading : public QWidget {
  Q_OBJECT

 public:
  DialogHeading(const QString& title, const QString& symbol, std::optional<QString> subtitle = std::nullopt,
                QWidget* parent = nullptr);
};

// A row or column without margins and with this spacing between its items,
// set on `owner` when one is given.
QHBoxLayout* flushRow(QWidget* owner, int spacing);
QVBoxLayout* flushColumn(QWidget* owner, int spacing);

// A label of plain text (never read as rich text) with its object name: in
// the font it inherits, in a text style, or in a font of its own.
QLabel* plainLabel(const QString& text, const char* objectName, QWidget* parent = nullptr);
QLabel* plainLabel(const QString& text, const char* objectName, Style::Text style, QWidget* parent = nullptr);
QLabel* plainLabel(const QString& text, const char* objectName, const QFont& font, QWidget* parent = nullptr);

// A tool tip that shows `text` as written, for every tool tip (a widget's,
// an action's, a model's Qt::ToolTipRole) that carries outside text. Qt
// shows a tool tip as rich text when it looks like markup; such a text comes
// back escaped in a paragraph that keeps its spaces and line breaks, any
// other as it is.
QString plainToolTip(const QString& text);
// Makes a message box show its text and its informative text as written: it
// leaves both to guess at markup, and a message may quote a name in angle
// brackets. Called once the informative text is set, which makes its label.
void plainMessageTexts(QMessageBox& box);

// Makes a list show a file's lines: rows of one size, built as they come
// into view, never wrapped or elided, scrolled by the pixel both ways and
// never edited; several can be selected and Ctrl+C copies them, one per line
// in file order, each as `line` gives it.
void fileLineList(QListView* list, std::function<QString(const QModelIndex&)> line);


// The top row of a sheet that keeps its dismissing button beside its title:
// the title in the second title font, bold and wrapping, named `titleName`,
// then a flexible space and `button` (made the row's child; it takes no
// Return).
QWidget* sheetTitleRow(const QString& title, const char* titleName, QPushButton* button, QWidget* parent = nullptr);

// A card behind a group of texts: a rounded rectangle filled with the
// faintest label colour at a third of its strength, taken from the palette
// so that it follows the appearance.
class FaintCard : public QWidget {
  Q_OBJECT

 public:
  static constexpr qreal kRadius = 12;
  explicit FaintCard(QWidget* parent = nullptr) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A flat button that reads as a link: the link colour, no frame, the
// pointing hand; its accessible name is its title.
QPushButton* linkButton(const QString& title, const char* objectName, QWidget* parent = nullptr);
// A horizontal divider line, named "divider".
QFrame* divider(QWidget* parent = nullptr);

// A wrapping label of plain text that can be selected and copied, for
// values and outside texts a person may want to copy.
QLabel* selectableLine(const QString& text, const char* objectName, QWidget* parent = nullptr);

// A sheet's error line: red caption text, plain and wrapping, that can be
// selected; hidden until a failure is shown in it.
QLabel* errorLine(const char* objectName, QWidget* parent = nullptr);

// The row of a sheet's buttons, in the order given after a flexible space,
// with 16 of space and a divider above; `leading`, when given, stands before
// the space, and `trailing` after it, right before the buttons. The
// dismissing button answers Escape, whatever text it shows later, and the
// prominent one Return; either may be null.
QWidget* dialogActions(const std::vector<QPushButton*>& buttons, QPushButton* dismissing, QPushButton* prominent,
                       QWidget* parent = nullptr, QWidget* leading = nullptr, QWidget* trailing = nullptr);
// The keys of a sheet's buttons laid out some other way: Escape clicks the
// dismissing button (through a shortcut on `owner`), Return the prominent
// one and no other; either may be null.
void dialogKeys(QWidget* owner, QPushButton* dismissing, QPushButton* prominent);

// The segmented picker: exclusive checkable tool buttons side by side,
// sharing `width` between them, each named by its item; the row's accessible
// name is the title. To assistive technology each segment is a radio button,
// checked while chosen; they are one choice (oneChoice). The buttons made are
// appended to `made`, in order.
QWidget* segmentedPicker(const QString& title, const std::vector<std::pair<QString, const char*>>& items, int width,
                         std::vector<QAbstractButton*>& made, QWidget* parent = nullptr);
// For a picker whose segments switch the page shown in `page`: the page's
// accessible name is the chosen segment's text, renamed (with the event that
// tells a screen reader) whenever another segment is chosen.
void namePageAfterSegment(QWidget* page, const std::vector<QAbstractButton*>& segments);

// An indeterminate progress indicator: a short bar that slides along a
// faint track, over and over, while it is shown; the bar in the palette's
// highlight colour (the brand accent in the window). The styles draw a busy
// QProgressBar as a full bar, which reads as work done, not work under way.
// Its range is 0 to 0 and it shows no text, as a busy QProgressBar; a box
// taller than the bar centres it.
class BusyIndicator final : public QProgressBar {
  Q_OBJECT

 public:
  static constexpr int kHeight = 6;
  static constexpr int kCycleMilliseconds = 1400;

  explicit BusyIndicator(QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  // Where the sliding bar stands now: its track and its own rectangle.
  QRectF track() const;
  QRectF slider() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QVariantAnimation* cycle_;
};

// One line of text that keeps both of its ends when it does not fit, giving
// up characters in the middle. The whole text is its tooltip and accessible
// name.
class MiddleElidedText final : public QWidget {
  Q_OBJECT

 public:
  explicit MiddleElidedText(QWidget* parent = nullptr);
  void setText(const QString& text);
  const QString& text() const { return text_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
};

}  // namespace ruroz
