#include "ruroz_window_shell/style.h"

#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QPalette>
#include <QPointer>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>
#include <optional>
#include <utility>
#include <vector>

namespace ruroz::Style {
namespace {

constexpr auto kFusion = "Fusion";

double pointSize(Text style) {
  switch (style) {
    case Text::title2:
      return 17;
    case Text::title3:
      return 15;
    case Text::headline:
      return 13;
    case Text::callout:
      return 12;
    case Text::caption:
      return 10;
    case Text::body:
      break;
  }
  return 0;
}

double opacity(Label label) {
  switch (label) {
    case Label::primary:
      return 1.0;
    case Label::secondary:
      return 0.55;
    case Label::tertiary:
      return 0.30;
    case Label::quaternary:
      return 0.18;
  }
  return 1.0;
}

// Fusion's own light palette is the light appearance; the dark one is the
// customary Fusion dark scheme.
QPalette darkPalette() {
  const QColor window(50, 50, 52), base(34, 34, 36), text(236, 236, 236), disabled(128, 128, 128);
  const QColor highlight(42, 130, 218);
  QPalette p;
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, base);
  p.setColor(QPalette::AlternateBase, QColor(44, 44, 46));
  p.setColor(QPalette::ToolTipBase, QColor(60, 60, 62));
  p.setColor(QPalette::ToolTipText, text);
  p.setColor(QPalette::PlaceholderText, QColor(236, 236, 236, 110));
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, window);
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::BrightText, Qt::white);
  p.setColor(QPalette::Light, QColor(72, 72, 74));
  p.setColor(QPalette::Midlight, QColor(62, 62, 64));
  p.setColor(QPalette::Mid, QColor(40, 40, 42));
  p.setColor(QPalette::Dark, QColor(26, 26, 28));
  p.setColor(QPalette::Shadow, QColor(10, 10, 10));
  p.setColor(QPalette::Highlight, highlight);
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::Link, QColor(90, 160, 240));
  p.setColor(QPalette::LinkVisited, QColor(160, 130, 230));
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(QPalette::Disabled, role, disabled);
  p.setColor(QPalette::Disabled, QPalette::Highlight, QColor(80, 80, 80));
  return p;
}

// The style the platform chose before the first appearance change, so that
// "System" can bring it back.
std::optional<QString>& platformStyle() {
  static std::optional<QString> style;
  return style;
}

void setStyleNamed(QApplication& app, const QString& name) {
  if (app.style() && app.style()->name().compare(name, Qt::CaseInsensitive) == 0) return;
  if (auto* style = QStyleFactory::create(name)) QApplication::setStyle(style);
}

// Keeps a widget's foreground at a colour picked from whatever palette its
// parent has now.
class TextTint : public QObject {
 public:
  TextTint(QWidget* widget, Tint tint) : QObject(widget), widget_(widget), tint_(std::move(tint)) {
    setObjectName("labelTint");
    widget->installEventFilter(this);
  }
  void setTint(Tint tint) {
    tint_ = std::move(tint);
    apply();
  }
  void apply() {
    if (!widget_) return;
    const QWidget* parent = widget_->parentWidget();
    const QPalette base = parent ? parent->palette() : QApplication::palette(widget_);
    const QColor color = tint_(base);
    QPalette palette = widget_->palette();
    if (palette.color(QPalette::WindowText) == color && palette.color(QPalette::Text) == color &&
        palette.color(QPalette::ButtonText) == color && palette.isBrushSet(QPalette::Active, QPalette::WindowText))
      return;
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    // Buttons (a disclosure's title, say) draw their text in this role.
    palette.setColor(QPalette::ButtonText, color);
    widget_->setPalette(palette);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == widget_) {
      switch (event->type()) {
        case QEvent::PaletteChange:
        case QEvent::ApplicationPaletteChange:
        case QEvent::ParentChange:
          apply();
          break;
        default:
          break;
      }
    }
    return false;
  }

 private:
  QPointer<QWidget> widget_;
  Tint tint_;
};

