// Renaming a folder with DosMove, with and without EAs: a folder with EAs is
// a change of names that must survive a crash (two store commits), one
// without needs only the rename.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "EA.h"
#include "kvtest/machine.h"
#include "os2.h"

namespace {

void BM_RenameFolder(benchmark::State& state) {
    kvtest::TempMachine m;
    std::filesystem::create_directories(m.Host('C', "A"));
    for (int i = 0; i < state.range(0); ++i)
        EAWriteASCII("C:\\A", ("KORVID.E" + std::to_string(i)).c_str(), "value");
    bool atA = true;
    for (auto _ : state) {
        APIRET rc = atA ? DosMove("C:\\A", "C:\\B") : DosMove("C:\\B", "C:\\A");
        if (rc != NO_ERROR) state.SkipWithError("DosMove failed");
        atA = !atA;
    }
}
BENCHMARK(BM_RenameFolder)->Arg(0)->Arg(3)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
