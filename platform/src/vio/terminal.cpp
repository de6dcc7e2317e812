// The terminal back end: ncursesw draws the cell buffer (16 colours, CP850
// as Unicode) and decodes keys through terminfo into KBDKEYINFO. ncurses
// keeps its own picture of the terminal, so a refresh sends only the cells
// that changed.
#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <langinfo.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <thread>

#include "kv/cp850.h"
#include "kv/trace.h"
#include "vio/console_state.h"
#include "kbd/keys.h"

#if __has_include("kv/exec.h")
#include "kv/exec.h"
#define KV_HAVE_TERMINAL_HANDOVER 1
#endif

namespace kv::console::detail {
namespace {

// What the control characters of the code page look like on a text screen.
constexpr char32_t kLowGlyphs[32] = {
    U' ',     U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022',
    U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C',
    U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8',
    U'\u2191', U'\u2193', U'\u2192', U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC'};

wchar_t GlyphOf(unsigned char ch) {
    if (ch < 0x20) return static_cast<wchar_t>(kLowGlyphs[ch]);
    if (ch == 0x7F) return L'\u2302';
    return static_cast<wchar_t>(Cp850ToUnicode(ch));
}

// Text-mode colour numbers (blue = 1, red = 4) to curses (red = 1, blue = 4).
constexpr short kCursesColour[8] = {COLOR_BLACK, COLOR_BLUE, COLOR_GREEN, COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

class Terminal;
std::atomic<Terminal*> gActive{nullptr};

void RestoreOnSignal(int sig);

class Terminal : public Backend {
public:
    Terminal(Console& c, const TerminalOptions& o) : console_(c), options_(o) {}

    bool Start() {
        EnsureUtf8Locale();
        // curses needs the output's own file descriptor (a stream without
        // one breaks its key timing), so bytes are counted from the offset
        // of an output that is a file.
        out_ = options_.out ? options_.out : stdout;
        in_ = options_.in ? options_.in : stdin;
        startOffset_ = std::ftell(out_);
        screen_ = newterm(options_.term, out_, in_);
        if (!screen_) return false;
        set_term(screen_);
        raw();
        noecho();
        nonl();
        keypad(stdscr, TRUE);
        nodelay(stdscr, TRUE);
        set_escdelay(25);
        leaveok(stdscr, FALSE);
        SetUpColours();
        {
            std::lock_guard lock(console_.mutex);
            console_.dirty.set();
            console_.cursorDirty = true;
            DrawLocked();
        }
        if (options_.handleSignals) InstallSignalHandlers();
        gActive = this;
        if (options_.autoFlush) flusher_ = std::thread([this] { FlushLoop(); });
#ifdef KV_HAVE_TERMINAL_HANDOVER
        kv::exec::SetTerminalHandover([] { ReleaseTerminal(); }, [] { ReclaimTerminal(); });
#endif
        KV_TRACE(Vio, "console: terminal %s, %d colours, %d pairs", termname(), COLORS, COLOR_PAIRS);
        return true;
    }

    ~Terminal() override {
        {
            std::lock_guard lock(flushMutex_);
            stopping_ = true;
        }
        flushWake_.notify_all();
        if (flusher_.joinable()) flusher_.join();
        Terminal* self = this;
        gActive.compare_exchange_strong(self, nullptr);
#ifdef KV_HAVE_TERMINAL_HANDOVER
        kv::exec::SetTerminalHandover(nullptr, nullptr);
#endif
        {
            std::lock_guard lock(console_.mutex);
            if (!released_) {
                set_term(screen_);
                endwin();
            }
            delscreen(screen_);
            screen_ = nullptr;
        }
    }

    // Restores the terminal from a signal handler or at exit.
    void Emergency() {
        if (!released_ && screen_) {
            set_term(screen_);
            endwin();
            std::fflush(out_);
        }
    }

    void Changed() override {
        if (!options_.autoFlush) return;
        {
            std::lock_guard lock(flushMutex_);
            pending_ = true;
            ++generation_;
        }
        flushWake_.notify_one();
    }

    void Flush() override {
        std::lock_guard lock(console_.mutex);
        DrawLocked();
    }

    std::uint64_t BytesSent() const override {
        std::fflush(out_);
        long now = std::ftell(out_);
        return startOffset_ >= 0 && now >= startOffset_ ? static_cast<std::uint64_t>(now - startOffset_) : 0;
    }

    void Beep() override {
        std::lock_guard lock(console_.mutex);
        if (released_) return;
        set_term(screen_);
        beep();
        std::fflush(out_);
    }

    void Release() override {
        std::lock_guard lock(console_.mutex);
        if (released_) return;
        DrawLocked();
        set_term(screen_);
        endwin();
        std::fflush(out_);
        released_ = true;
    }

    void Reclaim() override {
        std::lock_guard lock(console_.mutex);
        if (!released_) return;
        released_ = false;
        set_term(screen_);
        reset_prog_mode();
        clearok(curscr, TRUE);
        console_.dirty.set();
        console_.cursorDirty = true;
        DrawLocked();
    }

    bool ReadKey(KBDKEYINFO& key, bool wait) override {
        for (;;) {
            if (ReadKeyNow(key)) return true;
            if (!wait) return false;
            pollfd fd{fileno(in_), POLLIN, 0};
            poll(&fd, 1, 50);
        }
    }

private:
    static void EnsureUtf8Locale() {
        std::setlocale(LC_CTYPE, "");
        const char* codeset = nl_langinfo(CODESET);
        if (!codeset || std::strcmp(codeset, "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
    }

    void SetUpColours() {
        if (!has_colors()) return;
        start_color();
        rich_ = COLORS >= 16 && COLOR_PAIRS >= 257;
    }

    short PairOf(unsigned char attr, attr_t& extra) {
        extra = A_NORMAL;
        if (!has_colors()) {
            if ((attr >> 4) & 0x7) extra |= A_REVERSE;
            if (attr & 0x08) extra |= A_BOLD;
            return 0;
        }
        int fg = attr & 0x0F;
        int bg = (attr >> 4) & 0x0F;
        short pair;
        short cfg, cbg;
        if (rich_) {
            pair = static_cast<short>(1 + fg * 16 + bg);
            cfg = static_cast<short>(kCursesColour[fg & 7] + (fg & 8 ? 8 : 0));
            cbg = static_cast<short>(kCursesColour[bg & 7] + (bg & 8 ? 8 : 0));
        } else {
            pair = static_cast<short>(1 + (fg & 7) * 8 + (bg & 7));
            cfg = kCursesColour[fg & 7];
            cbg = kCursesColour[bg & 7];
            if (fg & 8) extra |= A_BOLD;
        }
        if (!pairReady_[pair]) {
            init_pair(pair, cfg, cbg);
            pairReady_[pair] = true;
        }
        return pair;
    }

    bool FitsLocked() const { return LINES >= kRows && COLS >= kColumns; }

    void ShowTooSmallLocked() {
        erase();
        static constexpr auto kLine1 = "Das Terminal ist zu klein.";
        char line2[80];
        std::snprintf(line2, sizeof line2, "Benötigt: %dx%d Zeichen, vorhanden: %dx%d.", kColumns, kRows, COLS,
                      LINES);
        mvaddstr(0, 0, kLine1);
        mvaddstr(1, 0, line2);
        curs_set(0);
        refresh();
        tooSmall_ = true;
    }

    // Puts what changed into curses and refreshes (console lock held).
    void DrawLocked() {
        if (released_ || !screen_) return;
        set_term(screen_);
        if (!FitsLocked()) {
            ShowTooSmallLocked();
            return;
        }
        if (tooSmall_) {
            tooSmall_ = false;
            clearok(curscr, TRUE);
            console_.dirty.set();
            console_.cursorDirty = true;
        }
        if (console_.dirty.none() && !console_.cursorDirty) return;
        for (int index = 0; index < kCells; ++index) {
            if (!console_.dirty.test(index)) continue;
            const Cell& cell = console_.cells[index];
            attr_t extra;
            short pair = PairOf(cell.attr, extra);
            wchar_t text[2] = {GlyphOf(cell.ch), 0};
            cchar_t cc;
            setcchar(&cc, text, extra, pair, nullptr);
            mvadd_wch(index / kColumns, index % kColumns, &cc);
        }
        console_.dirty.reset();
        const Cursor& cur = console_.cursor;
        curs_set(cur.Hidden() ? 0 : (cur.yStart == 0 ? 2 : 1));
        move(cur.row, cur.column);
        console_.cursorDirty = false;
        refresh();
    }

    bool ReadKeyNow(KBDKEYINFO& key) {
        std::lock_guard lock(console_.mutex);
        if (released_ || !screen_) return false;
        DrawLocked();
        set_term(screen_);
        for (;;) {
            wint_t wc = 0;
            int kind = wget_wch(stdscr, &wc);
            if (kind == ERR) return false;
            if (kind == KEY_CODE_YES && wc == KEY_RESIZE) {
                console_.dirty.set();
                console_.cursorDirty = true;
                clearok(curscr, TRUE);
                DrawLocked();
                continue;
            }
            if (DecodeKey(kind == KEY_CODE_YES, static_cast<std::uint32_t>(wc), key)) return true;
        }
    }

    void FlushLoop() {
        std::unique_lock lock(flushMutex_);
        for (;;) {
            flushWake_.wait(lock, [&] { return pending_ || stopping_; });
            if (stopping_) return;
            // Let a burst of writes finish so that one refresh sends it.
            for (;;) {
                unsigned seen = generation_;
                flushWake_.wait_for(lock, std::chrono::milliseconds(2));
                if (stopping_) return;
                if (generation_ == seen) break;
            }
            pending_ = false;
            lock.unlock();
            Flush();
            lock.lock();
        }
    }

    static void InstallSignalHandlers() {
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
            struct sigaction sa {};
            sa.sa_handler = RestoreOnSignal;
            sigemptyset(&sa.sa_mask);
            sa.sa_flags = SA_RESETHAND;
            sigaction(sig, &sa, nullptr);
        }
        static bool atExit = [] { return std::atexit([] { Shutdown(); }) == 0; }();
        (void)atExit;
    }

    Console& console_;
    TerminalOptions options_;
    FILE* out_ = nullptr;
    long startOffset_ = -1;
    FILE* in_ = nullptr;
    SCREEN* screen_ = nullptr;
    bool rich_ = false;
    bool pairReady_[257] = {};
    bool tooSmall_ = false;
    bool released_ = false;

    std::mutex flushMutex_;
    std::condition_variable flushWake_;
    bool pending_ = false;
    bool stopping_ = false;
    unsigned generation_ = 0;
    std::thread flusher_;
};

void RestoreOnSignal(int sig) {
    if (Terminal* t = gActive.load()) t->Emergency();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

}  // namespace

std::shared_ptr<Backend> MakeTerminal(Console& c, const TerminalOptions& options) {
    auto t = std::make_shared<Terminal>(c, options);
    if (!t->Start()) return nullptr;
    return t;
}

}  // namespace kv::console::detail
