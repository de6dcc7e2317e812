// The login program's user directory: finding a user by name among 1,000 and
// 10,000 user folders (goals: at most 50 ms and 500 ms, and within twice the
// floor: the same search and one query of the store for the two EAs), and finding the
// user of a card among 10 and 100 users, with hashed and with older stored
// passwords. Every lookup searches the disk anew, as the login does.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "Chiffre.h"
#include "EA.h"
#include "UserDir.h"
#include "kvtest/machine.h"
#include "os2.h"

#include <sqlite3.h>

namespace fs = std::filesystem;

namespace {

std::string Scrambled(std::string text) {
    ChiffreSZ(text.data());
    return text;
}

// A user folder as the user object class leaves it: ".TYPE", ".LONGNAME"
// and, for the card lists, the stored password.
void MakeUser(kvtest::TempMachine& m, const std::string& zell, int i, const std::string& stored) {
    std::string rel = zell + "/U" + std::to_string(i);
    fs::create_directories(m.Host('C', rel));
    std::string dir = "C:\\" + zell + "\\U" + std::to_string(i);
    char szType[] = "Korvid";
    STRUC_EAT_DATA ar[2] = {{EAT_ASCII, 6, szType}, {0, 0, nullptr}};
    EAWriteMV(dir.c_str(), ".TYPE", EAT_MVST, ar);
    EAWriteASCII(dir.c_str(), ".LONGNAME", ("Benutzer Nummer " + std::to_string(i)).c_str());
    EAWriteASCII(dir.c_str(), "KORVID.PASSWORD", stored.c_str());
}

// One machine for the whole program: building it is the slow part.
kvtest::TempMachine& Machine() {
    static std::unique_ptr<kvtest::TempMachine> pMachine = [] {
        auto p = std::make_unique<kvtest::TempMachine>();
        for (int n : {1000, 10000})
            for (int i = 0; i < n; ++i) MakeUser(*p, "N" + std::to_string(n), i, "");
        for (int n : {10, 100}) {
            for (int i = 0; i < n; ++i) {
                std::string card = Scrambled("card" + std::to_string(i));
                char szStored[CCHPASSWORD];
                PwdStoreForm(card.c_str(), szStored, sizeof szStored);
                MakeUser(*p, "H" + std::to_string(n), i, szStored);
                MakeUser(*p, "O" + std::to_string(n), i, card);
            }
        }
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

// Rebuilding the card lists and looking up the card of the last user.
void CardLookup(benchmark::State& state, const char* pszPrefix) {
    Machine();
    int n = static_cast<int>(state.range(0));
    setenv("ZELL", ("C:\\" + std::string(pszPrefix) + std::to_string(n)).c_str(), 1);
    std::string card = Scrambled("card" + std::to_string(n - 1));
    for (auto _ : state) {
        LoadUserLists();
        if (!FindUserByCard(card.c_str())) state.SkipWithError("card not found");
    }
    FreeUserLists();
}
void BM_CardLookupHashed(benchmark::State& state) { CardLookup(state, "H"); }
void BM_CardLookupOldForm(benchmark::State& state) { CardLookup(state, "O"); }
BENCHMARK(BM_CardLookupHashed)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CardLookupOldForm)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
