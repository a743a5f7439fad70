#include "provenance.h"

namespace ruroz {

QWidget* provenance(const SyncMetadata&, QWidget* parent) {
  auto* column = new QWidget(parent);
  column->setObjectName("provenance");
  return column;
}

}  // namespace ruroz
