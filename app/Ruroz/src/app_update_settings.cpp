#include "ruroz_app/app_update_settings.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ruroz_app/app_updater.h"

namespace ruroz {

namespace {

QString text(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

AppUpdateSettings::AppUpdateSettings(AppUpdater& updater, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("appUpdateSettings"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);

  auto* automatic = new QCheckBox(text(automaticLabel), this);
  automatic->setObjectName(QStringLiteral("appUpdatesAutomatic"));
  automatic->setAccessibleName(text(automaticLabel));
  automatic->setChecked(updater.automaticallyChecks());
  // Connected after the start value is set: showing the block writes nothing.
  connect(automatic, &QCheckBox::toggled, this, [&updater](bool on) { updater.setAutomaticallyChecks(on); });
  column->addWidget(automatic);

  auto* check = new QPushButton(text(checkLabel), this);
  check->setObjectName(QStringLiteral("checkForAppUpdates"));
  check->setAccessibleName(text(checkLabel));
  connect(check, &QPushButton::clicked, this, [&updater] { updater.checkForUpdates(); });
  column->addWidget(check, 0, Qt::AlignLeading);

  auto* note = new QLabel(text(caption), this);
  note->setObjectName(QStringLiteral("appUpdatesCaption"));
  note->setAccessibleName(text(caption));
  note->setWordWrap(true);
  // Caption size in the secondary text colour.
  QFont font = note->font();
  font.setPointSize(10);
  note->setFont(font);
  QPalette palette = note->palette();
  QColor secondary = palette.color(QPalette::WindowText);
  secondary.setAlphaF(0.55f);
  palette.setColor(QPalette::WindowText, secondary);
  note->setPalette(palette);
  column->addWidget(note);
  column->addStretch(1);
}

}  // namespace ruroz
