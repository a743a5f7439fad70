#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <map>

#include "test_support.h"
#include "zevaved_contracts/json.h"
#include "zevaved_core/sync/base64.h"
#include "zevaved_host/vault.h"
#include "zevaved_platform/fault.h"
#include "zevaved_testsupport/helpers.h"
#include "zevaved_testsupport/outside_kinds.h"

namespace zevaved_host::vault::passphrase {
namespace {

namespace fs = std::filesystem;
namespace base64 = zevaved_core::sync::base64;
using testing::read_file;
using testing::write_file;

constexpr std::string_view kPass = "correct horse battery";
constexpr std::string_view kOther = "wrong horse battery!";
const std::string kSecret("cred\0ential\xff bytes", sizeof "cred\0ential\xff bytes" - 1);

const std::string kLocked = "secure storage is locked: the passphrase vault is locked; run `zevaved auth unlock`";
const std::string kWrong = "secure storage is locked: wrong passphrase, or the vault file was changed";
std::string damaged(std::string_view detail) {
  return "secure storage failed: the passphrase vault file is damaged (" + std::string(detail) +
         "); `zevaved auth vault reset` removes it and you sign in again";
}

// What an operation came to, as one comparable line.
std::string outcome(const std::expected<void, credentials::VaultError>& r) { return r ? "ok" : r.error().text(); }
std::string outcome(const std::expected<std::optional<std::string>, credentials::VaultError>& r) {
  if (!r) return r.error().text();
  return *r ? "bytes:" + **r : "nothing";
}

// Outcomes in order: a braced list evaluates its elements left to right.
std::string join(std::initializer_list<std::string> parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : " | ") + p;
  return out;
}

// Replaces the text of one member of the vault file.
void edit(const fs::path& file, const std::string& from, const std::string& to) {
  std::string text = read_file(file);
  const auto at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
  write_file(file, text);
}

std::string member(const fs::path& file, const std::string& key) {
  auto value = zevaved_contracts::json::parse(read_file(file));
  const auto* m = value ? value->find(key) : nullptr;
  return m && m->is_string() ? m->as_string() : "";
}

class PassphraseVaultTest : public testing::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    dir = root / "default";
    fs::create_directories(dir);
  }
  PassphraseVault vault_in(const fs::path& d, const std::string& name = "default") { return {d, name}; }
  fs::path file() const { return dir / "credentials.vault"; }
  // A vault of profile `default` holding kSecret.
  void make_vault() {
    PassphraseVault v(dir, "default");
    ASSERT_EQ(outcome(v.unlock(kPass, true)), "ok");
    ASSERT_EQ(outcome(v.save(kSecret)), "ok");
  }
  fs::path dir;
  zevaved_platform::fault::Scope faults;
};

