// The C runtime's buffered text files, built on the Dos file calls.
#include "os2/crt.h"

#include <cstring>
#include <string>
#include <vector>

#include "kv/fault.h"
#include "kv/trace.h"
#include "os2/dosfile.h"
#include "os2/errors.h"

// An open file with a buffer for each direction. Unread input and waiting output are not held
// together: Refill writes out before it reads, and Put gives unread bytes back before it adds
// output. error and writeFailed are not reset once set. CrtOpen creates the object and CrtClose
// frees it.
struct CRTFILE {
    HFILE hf = 0;
    std::string path;
    bool text = true;
    bool canRead = false;
    bool canWrite = false;
    bool append = false;
    bool eof = false;
    bool error = false;
    bool writeFailed = false;
    std::vector<char> in;  // read buffer: bytes in[inPos, in.size()) not yet taken
    std::size_t inPos = 0;
    std::string out;       // bytes waiting to be written
};

namespace {

constexpr std::size_t kBufferSize = 4096;
// Kept per thread. A successful CrtOpen resets it, but the other calls leave an older code in
// place when they succeed, so it means something just after a failure.
thread_local APIRET t_lastError = NO_ERROR;

// Returns false so that a caller can record the error and leave in one statement. pf may be null,
// and then just the thread's code is set.
bool Fail(CRTFILE* pf, APIRET rc, bool write) {
    t_lastError = rc;
    if (pf) {
        pf->error = true;
        if (write) pf->writeFailed = true;
    }
    return false;
}

bool WriteOut(CRTFILE* pf) {
    if (pf->out.empty()) return true;
    // Reads in "a+" mode move the file pointer, so it goes back to the end before each write.
    if (pf->append) {
        ULONG pos = 0;
        if (APIRET rc = DosSetFilePtr(pf->hf, 0, FILE_END, &pos); rc != NO_ERROR) return Fail(pf, rc, true);
    }
    ULONG written = 0;
    APIRET rc = DosWrite(pf->hf, pf->out.data(), static_cast<ULONG>(pf->out.size()), &written);
    // A short write that reports success is treated as a full disk.
    if (rc == NO_ERROR && written != pf->out.size()) rc = ERROR_DISK_FULL;
    // Emptied before the result is tested, so bytes of a failed DosWrite are not sent a second
    // time.
    pf->out.clear();
    return rc == NO_ERROR || Fail(pf, rc, true);
}

// Gives the read buffer's unread bytes back to the file, before writing.
bool DropReadAhead(CRTFILE* pf) {
    std::size_t unread = pf->in.size() - pf->inPos;
    pf->in.clear();
    pf->inPos = 0;
    if (unread == 0) return true;
    ULONG pos = 0;
    // The file pointer stands after everything buffered, not where the program is: with 4096 bytes
    // read and 100 taken, it goes back 3996. These are raw file bytes, counted before CR LF is
    // joined.
    APIRET rc = DosSetFilePtr(pf->hf, -static_cast<LONG>(unread), FILE_CURRENT, &pos);
    return rc == NO_ERROR || Fail(pf, rc, false);
}

// Refills the read buffer; false at the end of the file or on an error.
bool Refill(CRTFILE* pf) {
    // Waiting output must reach the file first, otherwise the read would start at the wrong
    // position and miss it.
    if (!pf->out.empty() && !WriteOut(pf)) return false;
    pf->in.resize(kBufferSize);
    pf->inPos = 0;
    ULONG got = 0;
    APIRET rc = DosRead(pf->hf, pf->in.data(), static_cast<ULONG>(pf->in.size()), &got);
    // Cut to what arrived, and to nothing on an error, so inPos equals the size and the next call
    // reads again.
    pf->in.resize(rc == NO_ERROR ? got : 0);
    if (rc != NO_ERROR) return Fail(pf, rc, false);
    if (got == 0) {
        pf->eof = true;
        return false;
    }
    return true;
}

// Next byte as the program sees it (CR LF turned into LF in text mode); -1 at the end or on an error.
int NextChar(CRTFILE* pf) {
    if (pf->inPos == pf->in.size() && !Refill(pf)) return -1;
    char c = pf->in[pf->inPos++];
    if (pf->text && c == '\r') {
        // The CR may be the last byte in the buffer, so the next block is fetched to see whether
        // LF follows. Refill overwrites the buffer, but the CR is already in c.
        if (pf->inPos == pf->in.size() && !Refill(pf)) {
            pf->eof = false;  // the CR itself is still a character; the end comes with the next call
            if (pf->error) return -1;
            return '\r';
        }
        if (pf->in[pf->inPos] == '\n') {
            ++pf->inPos;
            return '\n';
        }
    }
    // The cast keeps byte 0xFF at 255, apart from the -1 that means end or error.
    return static_cast<unsigned char>(c);
}

bool Put(CRTFILE* pf, const char* data, std::size_t cb) {
    if (!pf->canWrite) return Fail(pf, ERROR_ACCESS_DENIED, true);
    // Without this, the new bytes would land after the whole block read ahead instead of where the
    // program stopped reading.
    if (!DropReadAhead(pf)) return false;
    for (std::size_t i = 0; i < cb; ++i) {
        // Each LF gets a CR in front, even if the data already has one, so CR LF comes out as CR
        // CR LF. The size is tested after the pair is stored, so one write-out holds both.
        if (pf->text && data[i] == '\n') pf->out += '\r';
        pf->out += data[i];
        if (pf->out.size() >= kBufferSize && !WriteOut(pf)) return false;
    }
    return true;
}

struct Mode {
    ULONG openFlags = 0;
    ULONG access = 0;
    bool read = false, write = false, append = false, text = true;
};

bool ParseMode(const char* psz, Mode& m) {
    if (!psz || !*psz) return false;
    // The plus may stand anywhere after the first letter, so "rb+" and "r+b" mean the same.
    bool plus = std::strchr(psz + 1, '+') != nullptr;
    switch (psz[0]) {
    case 'r': m.openFlags = OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW; m.read = true; m.write = plus; break;
    case 'w': m.openFlags = OPEN_ACTION_REPLACE_IF_EXISTS | OPEN_ACTION_CREATE_IF_NEW; m.write = true; m.read = plus; break;
    case 'a':
        m.openFlags = OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_CREATE_IF_NEW;
        m.write = m.append = true;
        m.read = plus;
        break;
    default: return false;
    }
    for (const char* p = psz + 1; *p; ++p) {
        // A b turns text mode off and a later t does not turn it on again; other letters make the
        // mode invalid.
        if (*p == 'b') m.text = false;
        else if (*p != 't' && *p != '+') return false;
    }
    m.access = m.read && m.write ? OPEN_ACCESS_READWRITE : m.write ? OPEN_ACCESS_WRITEONLY : OPEN_ACCESS_READONLY;
    return true;
}

}  // namespace

