#pragma once
// Puts one copy of a skill beside another, file by file, without changing
// either. The folders are read off the GUI thread; the result of an earlier
// choice is never shown.
#include <QDialog>
#include <QString>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ruroz_skill_core/skill.h"
#include "ruroz_skill_core/skill_comparison.h"

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QStackedWidget;

namespace ruroz {

class CompareSkillCopiesView : public QDialog {
  Q_OBJECT

 public:
  static constexpr auto kNote = "These are separate installations. Comparing does not change either copy.";
  static constexpr auto kAllMatch = "All skill files match.";
  static constexpr auto kFilesDiffer = " files differ.";
  static constexpr auto kFileDiffers = " file differs.";
  static constexpr auto kChanged = " \u00b7 changed";
  static constexpr auto kInactive = " \u00b7 Inactive";
  static constexpr auto kAbsent = "File absent";
  static constexpr auto kBinary = "Binary file";
  static constexpr auto kNoCopy = "Copy";

  // Reads the two folders (original, personal); runs on a worker thread.
  using Reader = std::function<std::expected<SkillComparison, LibraryError>(const std::filesystem::path&,
                                                                            const std::filesystem::path&)>;

  // `skill` is the left-hand side; `copies` the others, in the caller's order.
  CompareSkillCopiesView(Skill skill, std::vector<Skill> copies, QWidget* parent = nullptr,
                         Reader reader = &SkillComparison::read);
  ~CompareSkillCopiesView() override;

  // A choice of the "Compare with" picker.
  static QString choiceText(const Skill& copy);
  // What a column shows of a file: its text, or why there is none.
  static QString shownText(const std::optional<std::string>& bytes);

 private:
  // Starts reading both folders for the chosen copy; any earlier read's
  // result will be dropped.
  void compare();
  void apply(std::uint64_t generation, std::expected<SkillComparison, LibraryError> result);
  void showFile();
  const Skill* other() const;

  Skill skill_;
  std::vector<Skill> copies_;
  Reader reader_;
  std::string selected_;
  std::optional<SkillComparison> comparison_;
  std::uint64_t generation_ = 0;

  QComboBox* compareWith_;
  QStackedWidget* area_;
  QLabel* error_;
  QLabel* summary_;
  QComboBox* file_;
  QLabel* rightHeading_;
  QLabel* rightFolder_;
  QPlainTextEdit* left_;
  QPlainTextEdit* right_;
};

}  // namespace ruroz