TEST_F(PassphraseVaultTest, EdgeCasesGiveTheirExactTexts) {
  struct Case {
    const char* name;
    std::function<std::string()> run;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"11 ASCII bytes are refused",
       [this] { return outcome(vault_in(dir).unlock("abcdefghijk", true)); },
       "secure storage failed: use a passphrase of at least 12 characters"},
      {"4 characters of 3 bytes each are accepted",
       [this] {
         auto v = vault_in(dir);
         return join({outcome(v.unlock("\u20ac\u20ac\u20ac\u20ac", true)), outcome(v.load())});
       },
       "ok | nothing"},
      {"a new vault loads nothing, then exactly the saved bytes",
       [this] {
         auto v = vault_in(dir);
         return join({outcome(v.unlock(kPass, true)), outcome(v.load()), outcome(v.save(kSecret)), outcome(v.load())});
       },
       "ok | nothing | ok | bytes:" + kSecret},
      {"clear empties the payload and keeps the file",
       [this] {
         make_vault();
         auto v = vault_in(dir);
         return join({outcome(v.unlock(kPass, false)), outcome(v.clear()), outcome(v.load()),
                      v.initialized() && v.holds_unlock() ? "initialized" : "gone"});
       },
       "ok | ok | nothing | initialized"},
      {"a wrong passphrase keeps an earlier unlock",
       [this] {
         make_vault();
         auto v = vault_in(dir);
         return join({outcome(v.unlock(kPass, false)), outcome(v.unlock(kOther, false)), outcome(v.load())});
       },
       "ok | " + kWrong + " | bytes:" + kSecret},
      {"a wrong passphrase leaves a locked vault locked",
       [this] {
         make_vault();
         auto v = vault_in(dir);
         return join({outcome(v.unlock(kOther, false)), outcome(v.load()), outcome(v.save("x"))});
       },
       kWrong + " | " + kLocked + " | " + kLocked},
      {"memoryKiB 65537 is bound into the encryption",
       [this] {
         make_vault();
         edit(file(), "\"memoryKiB\": 65536", "\"memoryKiB\": 65537");
         return outcome(vault_in(dir).unlock(kPass, false));
       },
       kWrong},
      {"memoryKiB 4096 is out of range",
       [this] {
         make_vault();
         edit(file(), "\"memoryKiB\": 65536", "\"memoryKiB\": 4096");
         return outcome(vault_in(dir).unlock(kPass, false));
       },
       damaged("unsupported key derivation parameters")},
      {"a file copied from default to work does not open",
       [this] {
         make_vault();
         const fs::path work = root / "work";
         fs::create_directories(work);
         fs::copy_file(file(), work / "credentials.vault");
         return outcome(vault_in(work, "work").unlock(kPass, false));
       },
       kWrong},
      {"a later format is unknown",
       [this] {
         make_vault();
         edit(file(), "zevaved.vault.v1", "zevaved.vault.v2");
         return outcome(vault_in(dir).unlock(kPass, false));
       },
       damaged("unknown format")},
      {"an extra key is ignored",
       [this] {
         make_vault();
         edit(file(), "{\n", "{\n  \"comment\": [1, {\"x\": null}],\n");
         auto v = vault_in(dir);
         return join({outcome(v.unlock(kPass, false)), outcome(v.load())});
       },
       "ok | bytes:" + kSecret},
      {"a repeated known key makes the file unreadable",
       [this] {
         make_vault();
         edit(file(), "{\n", "{\n  \"lanes\": 1,\n");
         return outcome(vault_in(dir).unlock(kPass, false));
       },
       damaged("unreadable")},
      {"a salt of the wrong length is damaged",
       [this] {
         make_vault();
         edit(file(), member(file(), "salt"), base64::encode("fifteen bytes!!"));
         return outcome(vault_in(dir).unlock(kPass, false));
       },
       damaged("salt")},
      {"a ciphertext shorter than its tag does not open",
       [this] {
         make_vault();
         edit(file(), member(file(), "ciphertext"), base64::encode("short"));
         return outcome(vault_in(dir).unlock(kPass, false));
       },
       kWrong},
      {"creating over an existing vault is refused",
       [this] {
         make_vault();
         return outcome(vault_in(dir).unlock(kPass, true));
       },
       "secure storage failed: a passphrase vault already exists"},
      {"unlocking without a vault asks to create one",
       [this] { return outcome(vault_in(dir).unlock(kPass, false)); },
       "secure storage is unavailable: no passphrase vault exists yet; create one"},
      {"reset without a file succeeds and load finds nothing",
       [this] {
         auto v = vault_in(dir);
         return join({outcome(v.reset()), outcome(v.load()), v.initialized() ? "initialized" : "absent"});
       },
       "ok | nothing | absent"},
      {"reset forgets the key and removes the file",
       [this] {
         auto v = vault_in(dir);
         return join({outcome(v.unlock(kPass, true)), outcome(v.reset()),
                      v.holds_unlock() || v.initialized() ? "kept" : "gone", outcome(v.save("x"))});
       },
       "ok | ok | gone | " + kLocked},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir);
    fs::remove_all(root / "work");
    fs::create_directories(dir);
    EXPECT_EQ(c.run(), c.expected) << c.name;
  }
}

