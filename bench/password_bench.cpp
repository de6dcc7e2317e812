// What a password check costs: the scrambler, one verification against a
// stored yescrypt hash and against an older stored scrambled text, and
// making a new stored form.
#include <benchmark/benchmark.h>

#include <string>

#include "Chiffre.h"

namespace {

std::string Scrambled(std::string text) {
    ChiffreSZ(text.data());
    return text;
}

void BM_ChiffreSZ(benchmark::State& state) {
    std::string text(127, 'p');
    for (auto _ : state) {
        std::string copy = text;
        benchmark::DoNotOptimize(ChiffreSZ(copy.data()));
    }
}
BENCHMARK(BM_ChiffreSZ);

void BM_PwdVerifyHashed(benchmark::State& state) {
    std::string scrambled = Scrambled("Geheim");
    char szStored[CCHPASSWORD];
    if (!PwdStoreForm(scrambled.c_str(), szStored, sizeof(szStored))) state.SkipWithError("no hash");
    for (auto _ : state) benchmark::DoNotOptimize(PwdVerify(scrambled.c_str(), szStored));
}
BENCHMARK(BM_PwdVerifyHashed)->Unit(benchmark::kMillisecond);

void BM_PwdVerifyOldForm(benchmark::State& state) {
    std::string scrambled = Scrambled("Geheim");
    for (auto _ : state) benchmark::DoNotOptimize(PwdVerify(scrambled.c_str(), scrambled.c_str()));
}
BENCHMARK(BM_PwdVerifyOldForm);

void BM_PwdStoreForm(benchmark::State& state) {
    std::string scrambled = Scrambled("Geheim");
    char szStored[CCHPASSWORD];
    for (auto _ : state) benchmark::DoNotOptimize(PwdStoreForm(scrambled.c_str(), szStored, sizeof(szStored)));
}
BENCHMARK(BM_PwdStoreForm)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
