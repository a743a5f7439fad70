#pragma once
// One exact release as a titled group: its id, notes, a paged list of every
// file (24 a page at every use) with page and file navigation and "Go to
// File", and the selected file's inspector with its paged content. Read
// only: it keeps only its selection and the typed file number.
#include <QWidget>
#include <optional>
#include <string>

#include "collection_presentation.h"

class QGroupBox;
class QLineEdit;
class QListWidget;

namespace ruroz {

class CollectionFileContentView;

// The selected file's metadata and content.
class CollectionFileInspector : public QWidget {
  Q_OBJECT

 public:
  explicit CollectionFileInspector(const CollectionFilePresentation& file, QWidget* parent = nullptr);
  void setFile(const CollectionFilePresentation& file);
};

class CollectionVersionView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int defaultPageSize = 24;

  CollectionVersionView(CollectionVersionPresentation version, int pageSize = defaultPageSize,
                        QWidget* parent = nullptr);
  // A new value keeps the selection and the typed number; a selection that
  // names no file of it selects the first file.
  void setVersion(CollectionVersionPresentation version);
  const CollectionVersionPresentation& version() const { return version_; }

  std::size_t selectedIndex() const;
  // The 0-based file a typed number asks for among `count` files.
  static std::optional<std::size_t> requestedIndex(const QString& text, std::size_t count);

 private:
  void select(std::ptrdiff_t position);
  void redraw();

  CollectionVersionPresentation version_;
  int pageSize_;
  std::optional<std::string> selectedID_;
};

}  // namespace ruroz