// The vault file, planted as each kind of the shared table, is read only as
// a regular file within its limit; each unlock is bounded, so that one that
// opened a pipe for reading fails the test instead of holding it.
TEST_F(PassphraseVaultTest, AVaultFileThatIsNoRegularFileWithinItsLimitIsNamedUnread) {
  const std::string none = outcome(vault_in(dir).unlock(kPass, false));
  const std::string io = ::geteuid() == 0 ? "Input/output error (os error 5)" : "Permission denied (os error 13)";
  const std::map<std::string, std::string> expected{
      {"a pipe", "secure storage failed: a special file (a pipe, socket or device), not read"},
      {"a link to /dev/zero", "secure storage failed: a special file (a pipe, socket or device), not read"},
      {"a folder", "secure storage failed: Is a directory (os error 21)"},
      {"a link to nothing", none},
      {"an unreadable file", "secure storage failed: " + io},
      {"a file over the limit", "secure storage failed: larger than 1 MB, not read"},
  };
  for (const zevaved_testsupport::OutsideKind& kind : zevaved_testsupport::outside_kinds(1'000'000)) {
    SCOPED_TRACE(kind.name);
    kind.plant(file());
    auto unlocked =
        zevaved_testsupport::unless_held_by(file(), [&] { return outcome(vault_in(dir).unlock(kPass, false)); });
    ASSERT_TRUE(unlocked) << "the vault's read waited on the pipe";
    EXPECT_EQ(*unlocked, expected.at(kind.name));
    zevaved_testsupport::unplant(file());
  }
}

TEST_F(PassphraseVaultTest, FileHoldsOnlySealedBytesInOrderWithMode0600) {
  const std::string marker = "plain-marker-0123456789";
  PassphraseVault v(dir, "default");
  ASSERT_EQ(outcome(v.unlock(kPass, true)), "ok");
  ASSERT_EQ(outcome(v.save(marker)), "ok");
  const std::string first_nonce = member(file(), "nonce");
  ASSERT_EQ(outcome(v.save(marker)), "ok");

  const std::string text = read_file(file());
  EXPECT_EQ(text.find(marker), std::string::npos);
  EXPECT_EQ(text.find(base64::encode(marker)), std::string::npos);
  EXPECT_EQ(testing::mode_of(file()), 0600u);
  EXPECT_FALSE(fs::exists(dir / "credentials.vault.tmp"));
  const std::string salt = member(file(), "salt"), nonce = member(file(), "nonce");
  EXPECT_EQ(base64::decode(salt)->size(), SALT_BYTES);
  EXPECT_EQ(base64::decode(nonce)->size(), NONCE_BYTES);
  EXPECT_EQ(text, "{\n  \"format\": \"zevaved.vault.v1\",\n  \"kdf\": \"argon2id\",\n  \"memoryKiB\": 65536,\n"
                  "  \"passes\": 3,\n  \"lanes\": 1,\n  \"salt\": \"" + salt + "\",\n  \"nonce\": \"" + nonce +
                      "\",\n  \"ciphertext\": \"" + member(file(), "ciphertext") + "\"\n}");
  // Two saves in a row never reuse a nonce.
  EXPECT_NE(member(file(), "nonce"), first_nonce);
}

TEST_F(PassphraseVaultTest, LeftoverTemporaryFileIsForcedPrivateAndNeverFollowed) {
  make_vault();
  PassphraseVault v(dir, "default");
  ASSERT_EQ(outcome(v.unlock(kPass, false)), "ok");

  // A leftover readable by others is reused only after it is made 0600.
  write_file(dir / "credentials.vault.tmp", "leftover");
  fs::permissions(dir / "credentials.vault.tmp", fs::perms(0644));
  ASSERT_EQ(outcome(v.save("new")), "ok");
  EXPECT_EQ(testing::mode_of(file()), 0600u);

  // A link in the temporary file's place is refused, and its target untouched.
  const fs::path outside = root / "outside.txt";
  write_file(outside, "keep me");
  fs::create_symlink(outside, dir / "credentials.vault.tmp");
  const std::string before = read_file(file());
  const auto refused = v.save("other");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, credentials::VaultError::Kind::Failed);
  EXPECT_EQ(read_file(outside), "keep me");
  EXPECT_EQ(read_file(file()), before);
}

