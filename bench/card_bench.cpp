// The card lookup of the login program among 100 and 1,000 users with
// hashed passwords and their card indexes (goals: at most 100 ms and
// 300 ms), for the card of the last user and for a card nobody has:
//   - BM_CardLookup*: FindUserByCard with the card lists loaded, which is
//     what the login screen does when a card is swiped (the lists are built
//     when the screen starts and after each shell);
//   - BM_CardLookupWithLists*: the card lists built anew, then the lookup.
// BM_CardLookupWithoutIndex*: 100 users whose records have no index (written
// before there was one), verified one by one as before, for comparison.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CardIndex.h"
#include "Chiffre.h"
#include "EA.h"
#include "UserDir.h"
#include "kvtest/machine.h"

namespace fs = std::filesystem;

namespace {

// A card's text: 16 lower-case hexadecimal digits.
std::string CardText(int i) {
    char sz[32];
    std::snprintf(sz, sizeof sz, "c0ffee%010x", static_cast<unsigned>(i));
    return sz;
}

std::string Scrambled(std::string text) {
    ChiffreSZ(text.data());
    return text;
}

struct Record {
    std::string stored;
    std::string index;
};

// The stored forms and indexes of n users' cards, hashed on all cores: each
// is a real yescrypt hash at the system's cost.
std::vector<Record> MakeRecords(int n, bool fIndex) {
    std::vector<Record> records(static_cast<size_t>(n));
    unsigned cThreads = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < cThreads; ++t) {
        threads.emplace_back([&, t] {
            for (size_t i = t; i < records.size(); i += cThreads) {
                std::string card = Scrambled(CardText(static_cast<int>(i)));
                char szStored[CCHPASSWORD] = "";
                char szIndex[CCHCARDINDEX] = "";
                APIRET rc = 0;
                if (fIndex) PwdStoreFormAndIndex(card.c_str(), szStored, sizeof szStored, szIndex, sizeof szIndex, &rc);
                else PwdStoreForm(card.c_str(), szStored, sizeof szStored);
                records[i] = {szStored, szIndex};
            }
        });
    }
    for (std::thread& t : threads) t.join();
    return records;
}

// A user folder as mkuser leaves it, with what the card lists read.
void MakeUser(kvtest::TempMachine& m, const std::string& zell, int i, const Record& r) {
    fs::create_directories(m.Host('C', zell + "/U" + std::to_string(i)));
    std::string dir = "C:\\" + zell + "\\U" + std::to_string(i);
    char szType[] = "Korvid";
    STRUC_EAT_DATA ar[2] = {{EAT_ASCII, 6, szType}, {0, 0, nullptr}};
    EAWriteMV(dir.c_str(), ".TYPE", EAT_MVST, ar);
    EAWriteASCII(dir.c_str(), ".LONGNAME", ("Benutzer Nummer " + std::to_string(i)).c_str());
    EAWriteASCII(dir.c_str(), "KORVID.PASSWORD", r.stored.c_str());
    if (!r.index.empty()) EAWriteASCII(dir.c_str(), EA_CARDINDEX, r.index.c_str());
}

// One machine for the whole program: building it is the slow part.
kvtest::TempMachine& Machine() {
    static std::unique_ptr<kvtest::TempMachine> pMachine = [] {
        auto p = std::make_unique<kvtest::TempMachine>();
        BYTE abKey[CB_CARDKEY];
        CardKeyLoad(abKey, TRUE);
        for (int n : {100, 1000}) {
            std::vector<Record> records = MakeRecords(n, true);
            for (int i = 0; i < n; ++i) MakeUser(*p, "I" + std::to_string(n), i, records[static_cast<size_t>(i)]);
        }
        std::vector<Record> records = MakeRecords(100, false);
        for (int i = 0; i < 100; ++i) MakeUser(*p, "O100", i, records[static_cast<size_t>(i)]);
        return p;
    }();
    return *pMachine;
}

void UseUsers(const char* pszPrefix, int n) {
    Machine();
    setenv("ZELL", ("C:\\" + std::string(pszPrefix) + std::to_string(n)).c_str(), 1);
}

// The card of the last user (every user before it is looked at), or one
// nobody has.
void Lookup(benchmark::State& state, const char* pszPrefix, bool fKnown, bool fBuildLists) {
    int n = static_cast<int>(state.range(0));
    UseUsers(pszPrefix, n);
    std::string card = Scrambled(fKnown ? CardText(n - 1) : "0123456789abcdef");
    LoadUserLists();
    if (cUsers != static_cast<ULONG>(n)) state.SkipWithError("the users are not all there");
    for (auto _ : state) {
        if (fBuildLists) LoadUserLists();
        PCSZ pszName = FindUserByCard(card.c_str());
        if ((pszName != nullptr) != fKnown) state.SkipWithError("wrong answer");
    }
    FreeUserLists();
}

void BM_CardLookupKnown(benchmark::State& state) { Lookup(state, "I", true, false); }
void BM_CardLookupNobody(benchmark::State& state) { Lookup(state, "I", false, false); }
void BM_CardLookupWithListsKnown(benchmark::State& state) { Lookup(state, "I", true, true); }
void BM_CardLookupWithListsNobody(benchmark::State& state) { Lookup(state, "I", false, true); }
void BM_CardLookupWithoutIndexKnown(benchmark::State& state) { Lookup(state, "O", true, false); }
void BM_CardLookupWithoutIndexNobody(benchmark::State& state) { Lookup(state, "O", false, false); }

BENCHMARK(BM_CardLookupKnown)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CardLookupNobody)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CardLookupWithListsKnown)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CardLookupWithListsNobody)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CardLookupWithoutIndexKnown)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CardLookupWithoutIndexNobody)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
