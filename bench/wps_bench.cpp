// The object runtime with the test class library KvTest loaded through
// registration, as the shell uses it: waking a folder of 1,000 saved objects
// from their .CLASSINFO records and walking its content, the save a
// deferred save does, and WinCreateObject of a KvTest folder object. Each
// against its goal: the folder at most 100 ms, the save 1 ms, the create
// 5 ms (medians).
//
// One machine serves the whole program (the object runtime and the
// machine's settings are process-wide): made at the first benchmark, with
// the class registered, a desktop and the folder of 1,000 objects. Only the
// step that is measured is timed (manual time); what prepares and undoes it
// is not. Each benchmark also counts the median of its own iterations.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kv/machine.h"
#include "kv/wps.h"
#include "kvtest/machine.h"
#include "os2.h"
#include "os2/pmwp.h"
#include "os2/wpfolder.h"
#include "wps/runtime.h"

namespace fs = std::filesystem;

namespace {

constexpr double kWakeGoalMs = 100;
constexpr double kSaveGoalMs = 1;
constexpr double kCreateGoalMs = 5;

constexpr int kFolderObjects = 500;  // KvTest objects with saved values
constexpr int kDataFiles = 500;      // WPDataFile objects
constexpr const char* kFolderId = "<KV_BENCH_ORDNER>";
// "C:\Arbeitsoberfläche\Sammlung" in CP850.
constexpr const char* kFolderPath = "C:\\Arbeitsoberfl\x84" "che\\Sammlung";

// The machine and what is made on it once.
struct Machine {
    kvtest::TempMachine m;
    HOBJECT desktop = 0;
    HOBJECT folder = 0;
    std::string error;  // empty when everything was made