TEST_F(PassphraseVaultTest, FailedWriteKeepsThePreviousFile) {
  make_vault();
  PassphraseVault v(dir, "default");
  ASSERT_EQ(outcome(v.unlock(kPass, false)), "ok");
  const std::string before = read_file(file());
  zevaved_platform::fault::inject(zevaved_platform::fault::Point::Write, ENOSPC);
  EXPECT_EQ(outcome(v.save("new")), "secure storage failed: No space left on device (os error 28)");
  EXPECT_EQ(read_file(file()), before);
  EXPECT_EQ(outcome(v.load()), "bytes:" + kSecret);

  // A failed first write still holds the new key, without a file.
  fs::remove(file());
  PassphraseVault fresh(dir, "default");
  zevaved_platform::fault::inject(zevaved_platform::fault::Point::Fsync, EIO);
  EXPECT_EQ(outcome(fresh.unlock(kPass, true)), "secure storage failed: Input/output error (os error 5)");
  EXPECT_TRUE(fresh.holds_unlock());
  EXPECT_FALSE(fresh.initialized());
}

TEST_F(PassphraseVaultTest, FailingRandomSourceWritesNothing) {
  namespace fault = zevaved_platform::fault;
  const std::string refused = "secure storage failed: the system's random source failed: Input/output error (os error 5)";
  // No salt: nothing is created and nothing is held.
  PassphraseVault fresh(dir, "default");
  fault::inject(fault::Point::Random, EIO);
  EXPECT_EQ(outcome(fresh.unlock(kPass, true)), refused);
  EXPECT_FALSE(fresh.holds_unlock());
  EXPECT_FALSE(fresh.initialized());

  // No nonce: the file keeps its sealed bytes and its nonce.
  make_vault();
  PassphraseVault v(dir, "default");
  ASSERT_EQ(outcome(v.unlock(kPass, false)), "ok");
  const std::string before = read_file(file());
  fault::inject(fault::Point::Random, EIO);
  EXPECT_EQ(outcome(v.save("new")), refused);
  EXPECT_EQ(read_file(file()), before);
  EXPECT_EQ(outcome(v.load()), "bytes:" + kSecret);
}

