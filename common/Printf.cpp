/*
 * Formats trace text, builds it into lines separately for each thread and puts finished lines on
 * the viewer's queue. pmprintf opens the queue, formats the text and hands it to Walk, which edits
 * the thread's record and calls printf_ whenever a line ends or fills up. Text without a line end
 * stays in the record, so several calls can build one line. printf_ relies on the queue handle and
 * viewer process id that pmprintf has just stored, so it must run before the queue is closed.
 */
#include "Printf.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "os2.h"

ULONG ulDebugMask = 0xFFFFFFFFUL;
const char* const pszNoTrace = "";

namespace {

constexpr LONG kTabWidth = 5;

HQUEUE qhandle = NULLHANDLE;
PID servepid = 0;
PID ourpid = 0;
PPERTHREAD tps[PRINTF_MAXTHREADS] = {};

// A failed query yields PRINTF_MAXTHREADS, one past the table, which pmprintf turns into a quiet
// result of 0.
ULONG CurrentThreadId() {
    PTIB ptib = nullptr;
    PPIB ppib = nullptr;
    if (DosGetInfoBlocks(&ptib, &ppib) != NO_ERROR || !ptib || !ptib->tib_ptib2) return PRINTF_MAXTHREADS;
    return ptib->tib_ptib2->tib2_ultid;
}

PID CurrentProcessId() {
    PTIB ptib = nullptr;
    PPIB ppib = nullptr;
    if (DosGetInfoBlocks(&ptib, &ppib) != NO_ERROR || !ppib) return 0;
    return ppib->pib_ulpid;
}

// The thread's line state, made on its first output; nullptr when none can be made.
PPERTHREAD LineStateOf(ULONG tid) {
    if (tps[tid]) return tps[tid];
    auto tp = static_cast<PPERTHREAD>(std::calloc(1, sizeof(PERTHREAD)));
    if (!tp) return nullptr;
    tp->lineindex = 0;
    tp->tidemark = -1;
    tp->bell = 0;
    if (ourpid == 0) ourpid = CurrentProcessId();
    tps[tid] = tp;
    return tp;
}

void Store(PPERTHREAD tp, char c) {
    tp->line[tp->lineindex] = c;
    if (tp->tidemark < tp->lineindex) tp->tidemark = tp->lineindex;
    ++tp->lineindex;
}

// Goes to the next multiple of 5: column 3 to 5, column 5 to 10. Blanks are written only beyond
// the tidemark, so a tab after a carriage return passes over existing text without erasing it.
void Tab(PPERTHREAD tp) {
    LONG next = (tp->lineindex / kTabWidth + 1) * kTabWidth;
    if (next > PRINTF_LINECHARS) next = PRINTF_LINECHARS;
    for (LONG col = tp->lineindex; col < next; ++col) {
        if (col > tp->tidemark) {
            tp->line[col] = ' ';
            tp->tidemark = col;
        }
    }
    tp->lineindex = next;
}

// Walks the formatted text into the line state: 0, or printf_'s code.
int Walk(PPERTHREAD tp, const char* text, int cch) {
    for (int i = 0; i < cch; ++i) {
        char c = text[i];
        switch (c) {
        case '\r': tp->lineindex = 0; break;
        case '\n':
        case '\f':
            if (int rc = printf_(tp); rc != 0) return rc;
            break;
        case '\t': Tab(tp); break;
        case '\v': break;
        case '\b':
            if (tp->lineindex > 0) --tp->lineindex;
            break;
        case '\a': tp->bell = 1; break;
        default: Store(tp, c); break;
        }
        // Tested after each character, so Store stays within index 100 and the terminating zero
        // still fits at index 101.
        if (tp->lineindex >= PRINTF_LINECHARS) {
            if (int rc = printf_(tp); rc != 0) return rc;
        }
    }
    return 0;
}

}  // namespace

int pmprintf(PCSZ f, ...) {
    APIRET rc = DosOpenQueue(&servepid, &qhandle, PRINTF_QUEUENAME);
    if (rc == ERROR_QUE_NAME_NOT_EXIST) return 0;
    if (rc != NO_ERROR) return -1;
    int result = 0;
    ULONG tid = CurrentThreadId();
    PPERTHREAD tp = tid < PRINTF_MAXTHREADS ? LineStateOf(tid) : nullptr;
    if (tid >= PRINTF_MAXTHREADS) {
        result = 0;
    } else if (!tp) {
        result = -1;
    } else {
        char text[PRINTF_MAXTEXT + 1];
        int cch = 0;
        text[0] = '\0';
        if (f && *f) {  // an empty format (a selection that is off) makes nothing
            va_list ap;
            va_start(ap, f);
            cch = std::vsnprintf(text, sizeof text, f, ap);
            va_end(ap);
        }
        if (cch < 0) {
            result = cch - 1000;
        } else {
            if (cch > PRINTF_MAXTEXT) cch = PRINTF_MAXTEXT;
            int rcLine = Walk(tp, text, cch);
            result = rcLine != 0 ? rcLine : cch;
        }
        std::memset(text, 0, sizeof text);
    }
    // Opened for this call only: the viewer may end or start again between calls.
    DosCloseQueue(qhandle);
    qhandle = NULLHANDLE;
    return result;
}

int printf_(PPERTHREAD tp) {
    tp->line[tp->tidemark + 1] = '\0';
    // The tidemark is an index: "abc" has tidemark 2 and takes 4 bytes with its zero, an empty
    // line takes 1.
    ULONG cbLine = static_cast<ULONG>(tp->tidemark + 2);
    int result = 0;
    PVOID pb = nullptr;
    if (DosAllocSharedMem(&pb, nullptr, cbLine, PAG_COMMIT | PAG_READ | PAG_WRITE | OBJ_GIVEABLE) != NO_ERROR) {
        result = -2;
    } else {
        std::memcpy(pb, tp->line, cbLine);
        // A viewer in another process gets its own access to the block, so the sender's is freed
        // after the write. Within one process there is only one access, which must stay for the
        // reader.
        bool fOther = servepid != ourpid;
        if (fOther && DosGiveSharedMem(pb, servepid, PAG_READ) != NO_ERROR) {
            result = -3;
            DosFreeMem(pb);
        } else {
            LONG cbSent = tp->bell ? -static_cast<LONG>(cbLine) : static_cast<LONG>(cbLine);
            if (DosWriteQueue(qhandle, static_cast<ULONG>(std::time(nullptr)), static_cast<ULONG>(cbSent), pb, 0) !=
                NO_ERROR) {
                result = -4;
                DosFreeMem(pb);
            } else if (fOther && DosFreeMem(pb) != NO_ERROR) {
                result = -5;
            }
        }
    }
    // Failures come here too: an unsent line is dropped and the next text starts at column 0.
    std::memset(tp->line, 0, sizeof tp->line);
    tp->lineindex = 0;
    tp->tidemark = -1;
    tp->bell = 0;
    return result;
}

// Passed as an argument, so a percent sign is not read as a format.
int myReplacementForSOMOutChar(char c) {
    pmprintf("%c", c);
    return 1;
}
