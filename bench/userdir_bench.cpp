// The login program's user directory: finding a user by name among 1,000 and
// 10,000 user folders (goals: at most 50 ms and 500 ms, and within twice the
// floor: the same search and one query of the store for the two EAs). Every
// lookup searches the disk anew, as the login does. The card lookup has a
// benchmark of its own (card_bench).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "EA.h"
#include "UserDir.h"
#include "kvtest/machine.h"
#include "os2.h"

#include <sqlite3.h>

namespace fs = std::filesystem;

namespace {

// A user folder as the user object class leaves it: ".TYPE", ".LONGNAME"
// and a stored password (none).
void MakeUser(kvtest::TempMachine& m, const std::string& zell, int i) {
    std::string rel = zell + "/U" + std::to_string(i);
    fs::create_directories(m.Host('C', rel));
    std::string dir = "C:\\" + zell + "\\U" + std::to_string(i);
    char szType[] = "Korvid";
    STRUC_EAT_DATA ar[2] = {{EAT_ASCII, 6, szType}, {0, 0, nullptr}};
    EAWriteMV(dir.c_str(), ".TYPE", EAT_MVST, ar);
    EAWriteASCII(dir.c_str(), ".LONGNAME", ("Benutzer Nummer " + std::to_string(i)).c_str());
    EAWriteASCII(dir.c_str(), "KORVID.PASSWORD", "");
}

// One machine for the whole program: building it is the slow part.
kvtest::TempMachine& Machine() {
    static std::unique_ptr<kvtest::TempMachine> pMachine = [] {
        auto p = std::make_unique<kvtest::TempMachine>();
        for (int n : {1000, 10000})
            for (int i = 0; i < n; ++i) MakeUser(*p, "N" + std::to_string(n), i);
        return p;
    }();
    return *pMachine;
}

// The name of the last user found: every folder is looked at.
void BM_FindUser(benchmark::State& state) {
    Machine();
    int n = static_cast<int>(state.range(0));
    setenv("ZELL", ("C:\\N" + std::to_string(n)).c_str(), 1);
    char szPath[CCHMAXPATH];
    if (FindUser(("Benutzer Nummer " + std::to_string(n - 1)).c_str(), szPath, sizeof szPath) != 0)
        state.SkipWithError("user not found");
    for (auto _ : state) {
        benchmark::DoNotOptimize(FindUser("Niemand", szPath, sizeof szPath));
    }
}
BENCHMARK(BM_FindUser)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(5);

// The floor of a lookup: the same directory search, and ".TYPE" and
// ".LONGNAME" of every folder read with one query of the drive's store.
void BM_FindUserFloor(benchmark::State& state) {
    kvtest::TempMachine& m = Machine();
    int n = static_cast<int>(state.range(0));
    std::string dir = "C:\\N" + std::to_string(n);
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(m.Host('C', "EA DATA. SF").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        state.SkipWithError("store cannot be opened");
    std::string from = "\\N" + std::to_string(n) + "\\", to = from;
    to.back() = static_cast<char>(to.back() + 1);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT path, name, value FROM ea WHERE path >= ?1 AND path < ?2"
                       " AND name IN (CAST('.TYPE' AS BLOB), CAST('.LONGNAME' AS BLOB))",
                       -1, &st, nullptr);
    for (auto _ : state) {
        HDIR hdir = HDIR_CREATE;
        FILEFINDBUF3 ffb;
        ULONG cFound = 1, cEntries = 0;
        APIRET rc = DosFindFirst((dir + "\\*").c_str(), &hdir, 0x37, &ffb, sizeof ffb, &cFound, FIL_STANDARD);
        while (rc == NO_ERROR) {
            ++cEntries;
            cFound = 1;
            rc = DosFindNext(hdir, &ffb, sizeof ffb, &cFound);
        }
        DosFindClose(hdir);
        sqlite3_bind_blob(st, 1, from.data(), static_cast<int>(from.size()), SQLITE_STATIC);
        sqlite3_bind_blob(st, 2, to.data(), static_cast<int>(to.size()), SQLITE_STATIC);
        ULONG cValues = 0;
        while (sqlite3_step(st) == SQLITE_ROW) ++cValues;
        sqlite3_reset(st);
        if (cValues != 2u * static_cast<ULONG>(n) || cEntries < static_cast<ULONG>(n))
            state.SkipWithError("the floor did not see every folder");
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
}
BENCHMARK(BM_FindUserFloor)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
