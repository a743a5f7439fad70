#include "ruroz_app/app_update_settings.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ruroz_app/app_updater.h"
#include "ruroz_skill_core/qt_text.h"
#include "ruroz_window_shell/style.h"

namespace ruroz {

AppUpdateSettings::AppUpdateSettings(AppUpdater& updater, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("appUpdateSettings"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);

  auto* automatic = new QCheckBox(qtext(automaticLabel), this);
  automatic->setObjectName(QStringLiteral("appUpdatesAutomatic"));
  automatic->setAccessibleName(qtext(automaticLabel));
  automatic->setChecked(updater.automaticallyChecks());
  // Connected after the start value is set: showing the block writes nothing.
  connect(automatic, &QCheckBox::toggled, this, [&updater](bool on) { updater.setAutomaticallyChecks(on); });
  column->addWidget(automatic, 0, Qt::AlignLeading);

  auto* check = new QPushButton(qtext(checkLabel), this);
  check->setObjectName(QStringLiteral("checkForAppUpdates"));
  check->setAccessibleName(qtext(checkLabel));
  connect(check, &QPushButton::clicked, this, [&updater] { updater.checkForUpdates(); });
  column->addWidget(check, 0, Qt::AlignLeading);

  auto* note = new QLabel(qtext(caption), this);
  note->setObjectName(QStringLiteral("appUpdatesCaption"));
  note->setAccessibleName(qtext(caption));
  note->setWordWrap(true);
  // Caption size in the secondary text colour, which follows the appearance.
  note->setFont(Style::font(Style::Text::caption));
  Style::setLabelColor(note, Style::Label::secondary);
  column->addWidget(note);
}

}  // namespace ruroz
