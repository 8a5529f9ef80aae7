// Unlocking with the default cost parameters, and rewriting "vault.bin"
// with 1,000 secrets.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "core/file_ops.hpp"
#include "vault/vault_state.hpp"

namespace {

using namespace mg::vault;

// The process id in the name keeps runs going on at the same time apart. Both benchmarks delete
// this folder when they finish, so each call creates it again.
std::filesystem::path bench_folder() {
  auto dir = std::filesystem::temp_directory_path() / ("mg-vault-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return dir;
}

void BM_UnlockDefaultCost(benchmark::State& state) {
  auto path = bench_folder() / "unlock.bin";
  Key32 key = Key32::random();
  // Must come before the key is moved into the vault below.
  auto header = vault_new_key("benchmark-password", key, kDefaultKdfParams);
  if (!header) {
    state.SkipWithError("header");
    return;
  }
  UnlockedVault vault(path, std::move(key), SecretMap{}, *header);
  if (!vault_save(vault, mg::system_file_ops())) {
    state.SkipWithError("save");
    return;
  }
  // Setup stays outside the timed loop; each pass reads and opens the same saved file again.
  for (auto _ : state) {
    auto opened = read_vault_with_password(path, "benchmark-password", mg::system_file_ops());
    if (!opened) state.SkipWithError("unlock");
    benchmark::DoNotOptimize(opened);
  }
  std::filesystem::remove_all(path.parent_path());
}
// The fixed count replaces the library's own choice of how many passes to run.
BENCHMARK(BM_UnlockDefaultCost)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SaveThousandSecrets(benchmark::State& state) {
  auto path = bench_folder() / "save.bin";
  Key32 key = Key32::random();
  auto header = vault_new_key("benchmark-password", key, {64, 1, 1});
  SecretMap secrets;
  for (int i = 0; i < 1000; ++i) {
    // Starting from a 12-digit number keeps the last group at 12 digits: i = 0 gives 100000000000
    // and i = 999 gives 100000000999. The ids are distinct, so emplace drops none.
    secrets.emplace("00000000-0000-4000-8000-" + std::to_string(100000000000 + i),
                    mg::SecretString("password-" + std::to_string(i * 7919)));
  }
  UnlockedVault vault(path, std::move(key), std::move(secrets), *header);
  // Each pass saves the same unchanged 1,000 secrets to the same path.
  for (auto _ : state) {
    if (!vault_save(vault, mg::system_file_ops())) state.SkipWithError("save");
  }
  std::filesystem::remove_all(path.parent_path());
}
BENCHMARK(BM_SaveThousandSecrets)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
