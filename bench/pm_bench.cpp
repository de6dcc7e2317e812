// The Presentation Manager on the terminal: what one character typed into an
// entry field of a dialog sends, against the least its changed cells need;
// the bytes of the first picture of the PM sample's main window; and the
// time to load a dialog of 20 controls from its template, put it on the
// screen and take it away again. Each against its goal.
//
// The PM runs on the benchmark's thread without a message loop: messages
// are sent directly, and the thread's queue is emptied with WinPeekMsg at
// the points where a program would wait (which paints the invalid windows
// and lays the picture on the console), then the console is flushed. The
// terminal (xterm-256color, 80 x 25) writes into a temporary file and sends
// only at those flushes, so every byte belongs to one step. The PM's
// console reader is started while the console is headless and stays
// waiting there, so that it neither reads nor sends in between. Nothing
// waits on time.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#define INCL_WIN
#include "kv/console.h"
#include "kv/cp850.h"
#include "os2.h"
#include "pm_bench.h"

namespace con = kv::console;
using namespace kv::literals;

namespace {

// The goals: bytes per typed character at most 1.5 times the least, the
// main window's first picture at most 6 KB, a dialog's cycle 5 ms.
constexpr double kTypingGoal = 1.5;
constexpr double kFirstPictureGoal = 6144;
constexpr double kDialogGoalMs = 5;

constexpr int kCells = con::kColumns * con::kRows;

// A terminal of 80x25 writing into a file, sending at Flush only.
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
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;
    bool Ok() const { return ok_; }

private:
    int fds_[2] = {-1, -1};
    FILE* in_ = nullptr;
    FILE* out_ = nullptr;
    bool ok_ = false;
};

// The main window's client as the PM sample makes it: a read-only MLE over
// the whole client, white.
MRESULT EXPENTRY ClientProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_CREATE: {
        HWND viewer = WinCreateWindow(hwnd, WC_MLE, "", WS_VISIBLE | MLS_READONLY | MLS_VSCROLL | MLS_HSCROLL, 0, 0,
                                      0, 0, hwnd, HWND_TOP, ID_VIEWER, nullptr, nullptr);
        LONG background = SYSCLR_WINDOW;
        WinSetPresParam(viewer, PP_BACKGROUNDCOLORINDEX, sizeof background, &background);
        return MRFROMLONG(viewer ? FALSE : TRUE);
    }
    case WM_SIZE:
        WinSetWindowPos(WinWindowFromID(hwnd, ID_VIEWER), HWND_TOP, 0, 0, SHORT1FROMMP(mp2), SHORT2FROMMP(mp2),
                        SWP_MOVE | SWP_SIZE);
        return nullptr;
    case WM_SETFOCUS:
        if (LONGFROMMP(mp2)) WinSetFocus(HWND_DESKTOP, WinWindowFromID(hwnd, ID_VIEWER));
        return nullptr;
    default: return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

// The PM of the benchmark's thread, made once.
HAB Pm() {
    static HAB hab = [] {
        con::UseHeadless();
        HAB h = WinInitialize(0);
        if (!WinCreateMsgQueue(h, 0)) std::abort();
        con::WaitKeysTaken();  // the PM's reader waits on the headless console
        if (!WinRegisterClass(h, "PmBenchClient", ClientProc, CS_SIZEREDRAW, 0)) std::abort();
        return h;
    }();
    return hab;
}

// Where a program's message loop would wait: every message handled, the
// picture laid on the console; then the terminal sends it.
void Idle() {
    QMSG q;
    while (WinPeekMsg(Pm(), &q, NULLHANDLE, 0, 0, PM_REMOVE)) WinDispatchMsg(Pm(), &q);
    con::Flush();
}

// A new terminal's console is blank: the PM is told to send its whole
// picture, as at a program's start. Each benchmark ends with its windows
// gone and the queue emptied, so that the PM has hidden the cursor (it
// sets the cursor only when its own idea of it changes).
void StartPicture() { WinInvalidateRect(HWND_DESKTOP, nullptr, FALSE); }

// ---- the least an update needs on xterm-256color ----

