#include "zevaved_host/credentials.h"

namespace zevaved_host::credentials {

std::string VaultError::text() const {
  switch (kind) {
    case Kind::Locked: return "secure storage is locked: " + detail;
    case Kind::Unavailable: return "secure storage is unavailable: " + detail;
    case Kind::Absent: return "no secure storage in this session: " + detail;
    case Kind::Failed: break;
  }
  return "secure storage failed: " + detail;
}

std::expected<void, VaultError> Vault::unlock(std::string_view, bool) {
  return std::unexpected(VaultError{VaultError::Kind::Unavailable, std::string(NO_PASSPHRASE_TEXT)});
}

namespace {

class SignedOut final : public Credentials {
 public:
  explicit SignedOut(std::shared_ptr<Vault> vault) : vault_(std::move(vault)) {}

  std::optional<zevaved_core::sync::wire::Account> account() override { return std::nullopt; }

  AccountStatus status() override {
    AccountStatus out;
    out.vault = vault_->describe();
    out.vault_initialized = vault_->initialized();
    return out;
  }

  bool holds_unlock() override { return vault_->holds_unlock(); }

 private:
  std::shared_ptr<Vault> vault_;
};

}  // namespace

std::shared_ptr<Credentials> signed_out(std::shared_ptr<Vault> vault) {
  return std::make_shared<SignedOut>(std::move(vault));
}

}  // namespace zevaved_host::credentials

namespace zevaved_host::vault {

std::expected<void, credentials::VaultError> Unavailable::save(std::string_view) {
  return std::unexpected(credentials::VaultError{credentials::VaultError::Kind::Unavailable, detail_});
}

}  // namespace zevaved_host::vault
