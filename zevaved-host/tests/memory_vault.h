#pragma once
// A credential store in memory that can be told to fail, for tests of the
// coordinator and of what runs over it.
#include <mutex>
#include <optional>
#include <string>

#include "zevaved_host/credentials.h"
#include "zevaved_host/issued.h"

namespace zevaved_host::credentials {

// A store in memory that can be told to fail: the next `save` after
// `saves_before_failure` successful ones, or the next `clear`; it counts its
// reads.
class MemoryVault final : public Vault {
 public:
  std::expected<std::optional<std::string>, VaultError> load() override {
    std::lock_guard lock(mutex);
    ++loads;
    if (load_error) return std::unexpected(*load_error);
    return bytes;
  }
  std::expected<void, VaultError> save(std::string_view b) override {
    std::lock_guard lock(mutex);
    if (saves_before_failure == 0) {
      saves_before_failure = -1;
      return std::unexpected(VaultError{VaultError::Kind::Failed, "told to fail"});
    }
    if (saves_before_failure > 0) --saves_before_failure;
    bytes = std::string(b);
    return {};
  }
  std::expected<void, VaultError> clear() override {
    std::lock_guard lock(mutex);
    if (fail_clear) {
      fail_clear = false;
      return std::unexpected(VaultError{VaultError::Kind::Failed, "told to fail"});
    }
    bytes.reset();
    return {};
  }
  std::string describe() const override { return "memory"; }
  std::expected<void, VaultError> unlock(std::string_view passphrase, bool create) override {
    if (accepts_unlock) return {};
    return Vault::unlock(passphrase, create);
  }
  bool is_platform() const override { return platform; }

  std::optional<Stored> document() {
    std::lock_guard lock(mutex);
    return bytes ? Stored::from_bytes(*bytes) : std::nullopt;
  }

  std::mutex mutex;
  std::optional<std::string> bytes;
  std::optional<VaultError> load_error;
  int saves_before_failure = -1;
  bool fail_clear = false;
  bool platform = true;
  // Every `load` call, failed ones included.
  int loads = 0;
  // `unlock` succeeds (with any passphrase) instead of saying there is none.
  bool accepts_unlock = false;
};

}  // namespace zevaved_host::credentials
