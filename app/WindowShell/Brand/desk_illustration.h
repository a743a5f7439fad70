#pragma once
// A decorative line drawing of a desk with a keyboard, in thin ink strokes,
// that can draw itself stroke by stroke as if by a pen. The drawing is kept
// as path data in the SVG path syntax and read by a small parser that never
// fails.
#include <QList>
#include <QPainterPath>
#include <QRectF>
#include <QString>
#include <QStringView>
#include <QTransform>
#include <QWidget>
#include <array>
#include <span>
#include <utility>

class QVariantAnimation;

namespace ruroz {

namespace SVGPathParser {

struct Token {
  enum class Kind { command, number };
  Kind kind = Kind::number;
  QString letter;  // the command's character (one user-perceived character)
  double value = 0;

  static Token command(QString letter) { return {Kind::command, std::move(letter), 0}; }
  static Token number(double value) { return {Kind::number, {}, value}; }
  bool operator==(const Token&) const = default;
};

// Letters are commands, spaces and commas separate numbers, a minus sign
// starts a number; a number that is not a plain decimal (no exponent) is
// dropped.
QList<Token> tokenize(QStringView data);

// The absolute commands M L H V C Q A Z; any other letter skips the numbers
// that follow it. A missing number counts as 0, so every text gives a path.
QPainterPath path(QStringView data);

}  // namespace SVGPathParser

namespace DeskStrokes {
namespace detail {
inline constexpr std::array<double, 15> row0{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
inline constexpr std::array<double, 14> row1{1.5, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1.5};
inline constexpr std::array<double, 13> row2{1.75, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2.25};
inline constexpr std::array<double, 12> row3{2.25, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2.75};
inline constexpr std::array<double, 8> row4{1.25, 1.25, 1.25, 6.25, 1.25, 1.25, 1.25, 1.25};
}  // namespace detail

// The key widths of the keyboard's five rows, back to front, in key units;
// every row is 15 units wide.
inline constexpr std::array<std::span<const double>, 5> keyRows{detail::row0, detail::row1, detail::row2,
                                                                detail::row3, detail::row4};

// One path text per row: each key's outline in perspective, the rows
// widening towards the front.
const std::array<QString, 5>& keyboard();

// The 44 fixed strokes, then the keyboard rows: 49 paths in view-box
// coordinates, parsed on first use and kept.
const QList<QPainterPath>& all();

}  // namespace DeskStrokes

// The drawing up to `progress` (0 to 1): the strokes start one after the
// other, each drawing over 0.15 of the progress.
struct DeskShape {
  // Where the drawing's coordinates lie; y grows downwards.
  static constexpr QRectF viewBox{630, 210, 790, 755};

  qreal progress = 1;

  // How much of stroke `index` is drawn at this progress, 0 to 1.
  qreal strokeFraction(qsizetype index) const;
  // The whole drawing at this progress, scaled uniformly to fit `rect` and
  // centred in it.
  QPainterPath path(const QRectF& rect) const;

  // Maps the view box onto the largest part of `rect` of its aspect ratio,
  // centred.
  static QTransform fit(const QRectF& rect);
  // The first `fraction` of the stroke's length, measured along its subpaths
  // in order, mapped by `transform`.
  static QPainterPath trimmed(const QPainterPath& stroke, qreal fraction, const QTransform& transform = {});
};

// The desk drawing in ink at reduced opacity. Animated, it draws itself over
// 3.2 s the first time it is shown, unless the desktop asks for reduced
// motion; otherwise it is complete at once. Purely decorative: it takes no
// focus and screen readers pass over it.
class DeskIllustration : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kDuration = 3200;

  explicit DeskIllustration(bool animated, QWidget* parent = nullptr);

  bool animated() const { return animated_; }
  bool reduceMotion() const { return reduceMotion_; }
  qreal progress() const { return progress_; }
  // The progress drawn: `progress` while animating, otherwise complete.
  qreal shownProgress() const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  bool animated_;
  bool reduceMotion_;
  qreal progress_ = 0;
  QVariantAnimation* drawing_;
};

}  // namespace ruroz
