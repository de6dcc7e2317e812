// The terminal back end. ncursesw sets the terminal up (terminfo, raw mode,
// keypad), decodes its keys into KBDKEYINFO and restores it at the end; the
// picture is sent by this module itself from terminfo strings: it keeps what
// the terminal shows (cells, cursor, colours) and sends only the cells that
// differ, moves the cursor only where it is not already, and changes the
// colours only when they differ, so that a character typed into a field
// costs about one byte. (curses' own refresh resets the colours after every
// update, which costs more than the character itself.)
#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <langinfo.h>
#include <poll.h>
#include <term.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "internal/console_holders.h"
#include "kbd/keys.h"
#include "kv/cp850.h"
#include "kv/exec.h"
#include "kv/trace.h"
#include "vio/console_state.h"


#undef lines
#undef columns

namespace kv::console::detail {
namespace {

// What the control characters of the code page look like on a text screen.
constexpr char32_t kLowGlyphs[32] = {
    U' ',      U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022',
    U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C',
    U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8',
    U'\u2191', U'\u2193', U'\u2192', U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC'};

char32_t GlyphOf(unsigned char ch) {
    if (ch < 0x20) return kLowGlyphs[ch];
    if (ch == 0x7F) return U'\u2302';
    return Cp850ToUnicode(ch);
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Text-mode colour numbers (blue = 1, red = 4) to ANSI ones (red = 1, blue = 4).
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// A terminfo string capability, or empty when the terminal lacks it.
std::string Cap(const char* name) {
    char* s = tigetstr(name);
    return s && s != reinterpret_cast<char*>(-1) ? std::string(s) : std::string();
}

// Quiet time after the last change before a burst of writes goes out.
constexpr int kQuietMs = 2;

class Terminal;
std::atomic<Terminal*> gActive{nullptr};

void RestoreOnSignal(int sig);

class Terminal : public Backend {
public:
    Terminal(Console& c, const TerminalOptions& o) : console_(c), options_(o) {}

    bool Start() {
        // Another program of the machine may have the terminal now (one
        // that a process before this one handed it to): this one draws
        // when that has ended.
        if (!options_.out) kv::console_holders::WaitForTurn();
        EnsureUtf8Locale();
        out_ = options_.out;
        if (!out_) {
            // A descriptor of its own for the terminal: a program that sends
            // its standard output elsewhere for a while (the login program
            // while profiles are made) leaves the console's output and modes
            // alone.
            std::fflush(stdout);
            int own = fcntl(fileno(stdout), F_DUPFD_CLOEXEC, 3);
            if (own < 0) return false;
            ownedOut_ = fdopen(own, "w");
            if (!ownedOut_) {
                close(own);
                return false;
            }
            out_ = ownedOut_;
        }
        in_ = options_.in ? options_.in : stdin;
        fd_ = fileno(out_);
        if (fd_ < 0) return false;
        std::fflush(out_);
        startOffset_ = lseek(fd_, 0, SEEK_CUR);
        screen_ = newterm(options_.term, out_, in_);
        if (!screen_) return false;
        set_term(screen_);
        raw();
        noecho();
        nonl();
        keypad(stdscr, TRUE);
        nodelay(stdscr, TRUE);
        set_escdelay(25);
        LoadCapabilities();
        {
            // The picture goes out when the program has drawn it (the
            // console calls Changed once this back end is installed).
            std::lock_guard lock(console_.mutex);
            RestartLocked();
        }
        if (options_.handleSignals) InstallSignalHandlers();
        gActive = this;
        if (options_.autoFlush) flusher_ = std::thread([this] { FlushLoop(); });
        kv::exec::SetTerminalHandover([] { ReleaseTerminal(); }, [] { ReclaimTerminal(); });
        KV_TRACE(Vio, "console: terminal %s, %d colours", termname(), colours_);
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
        kv::exec::SetTerminalHandover(nullptr, nullptr);
        std::lock_guard lock(console_.mutex);
        if (!released_) EndLocked();
        delscreen(screen_);
        screen_ = nullptr;
        if (ownedOut_) std::fclose(ownedOut_);
        ownedOut_ = nullptr;
    }

    // Restores the terminal from a signal handler or at exit.
    void Emergency() {
        if (released_ || !screen_) return;
        Send(sgr0_ + cnorm_);
        set_term(screen_);
        endwin();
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
        off_t now = lseek(fd_, 0, SEEK_CUR);
        return startOffset_ >= 0 && now >= startOffset_ ? static_cast<std::uint64_t>(now - startOffset_) : 0;
    }

    void Beep() override {
        std::lock_guard lock(console_.mutex);
        if (!released_) Send(bel_.empty() ? std::string("\a") : bel_);
    }

    // With a screen of its own (smcup/rmcup) the program's picture goes
    // away with it, so nothing more of it is sent; without, the child
    // program finds the last picture.
    void Release() override {
        std::lock_guard lock(console_.mutex);
        if (released_) return;
        if (rmcup_.empty()) DrawLocked();
        EndLocked();
        released_ = true;
    }

    // The terminal is cleared and the whole picture goes out again, but only
    // when the program has drawn it: a program that repaints after its child
    // (the login program after a shell) sends one picture, not the old one
    // first.
    void Reclaim() override {
        std::lock_guard lock(console_.mutex);
        if (!released_) return;
        released_ = false;
        set_term(screen_);
        reset_prog_mode();
        RestartLocked();
        ApplyMouseLocked();
        Changed();
    }

    // The terminal reports the mouse while the program wants it; ended
    // (the end, a child program, a signal), curses switches it off with the
    // rest of the terminal's modes, and on again when it is taken back.
    void MouseChanged() override {
        if (!released_ && screen_) ApplyMouseLocked();
    }

    bool ReadInput(InputEvent& event, bool wait, bool withMouse) override {
        for (;;) {
            if (ReadNow(event, wait, withMouse)) return true;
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

    void LoadCapabilities() {
        cup_ = Cap("cup");
        cub1_ = Cap("cub1");
        cub_ = Cap("cub");
        cuf1_ = Cap("cuf1");
        cuf_ = Cap("cuf");
        hpa_ = Cap("hpa");
        cr_ = Cap("cr");
        lineDown_ = Cap("cud1") == "\n" ? "\n" : "";
        rmcup_ = Cap("rmcup");
        autoMargins_ = tigetflag("am") > 0;
        wrapLate_ = tigetflag("xenl") > 0;
        eraseInColour_ = tigetflag("bce") > 0;
        setaf_ = Cap("setaf");
        setab_ = Cap("setab");
        sgr0_ = Cap("sgr0");
        bold_ = Cap("bold");
        rev_ = Cap("rev");
        civis_ = Cap("civis");
        cnorm_ = Cap("cnorm");
        cvvis_ = Cap("cvvis");
        clear_ = Cap("clear");
        bel_ = Cap("bel");
        colours_ = tigetnum("colors");
        if (colours_ < 0 || setaf_.empty() || setab_.empty()) colours_ = 0;
    }

    // Asks curses for the buttons the program wants, unless it has them
    // already (taken back from a child, curses switches on again what it
    // had). No click is held back to tell it from a double click: the
    // program times clicks itself with the platform clock.
    void ApplyMouseLocked() {
        if (!console_.mouse) mouseWaiting_.clear();
        mmask_t wanted = console_.mouse ? static_cast<mmask_t>(MouseMask()) : 0;
        if (wanted == cursesMouse_) return;
        set_term(screen_);
        mouseinterval(0);
        mmask_t got = mousemask(wanted, nullptr);
        if (wanted && !got) KV_TRACE(Vio, "console: terminal %s reports no mouse", termname());
        cursesMouse_ = wanted;
    }

    // Lets curses clear the screen, then forgets what the terminal shows.
    void RestartLocked() {
        set_term(screen_);
        clearok(curscr, TRUE);
        refresh();
        sentValid_ = false;
        row_ = column_ = -1;
        attr_ = -1;
        cursorShape_ = -1;
        tooSmall_ = false;
        console_.dirty.set();
        console_.cursorDirty = true;
    }

    void EndLocked() {
        Send(sgr0_ + cnorm_);
        set_term(screen_);
        endwin();
    }

    void Send(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    }

    // The bytes that move the cursor along its row from column "from" to
    // column "to": left or right by one-byte or counted moves, to a column
    // absolutely, or over cells the terminal shows in the current colours by
    // sending them again (console lock held).
    std::string AlongRow(int row, int from, int to) const {
        if (to == from) return std::string();
        std::string best = hpa_.empty() ? std::string() : std::string(tiparm(hpa_.c_str(), to));
        bool have = !best.empty();
        auto consider = [&](std::string s) {
            if (!have || s.size() < best.size()) best = std::move(s);
            have = true;
        };
        int n = to > from ? to - from : from - to;
        if (to < from) {
            if (!cub1_.empty() && static_cast<size_t>(n) * cub1_.size() <= 8) {
                std::string s;
                for (int i = 0; i < n; ++i) s += cub1_;
                consider(s);
            }
            if (!cub_.empty()) consider(tiparm(cub_.c_str(), n));
        } else {
            if (!cuf1_.empty() && static_cast<size_t>(n) * cuf1_.size() <= 8) {
                std::string s;
                for (int i = 0; i < n; ++i) s += cuf1_;
                consider(s);
            }
            if (!cuf_.empty()) consider(tiparm(cuf_.c_str(), n));
            if (n <= 8 && sentValid_ && attr_ >= 0) {
                std::string s;
                bool same = true;
                for (int c = from; c < to && same; ++c) {
                    const Cell& cell = sent_[row * kColumns + c];
                    same = cell.attr == attr_;
                    AppendUtf8(s, GlyphOf(cell.ch));
                }
                if (same) consider(s);
            }
        }
        return best;
    }

    // Moves the terminal's cursor to (row, column) the cheapest way it
    // knows: nothing when it is there, along the row, to the start of this
    // or a following row (cr, new lines) and on from there, or an absolute
    // address.
    void MoveTo(std::string& out, int row, int column) {
        if (row == row_ && column == column_) return;
        std::string best = cup_.empty() ? std::string() : std::string(tiparm(cup_.c_str(), row, column));
        bool have = !best.empty();
        auto consider = [&](std::string s) {
            if (!have || s.size() < best.size()) best = std::move(s);
            have = true;
        };
        if (row == row_ && column_ >= 0) consider(AlongRow(row, column_, column));
        if (row == row_ && !hpa_.empty()) consider(tiparm(hpa_.c_str(), column));
        int down = row - row_;
        if (row_ >= 0 && !cr_.empty() && (down == 0 || (down > 0 && down <= 3 && !lineDown_.empty()))) {
            std::string s = cr_;
            for (int i = 0; i < down; ++i) s += lineDown_;
            consider(s + AlongRow(row, 0, column));
        }
        out += best;
        row_ = row;
        column_ = column;
    }

    // Where the cursor is after a character went to a column of its row.
    void AfterCharacter(int column) {
        if (column + 1 < kColumns) {
            column_ = column + 1;
        } else if (!autoMargins_) {
            column_ = column;
        } else {
            // Behind the last column: a terminal that wraps late waits in
            // this row (a cr still leads to its start); one that wraps at
            // once is in the next row.
            column_ = -1;
            if (!wrapLate_) row_ = -1;
        }
    }

    // The terminal was cleared by curses (its default colours). Where it
    // erases in the current colours (bce), it is cleared once more in the
    // colours of the most common blank of the picture, so that those blanks
    // need not be sent (console lock held).
    void ClearInPictureColoursLocked(std::string& out) {
        if (!eraseInColour_ || clear_.empty()) return;
        unsigned counts[256] = {};
        for (const Cell& cell : console_.cells)
            if (cell.ch == ' ') counts[cell.attr]++;
        int attr = static_cast<int>(std::max_element(counts, counts + 256) - counts);
        if (counts[attr] < 32) return;
        SetAttr(out, static_cast<unsigned char>(attr));
        out += clear_;
        for (Cell& cell : sent_) cell = Cell{' ', static_cast<unsigned char>(attr)};
        sentValid_ = true;
        row_ = column_ = 0;
    }

    // Sets the terminal's colours to those of attr, sending only the
    // foreground or background that differs.
    void SetAttr(std::string& out, unsigned char attr) {
        if (attr == attr_) return;
        int fg = attr & 0x0F;
        int bg = (attr >> 4) & 0x0F;
        bool known = attr_ >= 0;
        if (colours_ >= 16) {
            if (!known || (attr_ & 0x0F) != fg) out += tiparm(setaf_.c_str(), kAnsiColour[fg & 7] + (fg & 8));
            if (!known || ((attr_ >> 4) & 0x0F) != bg) out += tiparm(setab_.c_str(), kAnsiColour[bg & 7] + (bg & 8));
        } else if (colours_ >= 8) {
            bool bold = fg & 8;
            bool reset = !known || bold != ((attr_ & 0x08) != 0);
            if (reset) {
                out += sgr0_;
                if (bold) out += bold_;
            }
            if (reset || (attr_ & 7) != (fg & 7)) out += tiparm(setaf_.c_str(), kAnsiColour[fg & 7]);
            if (reset || ((attr_ >> 4) & 7) != (bg & 7)) out += tiparm(setab_.c_str(), kAnsiColour[bg & 7]);
        } else {
            out += sgr0_;
            if (bg & 7) out += rev_;
            if (fg & 8) out += bold_;
        }
        attr_ = attr;
    }

    bool FitsLocked() const { return LINES >= kRows && COLS >= kColumns; }

    void ShowTooSmallLocked() {
        std::string out = sgr0_ + clear_;
        char line[120];
        std::snprintf(line, sizeof line, "Das Terminal ist zu klein.\r\nBenötigt: %dx%d Zeichen, vorhanden: %dx%d.",
                      kColumns, kRows, COLS, LINES);
        out += line;
        out += civis_;
        Send(out);
        tooSmall_ = true;
        sentValid_ = false;
        row_ = column_ = -1;
        attr_ = -1;
        cursorShape_ = -1;
    }

    // Sends what differs from what the terminal shows (console lock held).
    void DrawLocked() {
        if (released_ || !screen_) return;
        set_term(screen_);
        if (!FitsLocked()) {
            if (!tooSmall_) ShowTooSmallLocked();
            return;
        }
        if (tooSmall_) RestartLocked();
        if (console_.dirty.none() && !console_.cursorDirty) return;
        std::string out;
        if (!sentValid_) ClearInPictureColoursLocked(out);
        for (int index = 0; index < kCells; ++index) {
            const Cell& cell = console_.cells[index];
            if (sentValid_ && sent_[index].ch == cell.ch && sent_[index].attr == cell.attr) continue;
            int row = index / kColumns;
            int column = index % kColumns;
            MoveTo(out, row, column);
            SetAttr(out, cell.attr);
            AppendUtf8(out, GlyphOf(cell.ch));
            sent_[index] = cell;
            AfterCharacter(column);
        }
        sentValid_ = true;
        console_.dirty.reset();
        const Cursor& cur = console_.cursor;
        int shape = cur.Hidden() ? 0 : (cur.yStart == 0 ? 2 : 1);
        if (shape != 0) MoveTo(out, cur.row, cur.column);
        if (shape != cursorShape_) {
            out += shape == 0 ? civis_ : (shape == 2 && !cvvis_.empty() ? cvvis_ : cnorm_);
            cursorShape_ = shape;
        }
        console_.cursorDirty = false;
        Send(out);
    }

    // A program that waits for a key has its picture sent first; one that
    // only looks for a key (a keyboard thread polling) leaves that to the
    // flusher or to the program, so that its polls send no half-drawn
    // picture.
    bool ReadNow(InputEvent& event, bool wait, bool withMouse) {
        std::lock_guard lock(console_.mutex);
        if (released_ || !screen_) return false;
        if (wait || (!options_.autoFlush && !console_.held)) DrawLocked();
        set_term(screen_);
        for (;;) {
            if (TakeMouseLocked(event, withMouse)) return true;
            wint_t wc = 0;
            int kind = wget_wch(stdscr, &wc);
            if (kind == ERR) return false;
            if (kind == KEY_CODE_YES && wc == KEY_RESIZE) {
                RestartLocked();
                DrawLocked();
                continue;
            }
            if (kind == KEY_CODE_YES && wc == KEY_MOUSE) {
                QueueMouseLocked();
                continue;
            }
            event = InputEvent{};
            event.kind = InputEvent::Kind::Key;
            if (DecodeKey(kind == KEY_CODE_YES, static_cast<std::uint32_t>(wc), event.key)) return true;
        }
    }

    // One KEY_MOUSE of curses stands for the run of reports that arrived
    // together (a click's press and release), and getmouse hands them out
    // the newest first: they are all taken and queued the oldest first. One
    // report may name several buttons (a release of the buttons held).
    // Nothing is taken from a cell the program does not show (a terminal
    // too small).
    void QueueMouseLocked() {
        std::vector<MEVENT> run;
        for (MEVENT report{}; getmouse(&report) == OK; report = MEVENT{}) run.push_back(report);
        if (!console_.mouse || tooSmall_ || !FitsLocked()) return;
        for (auto r = run.rbegin(); r != run.rend(); ++r)
            for (const MouseEvent& e : DecodeMouse(r->x, r->y, r->bstate)) mouseWaiting_.push_back(e);
    }

    // A reader of keys only drops what the mouse did meanwhile.
    bool TakeMouseLocked(InputEvent& event, bool withMouse) {
        if (!withMouse) mouseWaiting_.clear();
        if (mouseWaiting_.empty()) return false;
        event = InputEvent{};
        event.kind = InputEvent::Kind::Mouse;
        event.mouse = mouseWaiting_.front();
        mouseWaiting_.pop_front();
        return true;
    }

    void FlushLoop() {
        std::unique_lock lock(flushMutex_);
        for (;;) {
            flushWake_.wait(lock, [&] { return pending_ || stopping_; });
            if (stopping_) return;
            // Let a burst of writes finish so that one update sends it; a
            // picture that is held goes out when it is sent or, when its
            // program is busy elsewhere, once it has not changed for longer.
            bool quietWhileHeld = false;
            unsigned hold = 0;
            for (;;) {
                unsigned seen = generation_;
                hold = console_.holds;
                quietWhileHeld = console_.held;
                auto quiet = std::chrono::milliseconds(quietWhileHeld ? kHeldQuietMs : kQuietMs);
                bool changed = flushWake_.wait_for(lock, quiet, [&] { return stopping_ || generation_ != seen; });
                if (stopping_) return;
                if (!changed && (quietWhileHeld || !console_.held)) break;
            }
            pending_ = false;
            lock.unlock();
            bool drawn = FlushUnlessHeld(quietWhileHeld, hold);
            lock.lock();
            if (!drawn) pending_ = true;
        }
    }

    // The flusher's send. A hold that began after its quiet time began means
    // a picture is being drawn: it is not sent half done (FALSE, to wait
    // again).
    bool FlushUnlessHeld(bool quietWhileHeld, unsigned hold) {
        std::lock_guard lock(console_.mutex);
        if (console_.held && (!quietWhileHeld || console_.holds != hold)) return false;
        DrawLocked();
        return true;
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
    FILE* ownedOut_ = nullptr;  // the console's own copy of the standard output
    FILE* in_ = nullptr;
    int fd_ = -1;
    off_t startOffset_ = -1;
    SCREEN* screen_ = nullptr;

    std::string cup_, setaf_, setab_, sgr0_, bold_, rev_, civis_, cnorm_, cvvis_, clear_, bel_;
    std::string cub1_, cub_, cuf1_, cuf_, hpa_, cr_, lineDown_, rmcup_;
    bool autoMargins_ = false;   // am: writing the last column wraps
    bool wrapLate_ = false;      // xenl: ... only with the next character
    bool eraseInColour_ = false; // bce: clearing fills with the current background
    int colours_ = 0;

    // What the terminal shows.
    Cell sent_[kCells];
    bool sentValid_ = false;
    int row_ = -1, column_ = -1;  // its cursor, -1: not known
    int attr_ = -1;               // its colours, -1: not known
    int cursorShape_ = -1;        // 0 hidden, 1 underline, 2 block
    bool tooSmall_ = false;
    bool released_ = false;
    std::deque<MouseEvent> mouseWaiting_;  // decoded, not read yet
    mmask_t cursesMouse_ = 0;              // the buttons curses was asked for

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
