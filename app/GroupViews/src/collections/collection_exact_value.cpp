#include "collections/collection_exact_value.h"

#include <QLabel>

namespace ruroz {

CollectionExactValue::CollectionExactValue(const QString& label, const QString& value, QWidget* parent)
    : QWidget(parent), label_(new QLabel(label, this)), value_(new QLabel(value, this)) {}
QString CollectionExactValue::label() const { return label_->text(); }
QString CollectionExactValue::value() const { return value_->text(); }

}  // namespace ruroz
