#pragma once
// The baseline the search benches measure against: every word of the query,
// lower-cased, found as a plain substring of the lower-cased text.
#include <QString>
#include <QStringList>

namespace plain_search {

inline QStringList words(const QString& query) { return query.toLower().split(QLatin1Char(' '), Qt::SkipEmptyParts); }

inline bool containsAll(const QString& text, const QStringList& words) {
  const QString haystack = text.toLower();
  for (const QString& word : words)
    if (!haystack.contains(word)) return false;
  return true;
}

}  // namespace plain_search
