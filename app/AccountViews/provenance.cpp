#include "provenance.h"

#include <QLabel>
#include <QVBoxLayout>
#include <optional>
#include <string>

#include "ruroz_skill_core/qt_text.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/style.h"

namespace ruroz {

namespace {

constexpr int kProvenanceLineSpacing = 3;

QLabel* line(const QString& text, const char* name, QWidget* parent) {
  auto* label = plainLabel(text, name, parent);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  label->setFont(Style::font(Style::Text::caption));
  Style::setLabelColor(label, Style::Label::secondary);
  return label;
}

// An empty value is still a value the skill states, so it shows as given.
QString labelled(const char* lead, const std::optional<std::string>& value) {
  return qtext(lead) + qtext(value ? std::string_view(*value) : std::string_view(kProvenanceNotProvided));
}

}  // namespace

QWidget* provenance(const SyncMetadata& metadata, QWidget* parent) {
  auto* column = new QWidget(parent);
  column->setObjectName("provenance");
  auto* lines = new QVBoxLayout(column);
  lines->setContentsMargins(0, 0, 0, 0);
  lines->setSpacing(kProvenanceLineSpacing);
  const SyncProvenance& p = metadata.provenance;
  lines->addWidget(line(qtext(metadata.description), "provenanceDescription", column));
  lines->addWidget(line(labelled(kProvenanceSource, p.sourceUrl), "provenanceSource", column));
  lines->addWidget(line(labelled(kProvenanceAuthor, p.author), "provenanceAuthor", column));
  lines->addWidget(line(labelled(kProvenanceLicense, p.license), "provenanceLicense", column));
  if (p.upstreamRevision)
    lines->addWidget(line(labelled(kProvenanceSourceVersion, p.upstreamRevision), "provenanceSourceVersion", column));
  return column;
}

}  // namespace ruroz
