// The console state, the choice of back end, the headless back end and the
// host-side console API (kv/console.h).
#include "vio/console_state.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "kv/clock.h"
#include "kv/cp850.h"
#include "kv/trace.h"

namespace kv::console {
namespace detail {
namespace {

Console& Raw() {
    static Console* c = new Console;  // never destroyed: threads may draw during exit
    return *c;
}

// The caller holds c.mutex. Every cell is marked dirty so that the next back end paints the whole
// screen, while written is cleared because no program has drawn on it yet.
void ResetScreen(Console& c) {
    for (auto& cell : c.cells) cell = Cell{' ', 0x07};
    c.cursor = Cursor{};
    c.cursor.yStart = 0xFFA6;  // -90: underline
    c.cursor.cEnd = 0xFF9C;    // -100
    c.dirty.set();
    c.written.reset();
    c.cursorDirty = true;
    c.beeps = 0;
    c.mouse = false;
}

// Fed keys and mouse events wait in one queue, in the order they were fed.
class Headless : public Backend {
public:
    // Loops because a mouse event is taken and dropped when the caller wants keys only. With wait
    // set it returns only with an event; without it, false means the queue ran empty.
    bool ReadInput(InputEvent& event, bool wait, bool withMouse) override {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (wait && input_.empty()) {
                // Back for one more: what was fed has been handed on.
                polledEmpty_ = true;
                taken_.notify_all();
                // The wait gives up the mutex, which lets Feed add an event.
                arrived_.wait(lock, [&] { return !input_.empty(); });
            }
            if (input_.empty()) {
                polledEmpty_ = true;
                taken_.notify_all();
                return false;
            }
            bool wanted = input_.front().kind == InputEvent::Kind::Key || withMouse;
            if (wanted) event = input_.front();
            explicit_bzero(&input_.front(), sizeof(InputEvent));  // a typed password stays nowhere once taken
            input_.pop_front();
            // The reader now has an event it may still be working on, so WaitTaken must hold out
            // until the reader comes back and finds the queue empty.
            polledEmpty_ = false;
            taken_.notify_all();
            if (wanted) return true;
        }
    }
    void Feed(const InputEvent& event) {
        std::lock_guard lock(mutex_);
        input_.push_back(event);
        polledEmpty_ = false;
        arrived_.notify_all();
    }
    bool WaitTaken(int timeoutMs) {
        std::unique_lock lock(mutex_);
        // An empty queue is not enough: the last event may have been taken but not yet handled.
        // polledEmpty_ shows that the reader has come back for more.
        return taken_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                               [&] { return input_.empty() && polledEmpty_; });
    }
    bool WaitLeft(size_t left, int timeoutMs) {
        std::unique_lock lock(mutex_);
        // Counts only what is still queued, so the event taken last may still be in the reader's
        // hands.
        return taken_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return input_.size() <= left; });
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::condition_variable taken_;
    std::deque<InputEvent> input_;
    bool polledEmpty_ = false;
};

// Swaps the back end and starts it on a fresh screen; null leaves the console with none. The reset
// comes before Changed so that the new back end sees the cleared state, and Changed runs with the
// console's mutex held.
void Install(std::shared_ptr<Backend> next) {
    Console& c = Raw();
    std::shared_ptr<Backend> old;
    {
        std::lock_guard lock(c.mutex);
        old = std::move(c.backend);
        ResetScreen(c);
        c.backend = std::move(next);
        if (c.backend) c.backend->Changed();
    }
    // The old back end ends here (a terminal is restored), outside the lock.
}

bool Interactive() { return isatty(STDIN_FILENO) && isatty(STDOUT_FILENO); }

std::mutex& ChooseMutex() {
    static std::mutex m;
    return m;
}