struct Screen {
    std::array<con::Cell, kCells> cells;
    con::Cursor cursor;
    static Screen Now() {
        Screen s;
        for (int i = 0; i < kCells; ++i) s.cells[i] = con::At(i % con::kColumns, i / con::kColumns);
        s.cursor = con::QueryCursor();
        return s;
    }
};

std::size_t Digits(int n) { return std::to_string(n).size(); }

std::size_t Utf8Bytes(unsigned char ch) {
    if (ch < 0x20 || ch == 0x7F) return 3;  // the code page's glyphs of control characters
    char32_t cp = kv::Cp850ToUnicode(ch);
    return cp < 0x80 ? 1 : cp < 0x800 ? 2 : 3;
}

// What the terminal shows of the cursor and the colours, as far as known.
struct TerminalState {
    int row = -1, column = -1;  // -1: not known
    int attr = -1;
    bool cursorHidden = false;
};

// The cheapest move of the cursor on xterm: an absolute address (ESC [ r ; c
// H), a column of the row (ESC [ c G), back one (BS), to the row's start
// (CR), one or n columns (ESC [ C, ESC [ n C, ESC [ n D), or the cells in
// between sent again where they have the colours set.
std::size_t MoveBytes(const TerminalState& t, const Screen& s, int row, int column) {
    if (t.row == row && t.column == column) return 0;
    std::size_t best = 4 + Digits(row + 1) + Digits(column + 1);
    if (t.row == row && t.column >= 0) {
        int n = column - t.column;
        best = std::min(best, 3 + Digits(column + 1));
        if (column == 0 || n == -1) best = 1;
        if (n < -1) best = std::min(best, 3 + Digits(-n));
        if (n == 1) best = std::min<std::size_t>(best, 3);
        if (n > 1) best = std::min(best, 3 + Digits(n));
        if (n > 0) {
            std::size_t again = 0;
            bool same = true;
            for (int c = t.column; c < column && same; ++c) {
                const con::Cell& cell = s.cells[static_cast<std::size_t>(row * con::kColumns + c)];
                same = cell.attr == t.attr;
                again += Utf8Bytes(cell.ch);
            }
            if (same) best = std::min(best, again);
        }
    } else if (t.row >= 0 && row == t.row + 1 && column == 0) {
        best = 2;  // CR LF
    }
    return best;
}

// The colours as xterm-256color sets them: each of foreground and
// background that differs, ESC [ 3x m / 9x m and ESC [ 4x m / 10x m.
std::size_t AttrBytes(int from, unsigned char to) {
    std::size_t n = 0;
    int fg = to & 0x0F, bg = to >> 4;
    if (from < 0 || (from & 0x0F) != fg) n += 5;
    if (from < 0 || (from >> 4) != bg) n += bg < 8 ? 5 : 6;
    return n;
}

struct Least {
    std::size_t bytes = 0;
    std::size_t cells = 0;
};

// The least bytes that turn the picture before into the one after: each
// changed cell with the move to it, its colours and its character in UTF-8,
// then the cursor where it shows. t follows what the terminal shows.
Least LeastUpdate(const Screen& before, const Screen& after, TerminalState& t) {
    Least least;
    for (int i = 0; i < kCells; ++i) {
        const con::Cell& a = before.cells[static_cast<std::size_t>(i)];
        const con::Cell& b = after.cells[static_cast<std::size_t>(i)];
        if (a.ch == b.ch && a.attr == b.attr) continue;
        int row = i / con::kColumns, column = i % con::kColumns;
        least.bytes += MoveBytes(t, after, row, column) + AttrBytes(t.attr, b.attr) + Utf8Bytes(b.ch);
        least.cells++;
        t.attr = b.attr;
        t.row = row;
        t.column = column + 1 < con::kColumns ? column + 1 : -1;
    }
    bool hidden = after.cursor.Hidden();
    if (!hidden) {
        least.bytes += MoveBytes(t, after, after.cursor.row, after.cursor.column);
        t.row = after.cursor.row;
        t.column = after.cursor.column;
    }
    if (hidden != t.cursorHidden) least.bytes += hidden ? 6 : 12;  // civis, cnorm
    t.cursorHidden = hidden;
    return least;
}

