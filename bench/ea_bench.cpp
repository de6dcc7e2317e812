// Reading one text EA of a user directory on a drive of 10,000 directories,
// each carrying a few EAs (goal: median at most 50 us).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "EA.h"
#include "kvtest/machine.h"

namespace fs = std::filesystem;

namespace {

constexpr int kDirectories = 10000;

std::string DirName(int i) {
    return "C:\\KORVID\\Benutzer\\U" + std::to_string(i);
}

// One machine for the whole program: building it is the slow part.
kvtest::TempMachine& Machine() {
    static std::unique_ptr<kvtest::TempMachine> pMachine = [] {
        auto p = std::make_unique<kvtest::TempMachine>();
        for (int i = 0; i < kDirectories; ++i) {
            fs::create_directories(p->Host('C', "KORVID/Benutzer/U" + std::to_string(i)));
            std::string dir = DirName(i);
            EAWriteASCII(dir.c_str(), ".LONGNAME", ("Benutzer Nummer " + std::to_string(i)).c_str());
            EAWriteASCII(dir.c_str(), "KORVID.USERPROFILE", "USER.INI");
            EAWriteASCII(dir.c_str(), "KORVID.PASSWORD", "$y$j9T$abcdefghijklmnopqrstuv$0123456789012345678901234567890123");
        }
        return p;
    }();
    return *pMachine;
}

void BM_EAReadASCII(benchmark::State& state) {
    Machine();
    // Directories in a random order, so that no cache of the last path helps.
    std::vector<std::string> dirs;
    for (int i = 0; i < kDirectories; ++i) dirs.push_back(DirName(i));
    std::shuffle(dirs.begin(), dirs.end(), std::mt19937(42));
    size_t i = 0;
    char szValue[256];
    for (auto _ : state) {
        const std::string& dir = dirs[i++ % dirs.size()];
        USHORT usc = sizeof(szValue);
        BOOL fOk = EAReadASCII(dir.c_str(), "KORVID.USERPROFILE", szValue, &usc);
        if (!fOk || usc != 8) state.SkipWithError("EAReadASCII failed");
        benchmark::DoNotOptimize(szValue);
    }
}
BENCHMARK(BM_EAReadASCII)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
