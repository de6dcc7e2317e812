// What the terminal back end sends for the login program's screens: the
// first picture of the login screen and its repaint after a graphical shell,
// both measured as the program makes them (the back end's own flushing, the
// keyboard thread polling), one character typed into an entry field and one
// Backspace there, each against its goal or the bytes it needs at least.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Avelin.h"
#include "TWin.h"
#include "kv/console.h"
#include "kv/cp850.h"

namespace con = kv::console;

namespace {

// The goals of the login screen's pictures and of a Backspace, in bytes.
constexpr double kPictureGoal = 3000;
constexpr double kBackspaceGoal = 6;

// A terminal of 80x25 writing into a file, so that its bytes can be counted.
// TERM is the benchmark's terminal type (default xterm-256color); as the
// program runs, the back end sends by itself shortly after the last change.
class Terminal {
public:
    explicit Terminal(bool fAutoFlush) {
        setenv("LINES", "25", 1);
        setenv("COLUMNS", "80", 1);
        if (pipe(fds_) != 0) std::abort();
        in_ = fdopen(fds_[0], "r");
        out_ = std::tmpfile();
        const char* term = std::getenv("KV_BENCH_TERM");
        con::TerminalOptions o;
        o.in = in_;
        o.out = out_;
        o.term = term && *term ? term : "xterm-256color";
        o.autoFlush = fAutoFlush;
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

// Where the login program's message loop would wait: every message handled,
// the queue empty. Then whatever the back end still holds is sent.
void Idle() {
    TWMSG msg;
    while (TwPeekMsg(&msg, TRUE)) TwDispatchMsg(&msg);
    con::Flush();
}

TWHWND LoadLoginScreen() {
    TWHWND hwnd = TwLoadDlg(HWND_SCREEN, HWND_SCREEN, TwDefWindowProc, atmplAvelin, DLG_LOGIN);
    TwSendMsg(TwWindowFromID(hwnd, DID_USERNAME), TM_SETTEXTLIMIT, CCHUSERNAME - 1, 0);
    TwSendMsg(TwWindowFromID(hwnd, DID_PASSWORD), TM_SETTEXTLIMIT, 127, 0);
    TwSetFocus(TwWindowFromID(hwnd, DID_USERNAME));
    return hwnd;
}

struct Figures {
    double total = 0;
    double most = 0;
    double count = 0;
    void Add(double bytes) {
        total += bytes;
        most = std::max(most, bytes);
        count++;
    }
    void Report(benchmark::State& state, double goal) const {
        state.counters["bytes"] = count ? total / count : 0;
        state.counters["bytes_most"] = most;
        state.counters["goal"] = goal;
    }
};

// From the terminal's start to the login screen waiting for input: the
// terminal's set-up, the window system's start (it clears the screen), the
// login screen and its cursor. In the login program the window system's
// start is what starts the terminal, with the output held already.
void BM_FirstPictureOfTheLoginScreen(benchmark::State& state) {
    Figures figures;
    for (auto _ : state) {
        con::HoldOutput();
        Terminal terminal(true);
        if (!terminal.Ok()) {
            state.SkipWithError("no terminal");
            return;
        }
        TwInitialize(40);
        TwCreateMsgQueue(50);
        LoadLoginScreen();
        Idle();
        figures.Add(static_cast<double>(con::BytesSent()));
        TwDestroyMsgQueue();
        TwTerminate();
    }
    figures.Report(state, kPictureGoal);
}
BENCHMARK(BM_FirstPictureOfTheLoginScreen)->Unit(benchmark::kMillisecond);

// What had gone out when the shell got the terminal.
std::uint64_t gBytesAtRelease = 0;

// The login program around a graphical shell, as a command of the login
// screen does it (inside the handling of a message): the screen cleared, the
// terminal handed to the shell and taken back, every window marked for
// repaint and the focus given to the screen window.
ULONG ShellDlgProc(TWHWND hwnd, ULONG msg, ULONG mp1, ULONG mp2) {
    if (msg != TM_USER) return TwDefWindowProc(hwnd, msg, mp1, mp2);
    BYTE abCell[2] = {' ', 0x00};
    VioScrollUp(0, 0, 0xFFFF, 0xFFFF, 0xFFFF, abCell, 0);
    VioSetCurPos(24, 0, 0);
    con::ReleaseTerminal();
    gBytesAtRelease = con::BytesSent();
    con::ReclaimTerminal();
    TwInvalidateAll();
    TwSetFocus(HWND_SCREEN);
    return 0;
}

// Counted: what goes out before the shell, and from its end until the login
// screen waits again.
void BM_RepaintOfTheLoginScreenAfterAShell(benchmark::State& state) {
    Terminal terminal(true);
    if (!terminal.Ok()) {
        state.SkipWithError("no terminal");
        return;
    }
    TwInitialize(40);
    TwCreateMsgQueue(50);
    TWHWND hwnd = TwLoadDlg(HWND_SCREEN, HWND_SCREEN, ShellDlgProc, atmplAvelin, DLG_LOGIN);
    TwSetFocus(TwWindowFromID(hwnd, DID_USERNAME));
    Idle();
    Figures before, after;
    for (auto _ : state) {
        std::uint64_t start = con::BytesSent();
        TwPostMsg(hwnd, TM_USER, 0, 0);
        Idle();
        before.Add(static_cast<double>(gBytesAtRelease - start));
        after.Add(static_cast<double>(con::BytesSent() - gBytesAtRelease));
    }
    after.Report(state, kPictureGoal);
    state.counters["bytes_before_shell"] = before.count ? before.total / before.count : 0;
    TwDestroyMsgQueue();
    TwTerminate();
}
BENCHMARK(BM_RepaintOfTheLoginScreenAfterAShell)->Unit(benchmark::kMillisecond);

// An entry field with the focus whose picture has gone out, sent keys
// directly (no keyboard timing in the figures).
class Field {
public:
    Field() : terminal_(false) {
        if (!terminal_.Ok()) return;
        TwInitialize(40);
        TwCreateMsgQueue(50);
        TWHWND hwndDlg = LoadLoginScreen();
        hwnd_ = TwWindowFromID(hwndDlg, DID_USERNAME);
        con::Flush();
    }
    ~Field() {
        TwDestroyMsgQueue();
        TwTerminate();
    }
    bool Ok() const { return terminal_.Ok() && hwnd_; }
    PTWIN Window() const { return TwQueryWindow(hwnd_); }
    // Bytes sent for one key.
    double Key(ULONG mp1, ULONG mp2) {
        std::uint64_t before = con::BytesSent();
        TwSendMsg(hwnd_, TM_CHAR, mp1, mp2);
        con::Flush();
        return static_cast<double>(con::BytesSent() - before);
    }
    double Char(char ch) { return Key(KC_CHAR | KC_SCANCODE | (1UL << 16), static_cast<UCHAR>(ch)); }
    double Backspace() {
        return Key(KC_CHAR | KC_SCANCODE | KC_VIRTUALKEY | (1UL << 16) | (0x0EUL << 24), 0x08 | (VK_BACKSPACE << 16));
    }
    // A new text with the cursor behind it (End).
    void SetTextAndEnd(PCSZ psz) {
        TwSetWindowText(hwnd_, psz);
        TwSendMsg(hwnd_, TM_CHAR, KC_SCANCODE | KC_VIRTUALKEY | (1UL << 16) | (0x4FUL << 24), 0xE0 | (VK_END << 16));
        con::Flush();
    }

private:
    Terminal terminal_;
    TWHWND hwnd_ = 0;
};

void BM_OneCharacterTypedIntoAnEntryField(benchmark::State& state) {
    Field field;
    if (!field.Ok()) {
        state.SkipWithError("no terminal");
        return;
    }
    // The first character: the terminal still has the colours of the last
    // cell drawn before, so the field's colours are set once.
    double first = field.Char('k');
    double total = 0, count = 0;
    for (auto _ : state) {
        if (field.Window()->ulCursor + 2 >= field.Window()->cx) {  // start again before the view scrolls
            state.PauseTiming();
            field.SetTextAndEnd("");
            state.ResumeTiming();
        }
        total += field.Char('k');
        count++;
    }
    // The least: the character itself; the cursor is already where it goes,
    // the colours are set and it ends behind the character by itself.
    state.counters["bytes"] = total / count;
    state.counters["least"] = 1;
    state.counters["first"] = first;
}
BENCHMARK(BM_OneCharacterTypedIntoAnEntryField);

// Backspace at the end of the text, as a person corrects what was typed.
void BM_BackspaceInAnEntryField(benchmark::State& state) {
    Field field;
    if (!field.Ok()) {
        state.SkipWithError("no terminal");
        return;
    }
    const char* pszText = "Benutzername mit vierzig Zeichen Laenge";
    field.SetTextAndEnd(pszText);
    double total = 0, count = 0, most = 0;
    for (auto _ : state) {
        PTWIN pwin = field.Window();
        if (pwin->ulScroll + pwin->ulCursor < 2) {  // typed anew before the text is gone
            state.PauseTiming();
            field.SetTextAndEnd(pszText);
            state.ResumeTiming();
        }
        double bytes = field.Backspace();
        total += bytes;
        most = std::max(most, bytes);
        count++;
    }
    // The least: the blank over the last character and the cursor one back
    // both before and after it (one byte each where the terminal has a
    // one-byte move left).
    state.counters["bytes"] = total / count;
    state.counters["bytes_most"] = most;
    state.counters["least"] = 3;
    state.counters["goal"] = kBackspaceGoal;
}
BENCHMARK(BM_BackspaceInAnEntryField);

}  // namespace

BENCHMARK_MAIN();
