#include "ruroz_window_shell/symbols.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QStyle>
#include <algorithm>
#include <array>
#include <optional>

namespace ruroz {
namespace {

struct Entry {
  std::string_view symbol;
  const char* theme;  // freedesktop icon name
  std::optional<QStyle::StandardPixmap> fallback;
};

// Every symbol a view names, and what stands for it on the Linux desktop.
constexpr std::array kSymbols{
    Entry{"arrow.clockwise", "view-refresh", QStyle::SP_BrowserReload},
    Entry{"arrow.down.circle", "folder-download", QStyle::SP_ArrowDown},
    Entry{"arrow.right", "go-next", QStyle::SP_ArrowForward},
    Entry{"arrow.triangle.2.circlepath", "emblem-synchronizing", QStyle::SP_BrowserReload},
    Entry{"arrow.triangle.2.circlepath.icloud", "emblem-synchronizing", QStyle::SP_BrowserReload},
    Entry{"arrow.turn.down.right", "mail-forward", QStyle::SP_ArrowForward},
    Entry{"arrow.up.right.square", "send-to", QStyle::SP_ArrowUp},
    Entry{"checkmark.circle", "emblem-ok", QStyle::SP_DialogApplyButton},
    Entry{"checkmark.circle.fill", "emblem-default", QStyle::SP_DialogApplyButton},
    Entry{"checkmark.icloud", "emblem-ok", QStyle::SP_DialogApplyButton},
    Entry{"checkmark.seal", "security-high", QStyle::SP_DialogApplyButton},
    Entry{"checkmark.shield", "security-high", QStyle::SP_DialogApplyButton},
    Entry{"chevron.down", "pan-down", QStyle::SP_ArrowDown},
    Entry{"chevron.left", "go-previous", QStyle::SP_ArrowBack},
    Entry{"chevron.right", "go-next", QStyle::SP_ArrowForward},
    Entry{"chevron.up.chevron.down", "pan-down", QStyle::SP_TitleBarUnshadeButton},
    Entry{"circle", "radio", std::nullopt},
    Entry{"circle.lefthalf.filled", "night-light", QStyle::SP_FileDialogListView},
    Entry{"circle.dashed", "action-unavailable", QStyle::SP_DialogCancelButton},
    Entry{"clock", "preferences-system-time", QStyle::SP_BrowserReload},
    Entry{"clock.arrow.circlepath", "document-open-recent", QStyle::SP_BrowserReload},
    Entry{"cloud", "folder-remote", QStyle::SP_DriveNetIcon},
    Entry{"cloud.slash", "network-error", QStyle::SP_BrowserStop},
    Entry{"command", "input-keyboard", QStyle::SP_FileDialogContentsView},
    Entry{"doc", "text-x-generic", QStyle::SP_FileIcon},
    Entry{"doc.on.doc", "edit-copy", QStyle::SP_FileIcon},
    Entry{"doc.text", "x-office-document", QStyle::SP_FileIcon},
    Entry{"doc.text.fill", "text-x-generic", QStyle::SP_FileIcon},
    Entry{"doc.text.magnifyingglass", "system-search", QStyle::SP_FileDialogContentsView},
    Entry{"equal.circle", "object-flip-horizontal", QStyle::SP_DialogApplyButton},
    Entry{"ellipsis.circle", "view-more-horizontal", QStyle::SP_TitleBarMenuButton},
    Entry{"exclamationmark.circle", "emblem-important", QStyle::SP_MessageBoxWarning},
    Entry{"exclamationmark.circle.fill", "emblem-important", QStyle::SP_MessageBoxCritical},
    Entry{"exclamationmark.icloud", "network-error", QStyle::SP_MessageBoxWarning},
    Entry{"exclamationmark.shield", "security-low", QStyle::SP_MessageBoxWarning},
    Entry{"exclamationmark.triangle", "dialog-warning", QStyle::SP_MessageBoxWarning},
    Entry{"folder", "folder", QStyle::SP_DirIcon},
    Entry{"folder.badge.gearshape", "folder-open", QStyle::SP_DirOpenIcon},
    Entry{"folder.badge.plus", "folder-new", QStyle::SP_FileDialogNewFolder},
    Entry{"gearshape", "emblem-system", QStyle::SP_FileDialogDetailedView},
    Entry{"globe", "web-browser", QStyle::SP_DriveNetIcon},
    Entry{"hourglass", "appointment-soon", QStyle::SP_BrowserReload},
    Entry{"icloud.and.arrow.up", "network-transmit", QStyle::SP_ArrowUp},
    Entry{"icloud.slash", "network-offline", QStyle::SP_BrowserStop},
    Entry{"info.circle", "help-about", QStyle::SP_MessageBoxInformation},
    Entry{"laptopcomputer.and.iphone", "computer", QStyle::SP_ComputerIcon},
    Entry{"line.3.horizontal.decrease.circle", "view-sort-descending", QStyle::SP_FileDialogDetailedView},
    Entry{"line.3.horizontal.decrease.circle.fill", "view-sort-descending", QStyle::SP_FileDialogDetailedView},
    Entry{"link", "insert-link", QStyle::SP_FileLinkIcon},
    Entry{"link.circle.fill", "insert-link", QStyle::SP_FileLinkIcon},
    Entry{"lock", "system-lock-screen", QStyle::SP_VistaShield},
    Entry{"magnifyingglass", "edit-find", QStyle::SP_FileDialogContentsView},
    Entry{"minus", "list-remove", QStyle::SP_DialogCancelButton},
    Entry{"minus.circle", "list-remove", QStyle::SP_DialogCancelButton},
    Entry{"network.slash", "network-offline", QStyle::SP_BrowserStop},
    Entry{"pause.circle", "media-playback-pause", QStyle::SP_MediaPause},
    Entry{"pencil", "document-edit", QStyle::SP_FileDialogDetailedView},
    Entry{"person.2", "system-users", QStyle::SP_DirHomeIcon},
    Entry{"person.crop.circle", "avatar-default", QStyle::SP_DirHomeIcon},
    Entry{"person.crop.circle.badge.checkmark", "user-available", QStyle::SP_DialogApplyButton},
    Entry{"person.crop.circle.badge.plus", "contact-new", QStyle::SP_FileDialogNewFolder},
    Entry{"person.crop.circle.fill", "avatar-default", QStyle::SP_DirHomeIcon},
    Entry{"person.text.rectangle", "x-office-address-book", QStyle::SP_FileDialogInfoView},
    Entry{"photo", "image-x-generic", QStyle::SP_FileIcon},
    Entry{"plus", "list-add", QStyle::SP_FileDialogNewFolder},
    Entry{"plus.square.on.square", "window-new", QStyle::SP_FileDialogNewFolder},
    Entry{"rectangle.split.2x1", "view-dual", QStyle::SP_FileDialogListView},
    Entry{"rectangle.split.2x1.fill", "view-dual", QStyle::SP_FileDialogListView},
    Entry{"shippingbox", "package-x-generic", QStyle::SP_DriveFDIcon},
    Entry{"sidebar.left", "sidebar-show", QStyle::SP_FileDialogListView},
    Entry{"sidebar.right", "sidebar-show-right", QStyle::SP_FileDialogInfoView},
    Entry{"sparkles", "starred", QStyle::SP_FileDialogContentsView},
    Entry{"square.and.arrow.down", "document-save", QStyle::SP_DialogSaveButton},
    Entry{"square.and.pencil", "document-new", QStyle::SP_FileIcon},
    Entry{"square.on.square", "edit-copy", QStyle::SP_FileIcon},
    Entry{"square.split.2x1", "view-dual", QStyle::SP_FileDialogListView},
    Entry{"square.stack", "view-grid", QStyle::SP_DirIcon},
    Entry{"square.stack.3d.up", "view-grid", QStyle::SP_DirIcon},
    Entry{"sun.max", "weather-clear", std::nullopt},
    Entry{"terminal", "utilities-terminal", QStyle::SP_ComputerIcon},
    Entry{"testtube.2", "applications-science", QStyle::SP_FileDialogContentsView},
    Entry{"trash", "user-trash", QStyle::SP_TrashIcon},
    Entry{"tray.2", "folder-remote", QStyle::SP_DriveNetIcon},
    Entry{"wifi.slash", "network-offline", QStyle::SP_BrowserStop},
    Entry{"xmark.circle.fill", "window-close", QStyle::SP_TitleBarCloseButton},
};

// Outside a desktop session Qt may know no icon theme, nor where themes are
// installed; Debian's default theme then stands in, so the app draws the same
// symbols wherever it runs.
void lookInDesktopTheme() {
  static const bool once = [] {
    QStringList paths = QIcon::themeSearchPaths();
    QString dataDirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dataDirs.isEmpty()) dataDirs = QStringLiteral("/usr/local/share:/usr/share");
    for (const QString& dir : dataDirs.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
      const QString icons = dir + QLatin1String("/icons");
      if (QDir::isAbsolutePath(dir) && !paths.contains(icons)) paths << icons;
    }
    QIcon::setThemeSearchPaths(paths);
    const auto unset = [](const QString& theme) { return theme.isEmpty() || theme == QLatin1String("hicolor"); };
    if (QIcon::themeName().isEmpty()) QIcon::setThemeName(QStringLiteral("Adwaita"));
    if (unset(QIcon::fallbackThemeName())) QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
    return true;
  }();
  Q_UNUSED(once);
}

const Entry* find(std::string_view symbol) {
  for (const auto& entry : kSymbols)
    if (entry.symbol == symbol) return &entry;
  return nullptr;
}

}  // namespace

