#include "settings_form.h"

#include <QGroupBox>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/style.h"

namespace ruroz::SettingsForm {

namespace {

constexpr int kMargin = 20;
constexpr int kSectionSpacing = 16;
constexpr int kRowSpacing = 8;

}  // namespace

QVBoxLayout* form(QWidget* tab, const QString& title) {
  auto* outer = new QVBoxLayout(tab);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(tab);
  scroll->setObjectName(QStringLiteral("formScroll"));
  scroll->setAccessibleName(title);
  // No Tab stop of its own: it would say only the tab's name, as a filler,
  // and every row it holds is a stop that it scrolls into view.
  scroll->setFocusPolicy(Qt::NoFocus);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* content = new QWidget(scroll);
  content->setObjectName(QStringLiteral("formContent"));
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
  column->setSpacing(kSectionSpacing);
  column->setAlignment(Qt::AlignTop);
  scroll->setWidget(content);
  outer->addWidget(scroll);
  return column;
}

QVBoxLayout* shapeSection(QGroupBox* box, const QString& title) {
  // A title is shown as written: an ampersand is no shortcut mark.
  box->setTitle(QString(title).replace(QLatin1Char('&'), QStringLiteral("&&")));
  auto* rows = new QVBoxLayout(box);
  rows->setSpacing(kRowSpacing);
  return rows;
}

QVBoxLayout* section(QVBoxLayout* form, const QString& title, const char* objectName) {
  auto* box = new QGroupBox(form->parentWidget());
  box->setObjectName(QString::fromLatin1(objectName));
  form->addWidget(box);
  return shapeSection(box, title);
}

QLabel* note(const QString& text, const char* objectName, QWidget* parent) {
  QLabel* label = plainLabel(text, objectName, Style::Text::caption, parent);
  label->setWordWrap(true);
  Style::setLabelColor(label, Style::Label::secondary);
  return label;
}

}  // namespace ruroz::SettingsForm
