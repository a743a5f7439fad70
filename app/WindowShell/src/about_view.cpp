#include "ruroz_window_shell/about_view.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "brand.h"
#include "page_text.h"
#include "ruroz_app_core/library_model.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/style.h"

namespace ruroz {

QString AboutView::versionText(const JSONValue& info) {
  QString text = "Version " + QString::fromStdString(info["CFBundleShortVersionString"].string().value_or("Development"));
  if (const auto build = info["CFBundleVersion"].string()) text += " (" + QString::fromStdString(*build) + ")";
  return text;
}

AboutView::AboutView(LibraryModel& model, const JSONValue& info, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName("about");
  setFixedWidth(kWidth);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(36, 26, 36, 24);
  column->setSpacing(14);

  column->addWidget(new AppIconTile(88, this), 0, Qt::AlignHCenter);
  column->addWidget(new BrandWordmark(24, this), 0, Qt::AlignHCenter);

  auto* version = new QLabel(versionText(info), this);
  version->setObjectName("version");
  version->setTextFormat(Qt::PlainText);
  version->setFont(Style::font(Style::Text::callout));
  version->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  Style::setLabelColor(version, Style::Label::secondary);
  column->addWidget(version, 0, Qt::AlignHCenter);

  auto* description = page_text::centredText(kDescription, Style::font(Style::Text::callout), kDescriptionWidth, this);
  description->setObjectName("description");
  column->addWidget(description, 0, Qt::AlignHCenter);

  const MacBuildEnvironment environment(MacBuildEnvironment::production);
  auto* links = new QHBoxLayout;
  links->setSpacing(14);
  links->addWidget(link(QString::fromStdString(environment.host()), environment.website(""), "websiteLink"), 0,
                   Qt::AlignVCenter);
  links->addWidget(link(kPrivacy, environment.website("privacy"), "privacyLink"), 0, Qt::AlignVCenter);
  column->addLayout(links);
  column->setAlignment(links, Qt::AlignHCenter);

  auto* previous = page_text::centredText(kPreviousName, Style::font(Style::Text::caption), kWidth - 36 - 36, this);
  previous->setObjectName("previousName");
  Style::setLabelColor(previous, Style::Label::secondary);
  column->addWidget(previous, 0, Qt::AlignHCenter);

  tintLinks();
}

QPushButton* AboutView::link(const QString& text, const std::string& address, const char* name) {
  // A link-styled button: one stop in the Tab order, pressed by Space or a
  // click, read as a link with its address.
  auto* button = linkButton(text, name, this);
  const QString shown = QString::fromStdString(address);
  button->setProperty("address", shown);
  button->setFont(Style::font(Style::Text::callout));
  button->setToolTip(plainToolTip(shown));
  button->setFocusPolicy(Qt::StrongFocus);
  accessibleLink(button, shown);
  connect(button, &QPushButton::clicked, this, [this, shown] { model_.options().desktop->openURL(shown.toStdString()); });
  return button;
}

void AboutView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) tintLinks();
}

// The links take the brand's accent of the appearance the window is drawn in.
// A label draws its links in the style's own link colour whatever its
// palette says, so the colour goes into the link itself.
void AboutView::tintLinks() {
  const QColor accent = Brand::accent(palette());
  for (const char* name : {"websiteLink", "privacyLink"}) {
    auto* button = findChild<QPushButton*>(name);
    if (!button) continue;
    QPalette tinted = button->palette();
    tinted.setColor(QPalette::Link, accent);
    tinted.setColor(QPalette::ButtonText, accent);
    button->setPalette(tinted);
    // Underlined, as a link in text is.
    button->setStyleSheet(
        QStringLiteral("QPushButton { border: none; padding: 0 2px; color: %1; text-decoration: underline; }")
            .arg(accent.name()));
  }
}

}  // namespace ruroz