// Threads that find no back end queue up on the choosing mutex. The check is repeated under it, so
// the second thread finds the first one's choice and does not replace it.
void ChooseDefault() {
    std::lock_guard choose(ChooseMutex());
    Console& c = Raw();
    {
        std::lock_guard lock(c.mutex);
        if (c.backend) return;
    }
    const char* setting = std::getenv("OS2_CONSOLE");
    // A setting that is not empty decides alone: "terminal" asks for the terminal and other text
    // means headless. Unset or empty, it depends on whether both standard input and output are
    // terminals.
    bool terminal = setting && *setting ? std::strcmp(setting, "terminal") == 0 : Interactive();
    KV_TRACE(Vio, "console: default back end %s", terminal ? "terminal" : "headless");
    if (terminal) {
        std::shared_ptr<Backend> t;
        {
            std::lock_guard lock(c.mutex);
            ResetScreen(c);
        }
        t = MakeTerminal(c, TerminalOptions{});
        if (t) {
            Install(std::move(t));
            return;
        }
    }
    // Also reached when a terminal was wanted but could not be made.
    Install(MakeHeadless());
}

}  // namespace

Console& RawConsole() { return Raw(); }

Console& Get() {
    Console& c = Raw();
    {
        std::lock_guard lock(c.mutex);
        if (c.backend) return c;
    }
    // Called after the lock above is released, because ChooseDefault and Install take the same
    // mutex themselves.
    ChooseDefault();
    return c;
}

// Hands out a shared owner, so the back end stays alive for the caller even if Install replaces it
// meanwhile.
std::shared_ptr<Backend> CurrentBackend() {
    Console& c = Get();
    std::lock_guard lock(c.mutex);
    return c.backend;
}

// The caller holds c.mutex and gives an index inside the screen. Writing the same character and
// attribute again leaves dirty alone, so nothing needs repainting, yet it still counts as written.
void Put(Console& c, int index, unsigned char ch, unsigned char attr) {
    Cell& cell = c.cells[index];
    if (cell.ch != ch || cell.attr != attr) {
        cell.ch = ch;
        cell.attr = attr;
        c.dirty.set(index);
    }
    c.written.set(index);
}

void PutChar(Console& c, int index, unsigned char ch) { Put(c, index, ch, c.cells[index].attr); }

std::shared_ptr<Backend> MakeHeadless() { return std::make_shared<Headless>(); }

}  // namespace detail

using namespace detail;

namespace {

bool Inside(int column, int row) { return column >= 0 && column < kColumns && row >= 0 && row < kRows; }

// A negative n means up to the end of the row, and a longer run is cut there. With 80 columns,
// column 70 and n 20 give 10.
int Span(int column, int n) { return n < 0 || column + n > kColumns ? kColumns - column : n; }

// Null for a back end of another kind as well as for none, which is how the feeding and waiting
// calls below detect that they do not apply.
Headless* HeadlessBackend(const std::shared_ptr<Backend>& b) { return dynamic_cast<Headless*>(b.get()); }

bool ValidMouseEvent(const MouseEvent& m) {
    // Exactly one button must be named; none, or several combined, is refused.
    bool button = m.button == kButtonLeft || m.button == kButtonRight || m.button == kButtonMiddle;
    return button && Inside(m.column, m.row);
}

}  // namespace

void UseHeadless() { Install(MakeHeadless()); }

bool UseTerminal(const TerminalOptions& options) {
    Console& c = RawConsole();
    // The old back end is removed first, so that it lets go of the terminal before the new one
    // takes it over.
    Install(nullptr);
    auto t = MakeTerminal(c, options);
    if (!t) {
        Install(MakeHeadless());
        return false;
    }
    Install(std::move(t));
    return true;
}

// A PM reader thread may still hold the back end while it waits for input,
// so the terminal is given back here, not only when the last holder lets go.
void Shutdown() {
    if (auto b = CurrentBackend()) b->Release();
    Install(nullptr);
}

void Flush() {
    if (auto b = CurrentBackend()) b->Flush();
}

void HoldOutput() {
    Console& c = RawConsole();
    // exchange returns the earlier state, so holding twice in a row counts as one hold.
    if (!c.held.exchange(true)) ++c.holds;
}

void SendOutput() {
    // Cleared before the flush, so that the flush does not meet a hold still in force.
    RawConsole().held = false;
    Flush();
}

std::uint64_t BytesSent() {
    auto b = CurrentBackend();
    return b ? b->BytesSent() : 0;
}

void ReleaseTerminal() {
    if (auto b = CurrentBackend()) b->Release();
}

void ReclaimTerminal() {
    if (auto b = CurrentBackend()) b->Reclaim();
}

