// The trace channel: formatted lines sent, line by line and thread by
// thread, to the trace viewer that owns the queue "\QUEUES\PRINTF32". Each
// line is one queue element: the time, the line's length plus one (negated
// when the line asked for a bell), a giveable block with the line given to
// the viewer, priority 0. Without a viewer nothing is sent.
#pragma once

#include "os2/types.h"

#define PRINTF_QUEUENAME "\\QUEUES\\PRINTF32"
#define PRINTF_MAXTHREADS 55    // thread ids 0 to 54 have a line state
#define PRINTF_LINECHARS 101    // a line is sent when it is this long
#define PRINTF_MAXTEXT 250      // of one call's formatted text, the rest is cut

// The bits of ulDebugMask, and the legend the debug dialog shows for them.
#define D_SOM 0x00000001UL
#define D_SWT 0x00000002UL
#define D_CRT 0x00000004UL
#define D_LEGEND_SOM "D_SOM     WPS-Methoden                 0x00000001"
#define D_LEGEND_SWT "D_SWT     Desktop-Umschaltung          0x00000002"
#define D_LEGEND_CRT "D_CRT     INI-Erzeugung                0x00000004"

// Which trace lines are made: everything at first.
extern ULONG ulDebugMask;

// The line a thread is building.
typedef struct _PERTHREAD {
    LONG lineindex;  // current column
    LONG tidemark;   // highest column written so far; -1 for an empty line
    LONG bell;       // nonzero when the line asked for a bell
    CHAR line[PRINTF_LINECHARS + 1];
} PERTHREAD, *PPERTHREAD;

// The format of a trace call site whose selection is off: it makes no output.
extern const char* const pszNoTrace;

// The number of characters formatted (at most PRINTF_MAXTEXT); 0 without a
// viewer or for a thread id above 54; -1 when the queue cannot be opened for
// another reason or no line state can be made; a formatting error minus
// 1000; or printf_'s code when a line cannot be sent.
int pmprintf(PCSZ f, ...) __attribute__((format(printf, 1, 2)));
// Sends the thread's line as one element and empties it: 0, or -2 (no
// shared memory), -3 (the block cannot be given to the viewer), -4 (the
// queue write failed), -5 (the block cannot be let go).
int printf_(PPERTHREAD tp);
// One character of the object runtime's own output into the channel; 1.
int myReplacementForSOMOutChar(char c);