// ---- a: typing ----

HWND LoadForm() { return WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, WinDefDlgProc, NULLHANDLE, DLG_FORM, nullptr); }

// A character as the PM makes it of a key: with a scan code, the space bar
// also as its virtual key.
void Type(HWND hwnd, unsigned char ch) {
    bool space = ch == ' ';
    ULONG fs = KC_CHAR | KC_SCANCODE | (space ? KC_VIRTUALKEY : 0);
    ULONG scan = space ? 0x39 : 0x25;
    WinSendMsg(hwnd, WM_CHAR, MPFROMLONG(fs | (1UL << 16) | (scan << 24)), MPFROM2SHORT(ch, space ? VK_SPACE : 0));
}

// A German text typed into the first field of the dialog, again and again;
// the field is emptied (not counted) before its view would scroll.
void BM_CharacterTypedIntoADialogEntryField(benchmark::State& state) {
    Pm();
    Terminal terminal;
    if (!terminal.Ok()) {
        state.SkipWithError("no terminal");
        return;
    }
    StartPicture();
    HWND dlg = LoadForm();
    HWND field = WinWindowFromID(dlg, ID_NAME);
    if (!dlg || WinQueryFocus(HWND_DESKTOP) != field) {
        state.SkipWithError("the dialog's first field has no focus");
        WinDestroyWindow(dlg);
        Idle();
        return;
    }
    WinSendMsg(field, EM_SETTEXTLIMIT, MPFROMSHORT(200), nullptr);
    Idle();
    RECTL rect;
    WinQueryWindowRect(field, &rect);
    static constexpr auto kText = "Grüße aus Köln an Jürgen Müller "_cp850;
    std::size_t next = 0;
    // After a flush the terminal's cursor stands where the console's does;
    // its colours are those of the last cell sent, not known here.
    Screen screen = Screen::Now();
    TerminalState t;
    t.cursorHidden = screen.cursor.Hidden();
    if (!t.cursorHidden) {
        t.row = screen.cursor.row;
        t.column = screen.cursor.column;
    }
    auto step = [&](auto&& change) {
        std::uint64_t start = con::BytesSent();
        change();
        Idle();
        Screen now = Screen::Now();
        Least least = LeastUpdate(screen, now, t);
        screen = now;
        return std::make_pair(static_cast<double>(con::BytesSent() - start), least);
    };
    auto typeNext = [&] {
        Type(field, static_cast<unsigned char>(kText.c_str()[next]));
        next = (next + 1) % kText.size();
    };
    // The first character after the focus came: the colours are set once.
    auto [first, firstLeast] = step(typeNext);
    double bytes = 0, leastBytes = 0, cells = 0, count = 0, worst = 0;
    for (auto _ : state) {
        if (WinQueryWindowTextLength(field) + 2 >= rect.xRight) {
            state.PauseTiming();
            step([&] { WinSetWindowText(field, ""); });
            state.ResumeTiming();
        }
        auto [sent, least] = step(typeNext);
        bytes += sent;
        leastBytes += static_cast<double>(least.bytes);
        cells += static_cast<double>(least.cells);
        worst = std::max(worst, sent / static_cast<double>(std::max<std::size_t>(least.bytes, 1)));
        count++;
    }
    WinDestroyWindow(dlg);
    Idle();
    double ratio = leastBytes > 0 ? bytes / leastBytes : 0;
    state.counters["bytes"] = bytes / count;
    state.counters["least"] = leastBytes / count;
    state.counters["cells"] = cells / count;
    state.counters["ratio"] = ratio;
    state.counters["ratio_most"] = worst;
    state.counters["first"] = first;
    state.counters["first_least"] = static_cast<double>(firstLeast.bytes);
    state.counters["goal_ratio"] = kTypingGoal;
    state.counters["goal_met"] = ratio <= kTypingGoal ? 1 : 0;
}
BENCHMARK(BM_CharacterTypedIntoADialogEntryField);

// ---- b: the first picture of the main window ----