Cell At(int column, int row) {
    Console& c = Get();
    std::lock_guard lock(c.mutex);
    // Outside the screen gives character 0 with attribute 0, which differs from a blank cell of
    // space and 0x07.
    return Inside(column, row) ? c.cells[row * kColumns + column] : Cell{0, 0};
}

Cursor QueryCursor() {
    Console& c = Get();
    std::lock_guard lock(c.mutex);
    return c.cursor;
}

// Takes the row first, unlike At and Written, which take the column first. The text never runs on
// into the next row.
std::string Text(int row, int column, int n) {
    Console& c = Get();
    std::lock_guard lock(c.mutex);
    std::string out;
    if (!Inside(column, row)) return out;
    int count = Span(column, n);
    for (int i = 0; i < count; ++i) out.push_back(static_cast<char>(c.cells[row * kColumns + column + i].ch));
    return out;
}

// n counts cells, not bytes: a character beyond ASCII takes several bytes in the result.
std::string TextUtf8(int row, int column, int n) { return Cp850ToUtf8(Text(row, column, n)); }

std::vector<unsigned char> Attrs(int row, int column, int n) {
    Console& c = Get();
    std::lock_guard lock(c.mutex);
    std::vector<unsigned char> out;
    if (!Inside(column, row)) return out;
    int count = Span(column, n);
    for (int i = 0; i < count; ++i) out.push_back(c.cells[row * kColumns + column + i].attr);
    return out;
}

std::string Dump() {
    std::string out;
    for (int row = 0; row < kRows; ++row) {
        out += TextUtf8(row);
        out += '\n';
    }
    return out;
}

void ResetWritten() {
    Console& c = Get();
    std::lock_guard lock(c.mutex);
    c.written.reset();
}

bool Written(int column, int row) {
    Console& c = Get();
    std::lock_guard lock(c.mutex);
    // The range test comes first, as it keeps the bit index valid.
    return Inside(column, row) && c.written.test(row * kColumns + column);
}

void FeedKey(const KBDKEYINFO& key) {
    auto b = CurrentBackend();
    InputEvent event;
    event.kind = InputEvent::Kind::Key;
    event.key = key;
    if (Headless* h = HeadlessBackend(b)) h->Feed(event);
    // The local copy is wiped because the key may be part of a password; the queued copy is wiped
    // when it is read.
    explicit_bzero(&event, sizeof event);
}

void FeedMouse(const MouseEvent& mouse) {
    auto b = CurrentBackend();
    Headless* h = HeadlessBackend(b);
    if (!h) return;
    if (!ValidMouseEvent(mouse)) {
        KV_TRACE(Kbd, "console: fed mouse event dropped (button %d at %d,%d)", mouse.button, mouse.column, mouse.row);
        return;
    }
    InputEvent event;
    event.kind = InputEvent::Kind::Mouse;
    event.mouse = mouse;
    h->Feed(event);
}

void EnableMouse(bool on) {
    Console& c = Get();
    std::lock_guard lock(c.mutex);
    // The back end hears only of real changes. Installing a back end turns the mouse off, so it
    // must be enabled again afterwards.
    if (c.mouse == on) return;
    c.mouse = on;
    KV_TRACE(Kbd, "console: mouse %s", on ? "on" : "off");
    if (c.backend) c.backend->MouseChanged();
}

bool MouseEnabled() {
    Console& c = Get();
    std::lock_guard lock(c.mutex);
    return c.mouse;
}

bool WaitKeysTaken(int timeoutMs) {
    auto b = CurrentBackend();
    Headless* h = HeadlessBackend(b);
    return h && h->WaitTaken(timeoutMs);
}

bool WaitKeysLeft(int left, int timeoutMs) {
    auto b = CurrentBackend();
    Headless* h = HeadlessBackend(b);
    // A negative count is refused before the cast, which would turn -1 into a huge number that any
    // queue satisfies at once.
    return h && left >= 0 && h->WaitLeft(static_cast<size_t>(left), timeoutMs);
}

// The count starts again at zero whenever a back end is installed.
unsigned BeepCount() {
    Console& c = Get();
    std::lock_guard lock(c.mutex);
    return c.beeps;
}

}  // namespace kv::console