extern "C" {

CRTFILE* CrtOpen(PCSZ pszFileName, PCSZ pszMode) {
    KV_TRACE(File, "CrtOpen(\"%s\", \"%s\")", pszFileName ? pszFileName : "(null)", pszMode ? pszMode : "(null)");
    // Asked before the arguments are checked, so an armed failure wins even over a null name,
    // which is matched as an empty path.
    if (APIRET rc; kv::fault::Hit("CrtOpen", pszFileName ? pszFileName : "", rc)) {
        t_lastError = rc;
        return nullptr;
    }
    Mode m;
    if (!pszFileName || !ParseMode(pszMode, m)) {
        t_lastError = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    HFILE hf = 0;
    ULONG action = 0;
    APIRET rc = DosOpen(pszFileName, &hf, &action, 0, FILE_NORMAL, m.openFlags, m.access | OPEN_SHARE_DENYNONE, nullptr);
    if (rc == ERROR_OPEN_FAILED) rc = ERROR_FILE_NOT_FOUND;  // "r" on a file that is not there
    if (rc != NO_ERROR) {
        t_lastError = rc;
        return nullptr;
    }
    auto* pf = new CRTFILE;
    pf->hf = hf;
    pf->path = pszFileName;
    pf->text = m.text;
    pf->canRead = m.read;
    pf->canWrite = m.write;
    pf->append = m.append;
    t_lastError = NO_ERROR;
    return pf;
}

char* CrtGets(char* pszBuf, int cb, CRTFILE* pf) {
    KV_TRACE(File, "CrtGets(%p, %d, %p)", static_cast<void*>(pszBuf), cb, static_cast<void*>(pf));
    if (!pf || !pszBuf || cb <= 0) {
        t_lastError = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    if (APIRET rc; kv::fault::Hit("CrtGets", pf->path, rc)) {
        Fail(pf, rc, false);
        return nullptr;
    }
    if (!pf->canRead) {
        Fail(pf, ERROR_ACCESS_DENIED, false);
        return nullptr;
    }
    int n = 0;
    // One place is kept for the terminator. With cb 1 nothing is read and the result is an empty
    // string, not null.
    while (n < cb - 1) {
        int c = NextChar(pf);
        if (c < 0) break;
        pszBuf[n++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    pszBuf[n] = '\0';
    // A last line without LF is still returned; null comes at the next call, when no character is
    // left. After an error the result is null even if some bytes were stored, and error stays set
    // for later calls.
    if (pf->error || (n == 0 && cb > 1)) return nullptr;
    return pszBuf;
}

int CrtPuts(PCSZ psz, CRTFILE* pf) {
    KV_TRACE(File, "CrtPuts(%p, %p)", static_cast<const void*>(psz), static_cast<void*>(pf));
    if (!pf || !psz) {
        t_lastError = ERROR_INVALID_PARAMETER;
        return -1;
    }
    if (APIRET rc; kv::fault::Hit("CrtPuts", pf->path, rc)) return Fail(pf, rc, true), -1;
    return Put(pf, psz, std::strlen(psz)) ? 0 : -1;
}

int CrtWrite(const void* pData, ULONG cb, CRTFILE* pf) {
    KV_TRACE(File, "CrtWrite(%p, %u, %p)", pData, cb, static_cast<void*>(pf));
    if (!pf || (!pData && cb)) {
        t_lastError = ERROR_INVALID_PARAMETER;
        return -1;
    }
    if (APIRET rc; kv::fault::Hit("CrtWrite", pf->path, rc)) return Fail(pf, rc, true), -1;
    // The result is the caller's count, without the CRs that text mode adds. Success may mean just
    // that the bytes are buffered; a write error can then show up in a later call.
    return Put(pf, static_cast<const char*>(pData), cb) ? static_cast<int>(cb) : -1;
}

int CrtError(CRTFILE* pf) { return pf && pf->error ? 1 : 0; }

int CrtEof(CRTFILE* pf) { return pf && pf->eof ? 1 : 0; }

int CrtFlush(CRTFILE* pf) {
    KV_TRACE(File, "CrtFlush(%p)", static_cast<void*>(pf));
    if (!pf) {
        t_lastError = ERROR_INVALID_PARAMETER;
        return -1;
    }
    if (APIRET rc; kv::fault::Hit("CrtFlush", pf->path, rc)) return Fail(pf, rc, true), -1;
    // The buffer has to reach the file through DosWrite before DosResetBuffer, which works on the
    // handle and does not know of pf->out.
    if (!WriteOut(pf)) return -1;
    if (APIRET rc = DosResetBuffer(pf->hf); rc != NO_ERROR) return Fail(pf, rc, true), -1;
    return 0;
}

int CrtClose(CRTFILE* pf) {
    KV_TRACE(File, "CrtClose(%p)", static_cast<void*>(pf));
    if (!pf) {
        t_lastError = ERROR_INVALID_PARAMETER;
        return -1;
    }
    bool ok = true;
    // An armed failure also skips WriteOut, so waiting bytes are dropped, but the handle is still
    // closed and pf freed.
    if (APIRET rc; kv::fault::Hit("CrtClose", pf->path, rc)) ok = Fail(pf, rc, true);
    if (ok) ok = WriteOut(pf);
    // Runs after a failure too, so the handle is not leaked. Its own error is recorded just when
    // nothing failed before, which keeps the first code.
    if (APIRET rc = DosClose(pf->hf); rc != NO_ERROR && ok) ok = Fail(pf, rc, true);
    // A write that failed earlier makes the close fail as well, so a program that checks just
    // CrtClose still learns of it. pf is freed either way and must not be used again.
    ok = ok && !pf->writeFailed;
    delete pf;
    return ok ? 0 : -1;
}

APIRET CrtLastError(void) { return t_lastError; }

}  // extern "C"
