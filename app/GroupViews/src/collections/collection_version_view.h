#pragma once
// One exact release as a titled group: its id, notes, a paged list of every
// file (24 a page at every use) with page and file navigation and "Go to
// File", and the selected file's inspector with its paged content. Read
// only: it keeps only its selection and the typed file number.
#include <QWidget>
#include <optional>
#include <string>
#include <utility>

#include "collection_presentation.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace ruroz {

class CollectionExactValue;
class CollectionFileContentView;

// The selected file's metadata and content.
class CollectionFileInspector : public QWidget {
  Q_OBJECT

 public:
  static constexpr int contentHeight = 300;

  explicit CollectionFileInspector(const CollectionFilePresentation& file, QWidget* parent = nullptr);
  // An empty skill ID or install name reads as the version's word for it
  // (withoutSkillID, withoutInstallName), else "None".
  void setFile(const CollectionFilePresentation& file, const CollectionVersionPresentation& version = {});

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  CollectionExactValue* path_;
  QLabel* size_;
  CollectionExactValue* skillID_;
  CollectionExactValue* revisionID_;
  CollectionExactValue* installName_;
  CollectionExactValue* digest_;
  CollectionExactValue* validation_;
  CollectionFileContentView* content_;
};

class CollectionVersionView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int defaultPageSize = 24;
  static constexpr int shortListHeight = 130;  // fewer than 4 files
  static constexpr int listHeight = 210;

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
  void goToFile();
  void listSelectionChanged();
  void redraw();
  void fillRows(std::size_t start, std::size_t end);

  CollectionVersionPresentation version_;
  int pageSize_;
  std::optional<std::string> selectedID_;

  QGroupBox* box_ = nullptr;
  CollectionExactValue* id_ = nullptr;
  QLabel* notes_ = nullptr;
  QLabel* empty_ = nullptr;
  QWidget* files_ = nullptr;
  QLabel* caption_ = nullptr;
  QListWidget* list_ = nullptr;
  QPushButton* previousPage_ = nullptr;
  QPushButton* nextPage_ = nullptr;
  QPushButton* previousFile_ = nullptr;
  QPushButton* nextFile_ = nullptr;
  QLineEdit* fileNumber_ = nullptr;
  QPushButton* goToFile_ = nullptr;
  CollectionFileInspector* inspector_ = nullptr;
  // The rows the list holds: the page's first file and one past its last;
  // cleared when a new version comes, so the rows are built again.
  std::optional<std::pair<std::size_t, std::size_t>> shownRows_;
};

}  // namespace ruroz
