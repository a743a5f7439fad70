// Unlocking a passphrase vault against one bare Argon2id derivation of the
// same costs. Unlock is the derivation plus reading the file and opening the
// empty payload, so the ratio shows what the vault adds (target at most 1.1).
#include <argon2.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "ratio_reporter.h"
#include "zevaved_host/vault.h"

namespace fs = std::filesystem;
using zevaved_host::vault::passphrase::NEW_VAULT_PARAMS;
using zevaved_host::vault::passphrase::PassphraseVault;

namespace {

constexpr std::string_view kPass = "a bench passphrase";
fs::path g_dir;

void BM_VaultUnlock(benchmark::State& state) {
  for (auto _ : state) {
    PassphraseVault vault(g_dir, "bench");
    if (auto r = vault.unlock(kPass, false); !r) {
      state.SkipWithError(r.error().text().c_str());
      return;
    }
  }
}
BENCHMARK(BM_VaultUnlock)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareArgon2id(benchmark::State& state) {
  const unsigned char salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  unsigned char key[32];
  for (auto _ : state) {
    const int rc = ::argon2id_hash_raw(NEW_VAULT_PARAMS.passes, NEW_VAULT_PARAMS.memory_kib, NEW_VAULT_PARAMS.lanes,
                                       kPass.data(), kPass.size(), salt, sizeof salt, key, sizeof key);
    benchmark::DoNotOptimize(key);
    if (rc != ARGON2_OK) state.SkipWithError(::argon2_error_message(rc));
  }
}
BENCHMARK(BM_BareArgon2id)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  char tmpl[] = "/tmp/zv-vault-bench-XXXXXX";
  g_dir = fs::canonical(::mkdtemp(tmpl));
  {
    PassphraseVault vault(g_dir, "bench");
    if (auto r = vault.unlock(kPass, true); !r) {
      std::fprintf(stderr, "create: %s\n", r.error().text().c_str());
      return 1;
    }
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (const double ratio = reporter.ratio("BM_VaultUnlock", "BM_BareArgon2id"); ratio > 0)
    std::printf("\nvault unlock / bare argon2id: %.3f (target <= 1.1)\n", ratio);
  fs::remove_all(g_dir);
  benchmark::Shutdown();
  return 0;
}
