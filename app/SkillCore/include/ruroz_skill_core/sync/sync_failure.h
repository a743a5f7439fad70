#pragma once
// Failures of the app's sync records. A refused bundle carries one of the
// bundle check's fixed texts.
#include <string>

namespace ruroz {

struct SyncFailure {
  enum class Kind { invalidBundle };
  Kind kind = Kind::invalidBundle;
  std::string text;

  static SyncFailure invalidBundle(std::string text) { return {Kind::invalidBundle, std::move(text)}; }
  bool operator==(const SyncFailure&) const = default;
};

}  // namespace ruroz
