// One history entry appended to a full log of 256 entries (goal: median at
// most 2 ms). The log stays full: every append drops the oldest entry.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "History.h"
#include "kvtest/machine.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kDir = "C:\\KORVID\\Benutzer\\anna";

void BM_HistoryAppendFull(benchmark::State& state) {
    kvtest::TempMachine m;
    fs::create_directories(m.Host('C', "KORVID/Benutzer/anna"));
    for (int i = 0; i < HISTORY_MAXENTRIES; ++i) History(kDir, "Korvid", "Initialisierung");
    for (auto _ : state) {
        if (!History(kDir, "Korvid", "Profil umgeschaltet")) state.SkipWithError("History failed");
    }
}
BENCHMARK(BM_HistoryAppendFull)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
