// The host side of the text console behind Vio and Kbd.
//
// The console is a screen of 80 x 25 cells (CP850 character + attribute)
// with a cursor, and a keyboard. Two back ends draw and read it:
//   - the terminal (ncursesw): colours, CP850 shown as Unicode, keys decoded
//     from terminfo into KBDKEYINFO, mouse buttons for a program that asks
//     for them, only changed cells sent, the terminal
//     restored on every exit;
//   - headless: the picture stays in memory, tests read it and feed keys
//     and mouse events.
// A program that chooses nothing gets the back end named by OS2_CONSOLE
// ("terminal" or "headless"), else the terminal when stdin and stdout are
// terminals, else headless.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "os2/kbd.h"
#include "os2/vio.h"

namespace kv::console {

constexpr int kColumns = 80;
constexpr int kRows = 25;

struct Cell {
    unsigned char ch = ' ';
    unsigned char attr = 0x07;
};

struct Cursor {
    int row = 0;
    int column = 0;
    USHORT yStart = 0;
    USHORT cEnd = 0;
    USHORT cx = 1;
    USHORT attr = 0;  // 0xFFFF: hidden
    bool Hidden() const { return attr == 0xFFFF; }
};

struct TerminalOptions {
    FILE* out = nullptr;       // default: stdout; needs a file descriptor
    FILE* in = nullptr;        // default: stdin
    const char* term = nullptr;  // default: $TERM
    // Send changed cells by itself shortly after the last write; without
    // it output goes out at each key read and at Flush.
    bool autoFlush = true;
    // Stay out of the process's signal handling (benchmarks, tests).
    bool handleSignals = true;
};

// Chooses the back end; ends the one before (restoring the terminal).
// A new headless screen is blank (attribute 0x07) with no keys waiting.
void UseHeadless();
bool UseTerminal(const TerminalOptions& options = {});
// Restores the terminal (if any); Vio and Kbd then choose anew.
void Shutdown();
// Sends what changed on the screen now (terminal); nothing for headless.
void Flush();
// A program that draws its picture in several steps (a window system from
// taking a message to waiting for the next) holds the output meanwhile:
// the terminal then sends nothing of a half-drawn picture (a cleared screen
// before the first window, a frame without its controls, the old picture
// before the repaint after a child program), only the finished one when the
// program sends it. A program busy with something else while it holds
// (a wait window over a long task) still has its picture sent once nothing
// changed for kHeldQuietMs. Nothing for headless.
constexpr int kHeldQuietMs = 100;
void HoldOutput();
// Ends the hold and sends what changed, now.
void SendOutput();
// Bytes the terminal back end has written to its output since it started,
// when that output is a file (benchmarks); 0 otherwise.
std::uint64_t BytesSent();
// Hands the terminal to a child program and takes it back.
void ReleaseTerminal();
void ReclaimTerminal();

// The picture of the screen (either back end).
Cell At(int column, int row);
Cursor QueryCursor();
// The characters of a row from a column (CP850), n of them (-1: to the end).
std::string Text(int row, int column = 0, int n = -1);
// The same as UTF-8, for messages of a failing test.
std::string TextUtf8(int row, int column = 0, int n = -1);
// The attribute bytes of the cells of a row.
std::vector<unsigned char> Attrs(int row, int column = 0, int n = -1);
// The whole screen as 25 UTF-8 lines.
std::string Dump();

// Cells written since the last ResetWritten (any Vio write, even of the
// same value), to prove what a repaint touched.
void ResetWritten();
bool Written(int column, int row);

// Headless keyboard: keys fed here are read by KbdCharIn in order (mouse
// events fed with FeedMouse below count as input to wait for as well).
void FeedKey(const KBDKEYINFO& key);
// Waits (at most timeoutMs of real time) until every fed key was read and
// the reader came back for one more (or waits for one), so that it has
// handed the last key on.
// False on time-out. With a manual platform clock a reader that sleeps
// between polls needs the clock stepped; see docs/console.md.
bool WaitKeysTaken(int timeoutMs = 5000);
// Waits (at most timeoutMs of real time) until no more than left of the
// keys fed are still unread: the reader has taken the others. It may still
// hold the last one taken (a reader that waits for room to pass it on).
bool WaitKeysLeft(int left, int timeoutMs = 5000);

// The mouse, for a program that asks for it (a window system; the login
// program reads keys only and never sees it). Buttons as PM numbers them.
constexpr int kButtonLeft = 1;
constexpr int kButtonRight = 2;
constexpr int kButtonMiddle = 3;

// A button pressed or released over a cell of the console. Moves, with or
// without a button held, are not reported, nor the wheel. A double click is
// two presses close in time: the reader times them with the platform clock
// (no click is held back to wait for a second one).
struct MouseEvent {
    int column = 0;  // 0..kColumns-1
    int row = 0;     // 0..kRows-1 from the top, as Vio counts rows
    int button = 0;  // kButtonLeft, kButtonRight or kButtonMiddle
    bool pressed = false;  // false: released
    ULONG time = 0;  // milliseconds of the platform clock when it was read
};

// A key (as KbdCharIn gives it) or a mouse event.
struct InputEvent {
    enum class Kind : unsigned char { None, Key, Mouse };
    Kind kind = Kind::None;
    KBDKEYINFO key{};
    MouseEvent mouse{};
};

// Reads the next key or mouse event, in the order they came; with wait it
// waits for one, without it returns false when there is none (kind None).
// Mouse events come only while the mouse is enabled; KbdCharIn reads keys
// only and drops a mouse event it finds before the next key.
bool ReadInput(InputEvent& event, bool wait);
// Switches mouse events on or off (off whenever a back end starts). The
// terminal's mouse reporting follows: on while enabled, off again whenever
// the terminal is restored (a child program, the end, a signal) and back
// on when it is taken back. A mouse event read while it is off is dropped.
void EnableMouse(bool on);
bool MouseEnabled();
// Headless: a mouse event queued with the fed keys, in one order; the
// waits above count it as one more input. An event outside the screen or
// of another button is dropped here, so a reader sees only valid ones.
void FeedMouse(const MouseEvent& event);

// Beeps since the back end started (DosBeep).
unsigned BeepCount();

}  // namespace kv::console
