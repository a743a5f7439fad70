#pragma once
// The cloud environment the app is built for, and where its library lives.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ruroz_engine_client/json_value.h"
#include "ruroz_skill_core/skill.h"

namespace ruroz {

struct SeparateLibraryNotice {
  std::string title;
  std::string message;
  std::string emptyLibrary;
  bool operator==(const SeparateLibraryNotice&) const = default;
};

class MacBuildEnvironment {
 public:
  enum Case { production, staging };

  constexpr MacBuildEnvironment(Case c) : case_(c) {}
  // Exact raw values only.
  static std::optional<MacBuildEnvironment> fromRawValue(std::string_view raw);
  static std::span<const MacBuildEnvironment> allCases();
  // This build's environment.
  static MacBuildEnvironment current();

  std::string_view rawValue() const;
  std::string origin() const;  // scheme https, no path
  std::string host() const;
  std::string displayName() const;
  std::string website(std::string_view path) const;
  std::string accountKeychainService() const;
  std::string gitHubKeychainService() const;
  bool allowsAppUpdates() const { return case_ == production; }
  // "NativeEnvironment" names this environment (production when absent) and
  // "NativeServiceEnabled" is true.
  bool serviceEnabled(const JSONValue& info) const;
  // The entries the build gives the app's information dictionary.
  static JSONValue buildInfo();
  std::optional<SeparateLibraryNotice> separateLibraryNotice(const std::optional<std::filesystem::path>& explicitHome) const;
  // Production: the explicit home or the user's, with the support folder
  // under `configFolder` (the user's configuration folder) or, for an
  // explicit home E, E/.config. Staging: home and support inside
  // `dataFolder`/"zevaved Staging".
  Library library(const std::filesystem::path& userHome, const std::optional<std::filesystem::path>& explicitHome,
                  const std::filesystem::path& configFolder, const std::filesystem::path& dataFolder) const;

  bool operator==(const MacBuildEnvironment&) const = default;

 private:
  Case case_;
};

}  // namespace ruroz