// The family a font is drawn in, when that family is fixed pitch: what the
// font database matched, not what was asked for.
std::optional<QString> fixedPitchFamily(const QFont& font) {
  const QFontInfo matched(font);
  if (!matched.fixedPitch()) return std::nullopt;
  return matched.family();
}

// The desktop's fixed font named by another family.
QFont inFamily(QFont font, const QString& family) {
  font.setFamily(family);
  font.setStyleHint(QFont::Monospace);
  font.setFixedPitch(true);
  return font;
}

// The family that stands in for the desktop's fixed font when that does not
// resolve to a fixed-pitch family; none when it does, or when no family is
// fixed pitch. The desktop's "monospace" may resolve to one that is not
// (fontconfig marks Noto Sans Mono as proportional): asked by style first,
// then every family the database holds as fixed pitch is tried.
std::optional<QString> findStandIn() {
  const QFont system = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  if (fixedPitchFamily(system)) return std::nullopt;
  std::vector<QFont> candidates;
  QFont byStyle = system;
  byStyle.setFamilies({});
  byStyle.setFamily(QString());
  byStyle.setStyleHint(QFont::Monospace);
  byStyle.setFixedPitch(true);
  candidates.push_back(byStyle);
  for (const QString& family : QFontDatabase::families())
    if (QFontDatabase::isFixedPitch(family) && !QFontDatabase::isPrivateFamily(family))
      candidates.push_back(inFamily(system, family));
  for (const QFont& candidate : candidates) {
    // Named by the family that matched, so that every copy, at every size,
    // draws that one and not whatever an alias resolves to.
    const auto family = fixedPitchFamily(candidate);
    if (family && fixedPitchFamily(inFamily(system, *family))) return family;
  }
  return std::nullopt;
}

}  // namespace

QFont font(Text style) {
  QFont f = QApplication::font();
  if (style != Text::body) f.setPointSizeF(pointSize(style));
  if (style == Text::headline) f.setWeight(QFont::DemiBold);
  return f;
}

QFont font(Text style, QFont::Weight weight) {
  QFont f = font(style);
  f.setWeight(weight);
  return f;
}

QFont monospacedFont() {
  // A family name, not a font, is kept: fonts must not outlive the
  // application.
  static const std::optional<QString> standIn = findStandIn();
  const QFont system = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  return standIn ? inFamily(system, *standIn) : system;
}

QFont monospacedFont(double points) {
  QFont f = monospacedFont();
  f.setPointSizeF(points);
  return f;
}

QColor labelColor(Label label, const QPalette& palette) {
  QColor c = palette.color(QPalette::WindowText);
  c.setAlphaF(static_cast<float>(c.alphaF() * opacity(label)));
  return c;
}

Tint label(Label which) {
  return [which](const QPalette& palette) { return labelColor(which, palette); };
}

Tint fixed(QColor color) {
  return [color](const QPalette&) { return color; };
}

void setTextColor(QWidget* widget, Tint tint) {
  if (!widget || !tint) return;
  if (auto* existing = widget->findChild<TextTint*>("labelTint", Qt::FindDirectChildrenOnly)) {
    existing->setTint(std::move(tint));
    return;
  }
  (new TextTint(widget, std::move(tint)))->apply();
}

void setLabelColor(QWidget* widget, Label which) { setTextColor(widget, label(which)); }

void applyAppearance(QApplication& app, std::string_view appearance) {
  auto& platform = platformStyle();
  if (!platform) platform = app.style() ? app.style()->name() : QString();
  if (appearance == "Dark" || appearance == "Light") {
    setStyleNamed(app, kFusion);
    QApplication::setPalette(appearance == "Dark" ? darkPalette() : app.style()->standardPalette());
    return;
  }
  if (!platform->isEmpty()) setStyleNamed(app, *platform);
  // A palette with no roles of its own is the platform's, and keeps following
  // the desktop when its theme changes later.
  QApplication::setPalette(QPalette());
}

bool isDark(const QPalette& palette) { return palette.color(QPalette::Window).lightnessF() < 0.5; }

}  // namespace ruroz::Style
