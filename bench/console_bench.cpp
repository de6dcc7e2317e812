// What the terminal back end sends: the first paint of a full 80x25 dialog
// and one character typed into an entry field, against the bytes that the
// changed cells and the cursor move need at least.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "TWin.h"
#include "kv/console.h"
#include "kv/cp850.h"

using namespace kv::literals;
namespace con = kv::console;

namespace {

constexpr auto kTitle = "Anmeldung"_cp850;
constexpr auto kUser = "Benutzer:"_cp850;
constexpr auto kPassword = "Paßwort:"_cp850;
constexpr auto kCancel = "Abbruch"_cp850;
constexpr auto kHint = "F2 Vorgabe   F9 Einstellungen   F10 Herunterfahren"_cp850;

const TWTEMPLATE aDialogs[] = {
    {TWK_DIALOG, 10, kTitle, 0, 0, 80, 25, 0},
    {TWC_STATIC, -1, kUser, 10, 8, 12, 1, 0},
    {TWC_ENTRY, 11, "", 24, 8, 30, 1, TES_AUTOSCROLL},
    {TWC_STATIC, -1, kPassword, 10, 10, 12, 1, 0},
    {TWC_ENTRY, 12, "", 24, 10, 30, 1, TES_AUTOSCROLL | TES_UNREADABLE},
    {TWC_BUTTON, 1, "OK", 24, 14, 8, 1, TBS_DEFAULT},
    {TWC_BUTTON, 2, kCancel, 40, 14, 11, 1, 0},
    {TWC_STATIC, -1, kHint, 10, 22, 60, 1, 0},
    {TWK_DIALOG, 0, "", 0, 0, 0, 0, 0},
};

// A terminal of 80x25 writing into a file, so that its bytes can be counted.
class Terminal {
public:
    Terminal() {
        setenv("LINES", "25", 1);
        setenv("COLUMNS", "80", 1);
        if (pipe(fds_) != 0) std::abort();
        in_ = fdopen(fds_[0], "r");
        out_ = std::tmpfile();
        con::TerminalOptions o;
        o.in = in_;
        o.out = out_;
        o.term = "xterm-256color";
        o.autoFlush = false;
        o.handleSignals = false;
        ok_ = con::UseTerminal(o);
    }
    ~Terminal() {
        con::UseHeadless();
        std::fclose(out_);
        std::fclose(in_);
        close(fds_[1]);
    }
    bool Ok() const { return ok_; }

private:
    int fds_[2] = {-1, -1};
    FILE* in_ = nullptr;
    FILE* out_ = nullptr;
    bool ok_ = false;
};

// The least a terminal needs for changed cells: their UTF-8 bytes, a
// cursor address when the terminal's cursor is not on the first of them, a
// colour setting when the colours differ from the terminal's current ones,
// and a cursor address more when the cursor must not end behind them.
double LeastBytes(int row, int column, int cellBytes, bool cursorThere, bool coloursSet, bool cursorEndsBehind) {
    char buf[32];
    double cup = std::snprintf(buf, sizeof buf, "\x1b[%d;%dH", row + 1, column + 1);
    double sgr = std::snprintf(buf, sizeof buf, "\x1b[30;47m");
    return cellBytes + (cursorThere ? 0 : cup) + (coloursSet ? 0 : sgr) + (cursorEndsBehind ? 0 : cup);
}

void BM_FirstPaintOfAFullDialog(benchmark::State& state) {
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Terminal terminal;
        if (!terminal.Ok()) {
            state.SkipWithError("no terminal");
            return;
        }
        TwInitialize(40);
        TwCreateMsgQueue(50);
        con::Flush();
        std::uint64_t before = con::BytesSent();
        state.ResumeTiming();
        TWHWND hwnd = TwLoadDlg(HWND_SCREEN, HWND_SCREEN, TwDefWindowProc, aDialogs, 10);
        TwSetFocus(TwWindowFromID(hwnd, 11));
        con::Flush();
        state.PauseTiming();
        bytes = con::BytesSent() - before;
        TwDestroyMsgQueue();
        TwTerminate();
        state.ResumeTiming();
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["bytes_per_cell"] = static_cast<double>(bytes) / (80 * 25);
}
BENCHMARK(BM_FirstPaintOfAFullDialog)->Unit(benchmark::kMillisecond);

void BM_OneCharacterTypedIntoAnEntryField(benchmark::State& state) {
    Terminal terminal;
    if (!terminal.Ok()) {
        state.SkipWithError("no terminal");
        return;
    }
    TwInitialize(40);
    TwCreateMsgQueue(50);
    TWHWND hwndDlg = TwLoadDlg(HWND_SCREEN, HWND_SCREEN, TwDefWindowProc, aDialogs, 10);
    TWHWND hwndField = TwWindowFromID(hwndDlg, 11);
    TwSendMsg(hwndField, TM_SETTEXTLIMIT, 255, 0);
    TwSetFocus(hwndField);
    con::Flush();
    // The first character: the terminal still has the colours of the last
    // cell drawn before, so the field's colours are set once.
    std::uint64_t before = con::BytesSent();
    TwSendMsg(hwndField, TM_CHAR, KC_CHAR | KC_SCANCODE | (1UL << 16), 'k');
    con::Flush();
    double first = static_cast<double>(con::BytesSent() - before);
    double firstLeast = LeastBytes(8, 24, 1, true, false, true);
    std::uint64_t total = 0, count = 0;
    double least = 0;
    for (auto _ : state) {
        PTWIN pwin = TwQueryWindow(hwndField);
        if (pwin->ulCursor + 2 >= pwin->cx) {  // start again before the view scrolls
            state.PauseTiming();
            TwSetWindowText(hwndField, "");
            con::Flush();
            state.ResumeTiming();
        }
        int column = 24 + static_cast<int>(pwin->ulCursor);
        before = con::BytesSent();
        TwSendMsg(hwndField, TM_CHAR, KC_CHAR | KC_SCANCODE | (1UL << 16), 'k');
        con::Flush();
        total += con::BytesSent() - before;
        // The cursor is already in the field where the character goes, the
        // field's colours are the terminal's, and the cursor ends behind it.
        least += LeastBytes(8, column, 1, true, true, true);
        count++;
    }
    TwDestroyMsgQueue();
    TwTerminate();
    state.counters["bytes"] = static_cast<double>(total) / static_cast<double>(count);
    state.counters["least"] = least / static_cast<double>(count);
    state.counters["ratio"] = static_cast<double>(total) / least;
    state.counters["first"] = first;
    state.counters["first_least"] = firstLeast;
    state.counters["first_ratio"] = first / firstLeast;
}
BENCHMARK(BM_OneCharacterTypedIntoAnEntryField);

}  // namespace

BENCHMARK_MAIN();