// The PM sample's main window: a frame with title, system menu, menu bar,
// sizing border and minimise and maximise marks where the shell puts it,
// and the greeting in its viewer.
HWND CreateMainWindow(HAB hab) {
    char title[64];
    WinLoadString(hab, NULLHANDLE, STR_TITLE, sizeof title, title);
    ULONG flags = FCF_TITLEBAR | FCF_SYSMENU | FCF_MENU | FCF_SIZEBORDER | FCF_MINMAX | FCF_SHELLPOSITION;
    HWND client = NULLHANDLE;
    HWND frame =
        WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &flags, "PmBenchClient", title, 0, NULLHANDLE, ID_MAIN, &client);
    if (!frame) return NULLHANDLE;
    char welcome[512];
    WinLoadString(hab, NULLHANDLE, STR_WELCOME, sizeof welcome, welcome);
    WinSetWindowText(WinWindowFromID(client, ID_VIEWER), welcome);
    return frame;
}

// From the terminal's start to the main window waiting for input: the
// terminal's set-up, the mouse switched on (as the PM's reader does), the
// desktop and the window.
void BM_FirstPictureOfTheSampleWindow(benchmark::State& state) {
    HAB hab = Pm();
    double bytes = 0, setup = 0, cells = 0, most = 0, count = 0;
    for (auto _ : state) {
        Terminal terminal;
        if (!terminal.Ok()) {
            state.SkipWithError("no terminal");
            return;
        }
        con::EnableMouse(true);
        StartPicture();
        double atStart = static_cast<double>(con::BytesSent());
        HWND frame = CreateMainWindow(hab);
        if (!frame) {
            state.SkipWithError("no main window");
            Idle();
            return;
        }
        Idle();
        double sent = static_cast<double>(con::BytesSent());
        state.PauseTiming();
        int drawn = 0;
        for (int i = 0; i < kCells; ++i) {
            con::Cell c = con::At(i % con::kColumns, i / con::kColumns);
            if (c.ch != ' ') drawn++;
        }
        WinDestroyWindow(frame);
        Idle();
        state.ResumeTiming();
        bytes += sent;
        setup += atStart;
        cells += drawn;
        most = std::max(most, sent);
        count++;
    }
    state.counters["bytes"] = bytes / count;
    state.counters["bytes_most"] = most;
    state.counters["setup_bytes"] = setup / count;
    state.counters["characters"] = cells / count;
    state.counters["goal"] = kFirstPictureGoal;
    state.counters["goal_met"] = most <= kFirstPictureGoal ? 1 : 0;
}
BENCHMARK(BM_FirstPictureOfTheSampleWindow)->Unit(benchmark::kMillisecond);

// ---- c: a dialog of 20 controls ----

int CountControls(HWND dlg) {
    int n = 0;
    HENUM e = WinBeginEnumWindows(dlg);
    while (WinGetNextWindow(e)) n++;
    WinEndEnumWindows(e);
    return n;
}

// Loaded from its template, painted and sent to the terminal, destroyed and
// the screen under it sent again.
void BM_DialogOf20ControlsLoadedShownAndDestroyed(benchmark::State& state) {
    Pm();
    Terminal terminal;
    if (!terminal.Ok()) {
        state.SkipWithError("no terminal");
        return;
    }
    StartPicture();
    Idle();
    std::vector<double> ms;
    double bytes = 0;
    int controls = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        std::uint64_t before = con::BytesSent();
        HWND dlg = LoadForm();
        if (!dlg) {
            state.SkipWithError("no dialog");
            return;
        }
        WinUpdateWindow(HWND_DESKTOP);
        Idle();
        controls = CountControls(dlg);
        WinDestroyWindow(dlg);
        Idle();
        bytes += static_cast<double>(con::BytesSent() - before);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    double median = ms.empty() ? 0 : ms[ms.size() / 2];
    state.counters["median_ms"] = median;
    state.counters["controls"] = controls;
    state.counters["bytes"] = ms.empty() ? 0 : bytes / static_cast<double>(ms.size());
    state.counters["goal_ms"] = kDialogGoalMs;
    state.counters["goal_met"] = median <= kDialogGoalMs ? 1 : 0;
}
BENCHMARK(BM_DialogOf20ControlsLoadedShownAndDestroyed)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
