#pragma once
// The rows of the Discover pane's list: a small list model over the rows
// shown, and the delegate that paints each row as a name with the "Plugin"
// word, the agent badge or document symbol with the publisher, the summary
// (or an invitation to open the row) in at most two lines, and for an
// installed plugin its scope.
#include <QAbstractListModel>
#include <QString>
#include <QStyledItemDelegate>
#include <optional>
#include <string>
#include <vector>

#include "discovery_entry.h"

namespace ruroz {

// The texts of one row, as the delegate paints them.
struct DiscoveryRowText {
  QString name;
  // "Plugin" for a plugin row; empty for a skill.
  QString kind;
  // "Marketplace: <marketplace>" or the skill's author.
  QString byline;
  // The summary, or the pane's text that invites opening the row.
  QString summary;
  // "Installed · <scope>" for an installed plugin; empty otherwise.
  QString installed;
};

DiscoveryRowText discoveryRowText(const DiscoveryEntry& entry, bool pluginsOnly);

class DiscoveryRows : public QAbstractListModel {
  Q_OBJECT

 public:
  // The entry's id.
  static constexpr int kIdRole = Qt::UserRole;

  DiscoveryRows(bool pluginsOnly, QObject* parent = nullptr);

  void setEntries(std::vector<DiscoveryEntry> entries);
  const std::vector<DiscoveryEntry>& entries() const { return entries_; }
  const DiscoveryEntry& entry(int row) const { return entries_.at(static_cast<std::size_t>(row)); }
  DiscoveryRowText text(int row) const { return discoveryRowText(entry(row), pluginsOnly_); }
  // The row of the entry with this id; none when it is not shown.
  std::optional<int> row(const std::string& id) const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

 private:
  bool pluginsOnly_;
  std::vector<DiscoveryEntry> entries_;
};

class DiscoveryRowDelegate : public QStyledItemDelegate {
 public:
  static constexpr int kVertical = 7;
  static constexpr int kSpacing = 5;
  static constexpr int kSide = 10;
  static constexpr int kSymbol = 15;

  explicit DiscoveryRowDelegate(const DiscoveryRows& rows, QObject* parent = nullptr);

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  // The summary's lines at this text width: one or two.
  static QStringList summaryLines(const QString& summary, int width);

  const DiscoveryRows& rows_;
};

}  // namespace ruroz
