// Which credential store serves a profile: the passphrase vault when the
// profile chose it in profile.json, else the session keyring. Selection never
// fails; a store that cannot work says so from its own operations.
#include "zevaved_host/credentials.h"
#include "zevaved_host/profile.h"
#include "zevaved_host/profile_record.h"
#include "zevaved_host/vault.h"

namespace zevaved_host::vault {

namespace fs = std::filesystem;

namespace {

// Only the exact value chooses the passphrase vault. profile.json is read
// once: its writers replace it by rename, so a reader never meets half a
// record, and a damaged one simply selects the keyring.
bool uses_passphrase(const fs::path& state_dir) {
  auto record = profile::read_json_once(state_dir / profile::RECORD_FILE);
  return record && *record && (*record)->vault == profile::PASSPHRASE_VAULT;
}

std::string item_service(std::string_view name, const fs::path& state_dir) {
  return std::string(profile::APP_ID) + ".host." + profile::vault_key(name, state_dir);
}

std::string named_service(std::string_view name, const fs::path& state_dir, std::string_view secret) {
  return item_service(name, state_dir) + "." + std::string(secret);
}

}  // namespace

std::shared_ptr<credentials::Vault> for_profile(std::string_view name, const fs::path& state_dir) {
  if (uses_passphrase(state_dir))
    return std::make_shared<passphrase::PassphraseVault>(state_dir, std::string(name));
  return std::make_shared<secret_service::Keyring>(item_service(name, state_dir), std::string(SIGN_IN_LABEL));
}

std::shared_ptr<credentials::Vault> for_secret(std::string_view name, const fs::path& state_dir,
                                               std::string_view secret) {
  // Secrets are not kept while the profile uses the passphrase vault; the
  // refusal names that choice, which is what a user can act on.
  if (uses_passphrase(state_dir)) return std::make_shared<Unavailable>(KEYRING_ONLY_TEXT);
  return std::make_shared<secret_service::Keyring>(named_service(name, state_dir, secret),
                                                   std::string(secret == GITHUB_SECRET ? GITHUB_LABEL : SECRET_LABEL));
}

std::shared_ptr<credentials::Vault> platform_secret(std::string_view name, const fs::path& state_dir,
                                                    std::string_view secret) {
  return std::make_shared<secret_service::Keyring>(named_service(name, state_dir, secret),
                                                   std::string(GITHUB_LABEL));
}

}  // namespace zevaved_host::vault