namespace Symbols {

QString themeName(std::string_view symbol) {
  const Entry* entry = find(symbol);
  return entry ? QString::fromLatin1(entry->theme) : QString();
}

QIcon icon(std::string_view symbol) {
  const Entry* entry = find(symbol);
  if (!entry) return {};
  lookInDesktopTheme();
  // The one-colour variant first: symbols are drawn as silhouettes.
  const QString name = QString::fromLatin1(entry->theme);
  for (const QString& candidate : {name + QLatin1String("-symbolic"), name})
    if (QIcon::hasThemeIcon(candidate)) return QIcon::fromTheme(candidate);
  if (entry->fallback && QApplication::style()) return QApplication::style()->standardIcon(*entry->fallback);
  return {};
}

QPixmap pixmap(std::string_view symbol, int side, const QColor& color, qreal devicePixelRatio) {
  const QIcon themed = icon(symbol);
  if (themed.isNull() || side <= 0) return {};
  const QSize target = QSize(side, side) * devicePixelRatio;
  QPixmap drawn = themed.pixmap(target);
  if (drawn.isNull()) return {};
  // Themes offer fixed sizes; a smaller one is scaled up rather than left small.
  if (drawn.size() != target) drawn = drawn.scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  // Only the icon's shape counts: the symbol takes the colour it is given.
  // Light details (the white glyph on a coloured disc) become holes, so the
  // silhouette keeps what the icon says.
  const QImage source = drawn.toImage().convertToFormat(QImage::Format_ARGB32);
  QImage tinted(target, QImage::Format_ARGB32);
  tinted.fill(Qt::transparent);
  const QPoint offset((target.width() - source.width()) / 2, (target.height() - source.height()) / 2);
  const auto coverageOf = [](QRgb pixel) {
    const double lightness = qGray(pixel) / 255.0;
    return qAlpha(pixel) / 255.0 * std::min(1.0, (1.0 - lightness * lightness) * 1.25);
  };
  // A theme may draw a symbol translucent (an empty radio ring at a third);
  // its darkest part is taken as full, so the symbol shows in the colour
  // given and only that colour's own alpha makes it fainter.
  double strongest = 0;
  for (int y = 0; y < source.height(); ++y) {
    const auto* in = reinterpret_cast<const QRgb*>(source.constScanLine(y));
    for (int x = 0; x < source.width(); ++x) strongest = std::max(strongest, coverageOf(in[x]));
  }
  const double scale = strongest > 0 ? 1.0 / strongest : 1.0;
  for (int y = 0; y < source.height(); ++y) {
    const auto* in = reinterpret_cast<const QRgb*>(source.constScanLine(y));
    auto* out = reinterpret_cast<QRgb*>(tinted.scanLine(y + offset.y())) + offset.x();
    for (int x = 0; x < source.width(); ++x) {
      const double coverage = std::min(1.0, coverageOf(in[x]) * scale);
      out[x] = qRgba(color.red(), color.green(), color.blue(), qRound(color.alpha() * coverage));
    }
  }
  QPixmap result = QPixmap::fromImage(tinted);
  result.setDevicePixelRatio(devicePixelRatio);
  return result;
}

void setSymbol(QAbstractButton* button, std::string_view symbol) {
  if (!button) return;
  button->setIcon(icon(symbol));
  button->setProperty("symbol", QString::fromUtf8(symbol.data(), static_cast<qsizetype>(symbol.size())));
}

void setSymbol(QAction* action, std::string_view symbol) {
  if (!action) return;
  action->setIcon(icon(symbol));
  action->setProperty("symbol", QString::fromUtf8(symbol.data(), static_cast<qsizetype>(symbol.size())));
}

}  // namespace Symbols

SymbolView::SymbolView(std::string_view symbol, int side, Style::Tint tint, QWidget* parent)
    : QWidget(parent), side_(side), tint_(std::move(tint)) {
  setProperty("symbol", QString::fromUtf8(symbol.data(), static_cast<qsizetype>(symbol.size())));
  setObjectName("symbol");
}

QSize SymbolView::sizeHint() const { return {side_, side_}; }

void SymbolView::paintEvent(QPaintEvent*) {
  const QColor color = tint_ ? tint_(palette()) : palette().color(QPalette::WindowText);
  const QPixmap drawn = Symbols::pixmap(symbol().toStdString(), side_, color, devicePixelRatioF());
  if (drawn.isNull()) return;
  QPainter painter(this);
  const QRect box(QPoint(0, 0), QSize(side_, side_));
  painter.drawPixmap(box.translated(rect().center() - box.center()), drawn);
}

}  // namespace ruroz