TEST_F(PassphraseVaultTest, ChildKilledBeforeTheRenameLeavesTheOldVault) {
  make_vault();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("ZEVAVED_TEST_CRASH_AT", std::string(TEMP_WRITTEN_POINT).c_str(), 1);
    PassphraseVault v(dir, "default");
    if (!v.unlock(kPass, false)) ::_exit(3);
    (void)v.save("the new bytes");
    ::_exit(4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "child status " << status;
  EXPECT_EQ(WTERMSIG(status), SIGKILL);

  EXPECT_TRUE(fs::exists(dir / "credentials.vault.tmp"));
  PassphraseVault v(dir, "default");
  ASSERT_EQ(outcome(v.unlock(kPass, false)), "ok");
  EXPECT_EQ(outcome(v.load()), "bytes:" + kSecret);
}

// --- Byte compatibility with the reference `argon2` tool and libsodium. ---

std::string hex_to_bytes(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

// The tool's raw key for a salt and costs; the salt goes through argv, so it
// must hold no NUL byte.
std::string tool_key(std::string_view pass, const std::string& salt, const KdfParams& p) {
  auto run = testing::run_tool({"argon2", salt, "-id", "-t", std::to_string(p.passes), "-k",
                                std::to_string(p.memory_kib), "-p", std::to_string(p.lanes), "-l", "32", "-r"},
                               pass);
  EXPECT_EQ(run.status, 0) << run.err;
  std::string hex;
  for (char c : run.out)
    if (std::isxdigit(static_cast<unsigned char>(c))) hex += c;
  return hex_to_bytes(hex);
}

TEST_F(PassphraseVaultTest, ArgonToolAndLibsodiumReadAndWriteTheSameFile) {
  if (!testing::on_path("argon2")) GTEST_SKIP() << "the argon2 tool is not installed (scripts/setup.sh installs it)";
  ASSERT_GE(::sodium_init(), 0);

  // A created vault: the tool's key opens its ciphertext with the vault's
  // associated data. Salts with a NUL byte cannot be passed to the tool.
  std::string salt;
  for (int attempt = 0; attempt < 20; ++attempt) {
    fs::remove(file());
    make_vault();
    salt = *base64::decode(member(file(), "salt"));
    if (salt.find('\0') == std::string::npos) break;
  }
  ASSERT_EQ(salt.find('\0'), std::string::npos);
  const std::string key = tool_key(kPass, salt, NEW_VAULT_PARAMS);
  ASSERT_EQ(key.size(), KEY_BYTES);
  const std::string nonce = *base64::decode(member(file(), "nonce"));
  const std::string sealed = *base64::decode(member(file(), "ciphertext"));
  const std::string ad = "zevaved.vault.v1\ndefault\nargon2id m=65536 t=3 p=1\n" + member(file(), "salt");
  std::string plain(sealed.size() - 16, '\0');
  unsigned long long plain_size = 0;
  ASSERT_EQ(::crypto_aead_xchacha20poly1305_ietf_decrypt(
                reinterpret_cast<unsigned char*>(plain.data()), &plain_size, nullptr,
                reinterpret_cast<const unsigned char*>(sealed.data()), sealed.size(),
                reinterpret_cast<const unsigned char*>(ad.data()), ad.size(),
                reinterpret_cast<const unsigned char*>(nonce.data()), reinterpret_cast<const unsigned char*>(key.data())),
            0);
  EXPECT_EQ(plain.substr(0, plain_size), kSecret);

  // A file built outside with two lanes unlocks and loads.
  const KdfParams two{65536, 3, 2};
  const std::string my_salt = "sixteen-byte-slt";
  const std::string my_key = tool_key(kPass, my_salt, two);
  ASSERT_EQ(my_key.size(), KEY_BYTES);
  const std::string salt_text = base64::encode(my_salt);
  const std::string my_ad = "zevaved.vault.v1\ndefault\nargon2id m=65536 t=3 p=2\n" + salt_text;
  const std::string my_nonce(24, '\x07');
  const std::string payload = "made elsewhere";
  std::string my_sealed(payload.size() + 16, '\0');
  unsigned long long sealed_size = 0;
  ASSERT_EQ(::crypto_aead_xchacha20poly1305_ietf_encrypt(
                reinterpret_cast<unsigned char*>(my_sealed.data()), &sealed_size,
                reinterpret_cast<const unsigned char*>(payload.data()), payload.size(),
                reinterpret_cast<const unsigned char*>(my_ad.data()), my_ad.size(), nullptr,
                reinterpret_cast<const unsigned char*>(my_nonce.data()),
                reinterpret_cast<const unsigned char*>(my_key.data())),
            0);
  write_file(file(), "{\"format\":\"zevaved.vault.v1\",\"kdf\":\"argon2id\",\"memoryKiB\":65536,\"passes\":3,"
                     "\"lanes\":2,\"salt\":\"" + salt_text + "\",\"nonce\":\"" + base64::encode(my_nonce) +
                     "\",\"ciphertext\":\"" + base64::encode(my_sealed) + "\"}");
  PassphraseVault v(dir, "default");
  ASSERT_EQ(outcome(v.unlock(kPass, false)), "ok");
  EXPECT_EQ(outcome(v.load()), "bytes:" + payload);
}

}  // namespace
}  // namespace zevaved_host::vault::passphrase
