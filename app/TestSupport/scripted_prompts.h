#pragma once
// The user, scripted: alerts answered by button title in the order given,
// folder and file choosers answered from queues, and every question recorded.
// An alert with no answer left is closed without a button.
#include <QTest>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "ruroz_app_core/user_prompts.h"

namespace ruroz_test {

class ScriptedPrompts final : public ruroz::UserPrompts {
 public:
  struct Alert {
    std::string message;
    std::string informative;
    std::vector<std::string> buttons;
    std::optional<ruroz::AlertAccessory> accessory;
  };
  struct Answer {
    std::string button;               // empty: the alert is closed otherwise
    std::optional<std::string> text;  // typed into the text field; none keeps its text
  };
  struct FolderRequest {
    std::string message;
    std::string acceptLabel;
    bool canCreate = false;
  };

  std::deque<Answer> answers;
  std::deque<std::optional<std::filesystem::path>> folders;
  std::deque<std::optional<std::filesystem::path>> files;
  std::vector<Alert> alerts;
  std::vector<FolderRequest> folderRequests;
  std::vector<std::string> fileRequests;

  void answer(std::string button, std::optional<std::string> text = std::nullopt) {
    answers.push_back({std::move(button), std::move(text)});
  }

  ruroz::AlertAnswer alert(const std::string& message, const std::string& informative,
                           const std::vector<std::string>& buttons,
                           const std::optional<ruroz::AlertAccessory>& accessory) override {
    alerts.push_back({message, informative, buttons, accessory});
    ruroz::AlertAnswer out;
    if (accessory) out.text = accessory->text;
    if (answers.empty()) return out;
    Answer next = std::move(answers.front());
    answers.pop_front();
    if (next.text) out.text = *next.text;
    for (std::size_t i = 0; i < buttons.size(); ++i)
      if (buttons[i] == next.button) out.button = static_cast<int>(i);
    if (!next.button.empty() && !out.button)
      qWarning("scripted prompts: no button \"%s\" in \"%s\"", next.button.c_str(), message.c_str());
    return out;
  }

  std::optional<std::filesystem::path> chooseFolder(const std::string& message, const std::string& acceptLabel,
                                                    bool canCreate) override {
    folderRequests.push_back({message, acceptLabel, canCreate});
    if (folders.empty()) return std::nullopt;
    auto next = std::move(folders.front());
    folders.pop_front();
    return next;
  }

  std::optional<std::filesystem::path> chooseFile(const std::string& message) override {
    fileRequests.push_back(message);
    if (files.empty()) return std::nullopt;
    auto next = std::move(files.front());
    files.pop_front();
    return next;
  }
};

}  // namespace ruroz_test
