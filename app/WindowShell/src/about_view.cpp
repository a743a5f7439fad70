#include "ruroz_window_shell/about_view.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "brand.h"
#include "page_text.h"
#include "ruroz_app_core/library_model.h"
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

QLabel* AboutView::link(const QString& text, const std::string& address, const char* name) {
  auto* label = new QLabel(this);
  label->setObjectName(name);
  label->setAccessibleName(text);
  label->setTextFormat(Qt::RichText);
  label->setProperty("address", QString::fromStdString(address));
  label->setFont(Style::font(Style::Text::callout));
  label->setToolTip(QString::fromStdString(address));
  label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  label->setOpenExternalLinks(false);
  connect(label, &QLabel::linkActivated, this,
          [this](const QString& href) { model_.options().desktop->openURL(href.toStdString()); });
  return label;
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
    auto* label = findChild<QLabel*>(name);
    if (!label) continue;
    QPalette tinted = label->palette();
    tinted.setColor(QPalette::Link, accent);
    label->setPalette(tinted);
    label->setText(QStringLiteral("<a href=\"%1\" style=\"color: %2;\">%3</a>")
                       .arg(label->property("address").toString().toHtmlEscaped(), accent.name(),
                            label->accessibleName().toHtmlEscaped()));
  }
}

}  // namespace ruroz
