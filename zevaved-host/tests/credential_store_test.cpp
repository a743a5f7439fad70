#include <gtest/gtest.h>

#include <chrono>

#include "test_support.h"
#include "zevaved_host/credentials.h"
#include "zevaved_host/profile.h"
#include "zevaved_host/vault.h"

namespace zevaved_host::vault {
namespace {

namespace fs = std::filesystem;
using credentials::VaultError;
using Kind = VaultError::Kind;

TEST(VaultErrorTest, DisplayPutsTheKindsPrefixBeforeTheDetail) {
  const std::pair<Kind, std::string> cases[] = {
      {Kind::Locked, "secure storage is locked: x"},
      {Kind::Unavailable, "secure storage is unavailable: x"},
      {Kind::Absent, "no secure storage in this session: x"},
      {Kind::Failed, "secure storage failed: x"},
  };
  for (const auto& [kind, text] : cases) EXPECT_EQ((VaultError{kind, "x"}.text()), text);
}

TEST(UnavailableStoreTest, HoldsNothingAndRefusesOnlySaveAndUnlock) {
  Unavailable store;
  auto loaded = store.load();
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(*loaded);
  EXPECT_TRUE(store.clear());
  EXPECT_TRUE(store.reset());
  auto saved = store.save("x");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind, Kind::Unavailable);
  EXPECT_EQ(saved.error().detail, "no secure credential storage is available in this build");
  auto unlocked = store.unlock("a long passphrase", true);
  ASSERT_FALSE(unlocked);
  EXPECT_EQ(unlocked.error().text(), "secure storage is unavailable: this credential store has no passphrase");
  EXPECT_EQ(store.describe(), "unavailable");
  EXPECT_TRUE(store.initialized());
  EXPECT_FALSE(store.holds_unlock());
  EXPECT_FALSE(store.is_platform());
}

// What a selected store is: "keyring <service> <label>", "passphrase <file
// name>" or "unavailable".
std::string shape(const std::shared_ptr<credentials::Vault>& store) {
  if (auto* k = dynamic_cast<secret_service::Keyring*>(store.get()))
    return "keyring " + k->item_service() + " " + k->item_label();
  if (auto* p = dynamic_cast<passphrase::PassphraseVault*>(store.get()))
    return "passphrase " + p->vault_path().filename().string();
  if (dynamic_cast<Unavailable*>(store.get())) return "unavailable";
  return "?";
}

class SelectionTest : public testing::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    auto profile = Profile::for_user("default");
    ASSERT_TRUE(profile);
    state = profile->state_dir;
    fs::create_directories(state);
  }
  fs::path state;
};

TEST_F(SelectionTest, ProfileRecordChoosesTheStore) {
  struct Case {
    const char* name;
    std::optional<std::string> record;
    std::string credential, github;
  };
  const std::string keyring = "keyring zevaved.host.default zevaved sign-in";
  const std::string keyring_github = "keyring zevaved.host.default.github zevaved GitHub token";
  const Case cases[] = {
      {"no profile.json", std::nullopt, keyring, keyring_github},
      {"no vault", R"({"issuer": "https://zevaved.example"})", keyring, keyring_github},
      {"\"Passphrase\"", R"({"issuer": "https://zevaved.example", "vault": "Passphrase"})", keyring, keyring_github},
      {"undecodable record", R"({"issuer": "https://zevaved.example", "vault": )", keyring, keyring_github},
      {"\"passphrase\"", R"({"issuer": "https://zevaved.example", "vault": "passphrase"})",
       "passphrase credentials.vault", "unavailable"},
  };
  for (const auto& c : cases) {
    fs::remove(state / "profile.json");
    if (c.record) testing::write_file(state / "profile.json", *c.record);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(shape(for_profile("default", state)), c.credential) << c.name;
    EXPECT_EQ(shape(for_secret("default", state, "github")), c.github) << c.name;
    // The record is read once: a damaged one does not wait for a writer.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1)) << c.name;
    // The keyring copy of a secret is chosen whatever the record says.
    EXPECT_EQ(shape(platform_secret("default", state, "github")), keyring_github) << c.name;
  }
}

TEST_F(SelectionTest, SecretNamesAndLabels) {
  const std::pair<std::string, std::string> cases[] = {
      {"github", "keyring zevaved.host.default.github zevaved GitHub token"},
      {"GitHub", "keyring zevaved.host.default.GitHub zevaved secret"},
      {"other", "keyring zevaved.host.default.other zevaved secret"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(shape(for_secret("default", state, name)), expected) << name;
  EXPECT_EQ(shape(platform_secret("default", state, "GitHub")),
            "keyring zevaved.host.default.GitHub zevaved GitHub token");
  // Another state folder gets its own key.
  const fs::path elsewhere = root / "elsewhere";
  fs::create_directories(elsewhere);
  EXPECT_EQ(shape(for_profile("default", elsewhere)),
            "keyring zevaved.host." + profile::vault_key("default", elsewhere) + " zevaved sign-in");
  EXPECT_NE(profile::vault_key("default", elsewhere), "default");
}

TEST_F(SelectionTest, SecretOfAPassphraseProfileIsUnavailable) {
  testing::write_file(state / "profile.json", R"({"issuer": "https://zevaved.example", "vault": "passphrase"})");
  auto store = for_secret("default", state, "github");
  auto loaded = store->load();
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(*loaded);
  auto saved = store->save("token");
  ASSERT_FALSE(saved);
  // The refusal names the profile's choice, not the build.
  EXPECT_EQ(saved.error().text(),
            "secure storage is unavailable: this profile uses the passphrase vault, and tokens are kept only in a "
            "Secret Service keyring");

  auto credential = for_profile("default", state);
  EXPECT_EQ(credential->describe(), "passphrase vault");
  EXPECT_FALSE(credential->initialized());
  EXPECT_FALSE(credential->is_platform());
}

}  // namespace
}  // namespace zevaved_host::vault
