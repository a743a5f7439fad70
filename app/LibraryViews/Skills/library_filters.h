#pragma once
// The two menus of the Skills place header: the library scope (your library
// or one remembered project folder) and the filters (agent, availability,
// source, updates only) with shortcuts to the pages beside the list.
//
// Both menus are made again each time they open, from the model as it is
// then; a choice acts through the model and the menu closes.
#include <QString>
#include <QToolButton>
#include <functional>
#include <string>

namespace ruroz {

class LibraryModel;

class ProjectPicker : public QToolButton {
  Q_OBJECT

 public:
  explicit ProjectPicker(LibraryModel& model, QWidget* parent = nullptr);

  // "Your library", or the project folder's name.
  QString title() const;
  // Switches the scope: the empty text for your library, else a folder.
  void choose(const std::string& scope);
  // Fills the menu from the model; runs whenever the menu is about to show.
  void rebuildMenu();

 private:
  void showScope();

  LibraryModel& model_;
};

class SkillFilterMenu : public QToolButton {
  Q_OBJECT

 public:
  SkillFilterMenu(LibraryModel& model, std::function<void()> openSettings, QWidget* parent = nullptr);

  // Whether any filter differs from its resting value.
  bool active() const;
  // Fills the menu from the model; runs whenever the menu is about to show.
  void rebuildMenu();

 private:
  void showActive();
  void changeStatus(const std::string& value);

  LibraryModel& model_;
  std::function<void()> openSettings_;
};

}  // namespace ruroz
