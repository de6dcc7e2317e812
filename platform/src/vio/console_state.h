// The console behind Vio and Kbd: one cell buffer and cursor, drawn and
// read by a back end (terminal or headless).
#pragma once

#include <atomic>
#include <bitset>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "kv/console.h"

namespace kv::console::detail {

constexpr int kCells = kColumns * kRows;

class Backend {
public:
    virtual ~Backend() = default;
    // Called with the console lock held after cells or the cursor changed.
    virtual void Changed() {}
    // Reads the next input: a key, or with withMouse also a mouse event (a
    // mouse event met without it is dropped). Called without the console
    // lock.
    virtual bool ReadInput(InputEvent& event, bool wait, bool withMouse) = 0;
    // Called with the console lock held after Console::mouse changed.
    virtual void MouseChanged() {}
    virtual void Beep() {}
    virtual void Flush() {}
    virtual std::uint64_t BytesSent() const { return 0; }
    virtual void Release() {}
    virtual void Reclaim() {}
};

struct Console {
    std::mutex mutex;
    Cell cells[kCells];
    std::bitset<kCells> dirty;    // changed since the back end last drew
    std::bitset<kCells> written;  // touched since ResetWritten
    Cursor cursor;
    bool cursorDirty = true;
    unsigned beeps = 0;
    bool mouse = false;  // EnableMouse; off whenever a back end starts
    // A program is at work on its picture (HoldOutput): the terminal holds
    // back what changed until it is shown (SendOutput) or nothing changed
    // for a while.
    std::atomic<bool> held{false};
    std::atomic<unsigned> holds{0};  // holds begun, to tell one from the next
    std::shared_ptr<Backend> backend;
};

// The console as it is (no back end chosen yet perhaps).
Console& RawConsole();
// The console, choosing the default back end on first use.
Console& Get();
// Sets one cell (console lock held).
void Put(Console& c, int index, unsigned char ch, unsigned char attr);
void PutChar(Console& c, int index, unsigned char ch);

// The back end in use (chosen on first use), to call without the lock.
std::shared_ptr<Backend> CurrentBackend();

std::shared_ptr<Backend> MakeHeadless();
// Null when the terminal cannot be set up.
std::shared_ptr<Backend> MakeTerminal(Console& c, const TerminalOptions& options);

}  // namespace kv::console::detail
