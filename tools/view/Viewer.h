// VIEW.EXE, the document viewer:
//
//   VIEW <document> [topic]
//
// shows a document (kv/book.h: a help library, such as the system's book
// KORVID.INF, or a plain text in code page 850) read-only in a window that
// fills the screen. The document is found by its path or, for a bare name,
// in the current directory, then along BOOKSHELF, then along HELP. The
// frame's title is the library's title (a text's file name).
//
// A library shows its panels one after the other, each under its title; a
// text shows its lines. Lines wider than the window go on in the next row.
// Up, Down, PgUp, PgDn, Home and End scroll (Ctrl+Home and Ctrl+End too);
// Tab and Shift+Tab go to the next and the previous panel; F2 shows the
// contents, the panels' titles, of which Enter or a double click shows one
// (Esc goes back to the text). With the mouse: the scroll mark in the right
// column turns a page above or below its thumb, the keys in the status line
// can be clicked. Esc, F3 and Alt+F4 close the window.
//
// A topic (the words after the document) starts the window at the panel of
// that number or name, else the first whose title or index term is the
// topic, begins with it or holds it, else at the first line that holds it
// (without case); a topic nowhere in the document is told in a message box
// and the window starts at the top.
//
// A document that cannot be shown (none given, not found, unreadable,
// damaged, not a text) is told in a message box; the exit code is then 1.
#pragma once

#include <string>
#include <vector>

#include "os2/types.h"

namespace view {

// The viewer's frame, for the test driver.
constexpr ULONG kFrameId = 0x7600;

// Runs the viewer on the calling thread with the arguments after the
// program's name (CP850) until the window is closed: 0, or 1 when the
// document could not be shown.
int Run(const std::vector<std::string>& args);

}  // namespace view