    Machine() {
        fs::create_directories(m.Host('C', "OS2/DLL"));
        fs::copy_file(kvtest::BinDir() + "/libkvtestcls.so", m.Host('C', "OS2/DLL/KVTEST.DLL"));
        setenv("OS2_DRIVES", m.DrivesSetting().c_str(), 1);
        setenv("OS2_MACHINE", m.Name().c_str(), 1);
        setenv("OS2_LIBPATH", "C:\\OS2\\DLL", 1);
        setenv("USER_INI", "C:\\OS2\\OS2.INI", 1);
        setenv("SYSTEM_INI", "C:\\OS2\\OS2SYS.INI", 1);
        kv::machine::Reload();
        if (!WinRegisterObjectClass("KvTest", "KVTEST")) {
            error = "KvTest cannot be registered";
            return;
        }
        desktop = WinCreateObject("WPDesktop", "Arbeitsoberfl\x84" "che", "OBJECTID=<WP_DESKTOP>", "C:\\", 0);
        folder = WinCreateObject("WPFolder", "Sammlung", (std::string("OBJECTID=") + kFolderId).c_str(),
                                 "<WP_DESKTOP>", 0);
        if (!desktop || !folder) {
            error = "no desktop or folder";
            return;
        }
        // Every object saved with values of its own: a KvTest object its
        // count and note, a data file its title and style.
        for (int i = 0; i < kFolderObjects; ++i) {
            std::string title = "Objekt " + std::to_string(i);
            std::string setup = "KVNOTE=Notiz zu " + title + ";NOMOVE=YES";
            HOBJECT h = WinCreateObject("KvTest", title.c_str(), setup.c_str(), kFolderId, 0);
            WPObject* o = kv::wps::ObjectFromHandle(h);
            if (!o) {
                error = "KvTest object " + std::to_string(i) + " not made";
                return;
            }
            auto bump = reinterpret_cast<void(SOMLINK*)(WPObject*)>(somResolveByName(somGetClass(o), "Bump"));
            for (int n = 0; n <= i % 7; ++n) bump(o);
            if (!_wpSaveImmediate(o)) {
                error = "KvTest object " + std::to_string(i) + " not saved";
                return;
            }
        }
        for (int i = 0; i < kDataFiles; ++i) {
            std::string title = "Datei " + std::to_string(i) + ".txt";
            if (!WinCreateObject("WPDataFile", title.c_str(), "NORENAME=YES", kFolderId, 0)) {
                error = "data file " + std::to_string(i) + " not made";
                return;
            }
        }
        kv::wps::ShutdownRuntime();
    }
};

Machine& TheMachine() {
    static auto* machine = new Machine;
    return *machine;
}

bool Ready(benchmark::State& state) {
    if (TheMachine().error.empty()) return true;
    state.SkipWithError(TheMachine().error.c_str());
    return false;
}

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// The median of the iterations' times, the goal and whether it is met.
void Report(benchmark::State& state, std::vector<double>& ms, double goal) {
    std::sort(ms.begin(), ms.end());
    double median = ms.empty() ? 0 : ms[ms.size() / 2];
    state.counters["median_ms"] = median;
    state.counters["goal_ms"] = goal;
    state.counters["goal_met"] = !ms.empty() && median <= goal ? 1 : 0;
}

// ---- 1: a folder of 1,000 dormant objects woken and walked ----

void BM_WakeFolderOf1000Objects(benchmark::State& state) {
    if (!Ready(state)) return;
    std::vector<double> ms;
    unsigned count = 0;
    for (auto _ : state) {
        kv::wps::ShutdownRuntime();  // every object dormant
        auto start = Clock::now();
        WPObject* folder = kv::wps::ObjectFromId(kFolderPath);
        if (!folder || !_wpPopulate(folder, 0, const_cast<PSZ>(kFolderPath), FALSE)) {
            state.SkipWithError("the folder does not wake");
            return;
        }
        count = 0;
        for (WPObject* o = _wpQueryContent(folder, nullptr, QC_FIRST); o; o = _wpQueryContent(folder, o, QC_NEXT))
            ++count;
        auto end = Clock::now();
        if (count != kFolderObjects + kDataFiles) {
            state.SkipWithError("the folder does not hold its 1,000 objects");
            return;
        }
        // Each woke from its record, not as a plain folder or file.
        for (WPObject* o = _wpQueryContent(folder, nullptr, QC_FIRST); o; o = _wpQueryContent(folder, o, QC_NEXT))
            if (kv::wps::StateOf(o).store.className != somGetClassName(o)) {
                state.SkipWithError("an object woke without its record");
                return;
            }
        ms.push_back(Ms(start, end));
        state.SetIterationTime(ms.back() / 1000);
    }
    kv::wps::ShutdownRuntime();
    state.counters["objects"] = count;
    Report(state, ms, kWakeGoalMs);
}
BENCHMARK(BM_WakeFolderOf1000Objects)->Unit(benchmark::kMillisecond)->UseManualTime();

// ---- 2: the save of a deferred save ----

// A changed KvTest object on the desktop, its save asked for and run.
void BM_DeferredSaveOfAnObject(benchmark::State& state) {
    if (!Ready(state)) return;
    HOBJECT h = WinCreateObject("KvTest", "Gespeichert", "KVNOTE=Eine Notiz;NOMOVE=YES", "<WP_DESKTOP>",
                                CO_REPLACEIFEXISTS);
    WPObject* o = kv::wps::ObjectFromHandle(h);
    if (!o) {
        state.SkipWithError("no KvTest object");
        return;
    }
    auto bump = reinterpret_cast<void(SOMLINK*)(WPObject*)>(somResolveByName(somGetClass(o), "Bump"));
    std::vector<double> ms;
    for (auto _ : state) {
        bump(o);
        auto start = Clock::now();
        bool asked = _wpSaveDeferred(o);
        unsigned saved = kv::wps::RunDeferredSaves(true);
        auto end = Clock::now();
        if (!asked || saved != 1) {
            state.SkipWithError("the deferred save did not run");
            return;
        }
        ms.push_back(Ms(start, end));
        state.SetIterationTime(ms.back() / 1000);
    }
    Report(state, ms, kSaveGoalMs);
}
BENCHMARK(BM_DeferredSaveOfAnObject)->Unit(benchmark::kMillisecond)->UseManualTime();

// ---- 3: WinCreateObject of a KvTest folder object ----

// The class library loaded and its class made; each iteration creates the
// object on the desktop (timed) and destroys it again (not timed), so the
// desktop and the user profile stay the same size.
void BM_CreateKvTestObject(benchmark::State& state) {
    if (!Ready(state)) return;
    // Once before: the class initialised and the desktop's content awake.
    HOBJECT first = WinCreateObject("KvTest", "Neu", "", "<WP_DESKTOP>", 0);
    if (!first || !WinDestroyObject(first)) {
        state.SkipWithError("no KvTest object on the desktop");
        return;
    }
    std::vector<double> ms;
    for (auto _ : state) {
        auto start = Clock::now();
        HOBJECT h = WinCreateObject("KvTest", "Neu", "KVNOTE=Neue Notiz;NODELETE=NO", "<WP_DESKTOP>", 0);
        auto end = Clock::now();
        if (!h || !WinDestroyObject(h)) {
            state.SkipWithError("the object is not made or not destroyed");
            return;
        }
        ms.push_back(Ms(start, end));
        state.SetIterationTime(ms.back() / 1000);
    }
    Report(state, ms, kCreateGoalMs);
}
BENCHMARK(BM_CreateKvTestObject)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
