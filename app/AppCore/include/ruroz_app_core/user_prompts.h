#pragma once
// What the library model asks of the user and of the desktop: modal alerts and
// folder or file choosers, opening an address and revealing a file. The window
// shell gives the widget forms; tests give scripted ones.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ruroz {

// A control shown inside an alert: a one-line text field to fill in, or a
// read-only monospaced text to read.
struct AlertAccessory {
  enum class Kind { textField, readOnlyText };
  Kind kind = Kind::textField;
  std::string text;  // the field's initial text, or the text shown
  int width = 0;     // points
  int height = 0;
  int fontPoints = 0;  // readOnlyText only
  bool operator==(const AlertAccessory&) const = default;
};

struct AlertAnswer {
  std::optional<int> button;  // the pressed button's index; none when closed otherwise
  std::string text;           // the text field's text
};

class UserPrompts {
 public:
  virtual ~UserPrompts() = default;
  // A modal alert; the first button is the default one.
  virtual AlertAnswer alert(const std::string& message, const std::string& informative,
                            const std::vector<std::string>& buttons,
                            const std::optional<AlertAccessory>& accessory = std::nullopt) = 0;
  // Closes the alert being asked, unanswered, once its question no longer
  // holds (a save it asked about has landed).
  virtual void withdrawAlert() {}
  // One folder; none when cancelled.
  virtual std::optional<std::filesystem::path> chooseFolder(const std::string& message, const std::string& acceptLabel,
                                                            bool canCreate) = 0;
  // One existing file, symbolic links kept; none when cancelled.
  virtual std::optional<std::filesystem::path> chooseFile(const std::string& message) = 0;
};

// Prompts that no one answers: every alert is closed, every chooser
// cancelled. The model's default until the window gives its own.
std::shared_ptr<UserPrompts> unansweredPrompts();

class Desktop {
 public:
  virtual ~Desktop() = default;
  // Hands the address to the desktop's opener; whether it started.
  virtual bool openURL(const std::string& address) = 0;
  // Opens the folder that holds the file; the file itself is never run.
  virtual bool reveal(const std::filesystem::path& file) = 0;
};

// The desktop through `xdg-open`, started detached with an argument vector.
std::shared_ptr<Desktop> systemDesktop();

}  // namespace ruroz
