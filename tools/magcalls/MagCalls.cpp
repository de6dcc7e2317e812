// MAGCALLS.DLL stand-in: a card reader fed through a named pipe (FIFO) of
// the host, so a person (the swipe tool) or a test can swipe a card.
//
//   pipe     $KV_CARD_PIPE (boot names one in the machine's own folder),
//            else $TMPDIR/kv-card-<uid>-<machine> ($TMPDIR default /tmp,
//            <machine> is OS2_MACHINE or "default"); created by MAGOPEN
//            (owner-only) when missing; never followed when it is not a FIFO
//            of this user. boot removes it when the machine stops.
//   a swipe  one line of hex bytes, blanks allowed between them: byte 0
//            unused, byte 1 the status byte, then the card's bytes:
//            "00 00 31 32 3B". A line may start with "rc=<n> " to make the
//            read return the result code n with that data (1548 reads like
//            0). Lines that are not hex are skipped.
//   status   MAGREADCONFIGSTATUS gives $KV_CARD_STATUS (hex, default 0x20:
//            ready).
// One reader per process. MAGABORT ends every read pending at that moment
// with MAGERR_ABORTED; MAGCLOSE ends them too and waits until they are out.
// The wake byte of an abort stays in its pipe until the last of the reads it
// ended is out, so that each of them sees it, also one that was between its
// check and its poll; a read that starts meanwhile waits for them first.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <type_traits>

#include "MagSupp.h"
#include "kv/owner.h"
#include "kv/trace.h"
#include "os2/errors.h"

#define MAGERR_ABORTED 1540
#define MAGERR_BADHANDLE 1542
#define MAGERR_DEVICE 1543
#define MAGERR_INUSE 1544
#define MAGERR_PARAMETER 1545

namespace {

constexpr HMAG kHandle = 1;

struct Reader {
    std::mutex mutex;
    std::condition_variable changed;  // pending changed
    bool open = false;
    int fifo = -1;
    int wake[2] = {-1, -1};  // a byte written here ends pending reads
    unsigned abortCount = 0;  // bumped by every abort
    int pending = 0;          // reads inside MAGREADDATA
    int ended = 0;            // of them, those an abort or close ended that are not out yet
    std::string buffered;     // bytes of an unfinished line
};

// A plain static: the module may be unloaded (DosFreeModule), and the reader
// must go with it.
Reader& R() {
    static Reader r;
    return r;
}

// Tests only: called, never under the reader's lock, at the points below.
typedef VOID(APIENTRY* PFNKVMAGHOOK)(USHORT usPoint);
constexpr USHORT kHookSetMode = 1;   // MAGSETOPERATIONMODE is called
constexpr USHORT kHookRead = 2;      // MAGREADDATA is called
constexpr USHORT kHookPoll = 3;      // a pending read is about to wait in poll
constexpr USHORT kHookAbort = 4;     // MAGABORT is called
constexpr USHORT kHookClose = 5;     // MAGCLOSE is called
std::atomic<PFNKVMAGHOOK> pfnHook{nullptr};

void Hook(USHORT usPoint) {
    if (PFNKVMAGHOOK pfn = pfnHook) pfn(usPoint);
}

// Ends every pending read: called under the lock after abortCount was bumped.
void WakePending(Reader& r) {
    if (r.pending == 0) return;
    r.ended = r.pending;
    char b = 1;
    (void)!::write(r.wake[1], &b, 1);  // a full pipe is readable as well
}

// A read leaves: the last one of those an abort ended empties the wake pipe.
void LeaveRead(Reader& r, unsigned abortAtStart) {
    --r.pending;
    if (r.abortCount != abortAtStart && --r.ended == 0) {
        char drain[64];
        while (::read(r.wake[0], drain, sizeof drain) > 0) {
        }
    }
    r.changed.notify_all();
}

std::string PipePath() {
    if (const char* p = std::getenv("KV_CARD_PIPE"); p && *p) return p;
    const char* tmp = std::getenv("TMPDIR");
    const char* machine = std::getenv("OS2_MACHINE");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/kv-card-" + std::to_string(getuid()) + "-" +
           (machine && *machine ? machine : "default");
}

int OpenFifo(const std::string& path) {
    if (::mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST) return -1;
    int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return -1;
    // Whoever can write to the pipe can swipe any card: it must be the
    // machine user's own, and nobody else's to open.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode) || kv::owner::CheckPrivate(fd, path.c_str()) != NO_ERROR) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One swipe line: false when it is not one.
bool ParseSwipe(std::string line, USHORT& rc, std::string& bytes) {
    rc = 0;
    bytes.clear();
    if (line.compare(0, 3, "rc=") == 0) {
        std::size_t end = line.find_first_of(" \t", 3);
        std::string number = line.substr(3, end == std::string::npos ? std::string::npos : end - 3);
        if (number.empty() || number.size() > 5 || number.find_first_not_of("0123456789") != std::string::npos)
            return false;
        unsigned long v = std::strtoul(number.c_str(), nullptr, 10);
        if (v > 0xFFFF) return false;
        rc = static_cast<USHORT>(v);
        line = end == std::string::npos ? std::string() : line.substr(end);
    }
    int high = -1;
    for (char c : line) {
        if (c == ' ' || c == '\t' || c == '\r') continue;
        int v = HexValue(c);
        if (v < 0) return false;
        if (high < 0) {
            high = v;
        } else {
            bytes.push_back(static_cast<char>(high * 16 + v));
            high = -1;
        }
    }
    return high < 0 && (!bytes.empty() || rc != 0);
}

// Takes a whole line out of the buffer.
bool TakeLine(std::string& buffered, std::string& line) {
    std::size_t nl = buffered.find('\n');
    if (nl == std::string::npos) return false;
    line = buffered.substr(0, nl);
    buffered.erase(0, nl + 1);
    return true;
}

}  // namespace

extern "C" {

USHORT APIENTRY MAGOPEN(PHMAG phMag) {
    if (!phMag) return MAGERR_PARAMETER;
    Reader& r = R();
    std::lock_guard lock(r.mutex);
    if (r.open) return MAGERR_INUSE;
    std::string path = PipePath();
    int fd = OpenFifo(path);
    if (fd < 0) {
        KV_TRACE(Module, "MAGOPEN: %s cannot be used as the card pipe", path.c_str());
        return MAGERR_DEVICE;
    }
    if (::pipe2(r.wake, O_NONBLOCK | O_CLOEXEC) != 0) {
        ::close(fd);
        return MAGERR_DEVICE;
    }
    r.fifo = fd;
    r.open = true;
    r.buffered.clear();
    *phMag = kHandle;
    return 0;
}

USHORT APIENTRY MAGREADCONFIGSTATUS(HMAG hMag, PUSHORT pusStatus) {
    Reader& r = R();
    std::lock_guard lock(r.mutex);
    if (!r.open || hMag != kHandle) return MAGERR_BADHANDLE;
    if (!pusStatus) return MAGERR_PARAMETER;
    const char* text = std::getenv("KV_CARD_STATUS");
    *pusStatus = text && *text ? static_cast<USHORT>(std::strtoul(text, nullptr, 16)) : MAG_STATUS_READY;
    return 0;
}

USHORT APIENTRY MAGSETOPERATIONMODE(HMAG hMag, USHORT) {
    Hook(kHookSetMode);
    Reader& r = R();
    std::lock_guard lock(r.mutex);
    return r.open && hMag == kHandle ? 0 : MAGERR_BADHANDLE;
}

USHORT APIENTRY MAGABORT(HMAG hMag) {
    Hook(kHookAbort);
    Reader& r = R();
    std::lock_guard lock(r.mutex);
    if (!r.open || hMag != kHandle) return MAGERR_BADHANDLE;
    ++r.abortCount;
    WakePending(r);
    return 0;
}

USHORT APIENTRY MAGREADDATA(HMAG hMag, USHORT, PBYTE pbData, PUSHORT pcbData) {
    Hook(kHookRead);
    Reader& r = R();
    std::unique_lock lock(r.mutex);
    if (!r.open || hMag != kHandle) return MAGERR_BADHANDLE;
    if (!pbData || !pcbData) return MAGERR_PARAMETER;
    // Reads an abort ended are still on their way out: the wake pipe stays
    // readable for them, and this read would only spin on it.
    r.changed.wait(lock, [&] { return r.ended == 0 || !r.open; });
    if (!r.open) return MAGERR_BADHANDLE;
    unsigned abortAtStart = r.abortCount;
    ++r.pending;
    r.changed.notify_all();
    USHORT result = MAGERR_ABORTED;
    for (;;) {
        std::string line;
        USHORT rc = 0;
        std::string bytes;
        if (TakeLine(r.buffered, line)) {
            if (!ParseSwipe(line, rc, bytes)) continue;
            std::size_t n = bytes.size() < *pcbData ? bytes.size() : *pcbData;
            std::memcpy(pbData, bytes.data(), n);
            *pcbData = static_cast<USHORT>(n);
            result = rc;
            break;
        }
        if (!r.open || r.abortCount != abortAtStart) break;
        pollfd fds[2] = {{r.fifo, POLLIN, 0}, {r.wake[0], POLLIN, 0}};
        lock.unlock();
        Hook(kHookPoll);
        int n = ::poll(fds, 2, -1);
        lock.lock();
        if (n < 0 && errno != EINTR) {
            result = MAGERR_DEVICE;
            break;
        }
        if (r.abortCount != abortAtStart || !r.open) break;
        if (fds[0].revents & POLLIN) {
            char chunk[512];
            ssize_t got = ::read(r.fifo, chunk, sizeof chunk);
            if (got > 0) r.buffered.append(chunk, static_cast<std::size_t>(got));
        }
    }
    LeaveRead(r, abortAtStart);
    return result;
}

USHORT APIENTRY MAGCLOSE(HMAG hMag) {
    Hook(kHookClose);
    Reader& r = R();
    std::unique_lock lock(r.mutex);
    if (!r.open || hMag != kHandle) return MAGERR_BADHANDLE;
    r.open = false;
    ++r.abortCount;
    WakePending(r);
    r.changed.notify_all();  // reads waiting to start give up
    r.changed.wait(lock, [&] { return r.pending == 0; });
    ::close(r.fifo);
    ::close(r.wake[0]);
    ::close(r.wake[1]);
    r.fifo = r.wake[0] = r.wake[1] = -1;
    r.buffered.clear();
    return 0;
}

// Not part of the library's interface: lets a test wait until exactly
// usCount reads are waiting for a card.
USHORT APIENTRY KVMAGWAITPENDING(USHORT usCount) {
    Reader& r = R();
    std::unique_lock lock(r.mutex);
    r.changed.wait(lock, [&] { return r.pending == usCount; });
    return 0;
}

// Not part of the library's interface: a test's routine called at the
// points kHook... (nullptr: none), to hold a thread where a race is decided.
USHORT APIENTRY KVMAGSETHOOK(PFNKVMAGHOOK pfn) {
    pfnHook = pfn;
    return 0;
}

#ifndef KV_MAGCALLS_NO_RESET
USHORT APIENTRY MAGRESETDEVICE(HMAG hMag) {
    Reader& r = R();
    std::lock_guard lock(r.mutex);
    if (!r.open || hMag != kHandle) return MAGERR_BADHANDLE;
    r.buffered.clear();
    return 0;
}
static_assert(std::is_same_v<decltype(&MAGRESETDEVICE), PFNMAGRESETDEVICE>);
#endif

}  // extern "C"

// The exports have the types the system expects of the library.
static_assert(std::is_same_v<decltype(&MAGOPEN), PFNMAGOPEN>);
static_assert(std::is_same_v<decltype(&MAGCLOSE), PFNMAGCLOSE>);
static_assert(std::is_same_v<decltype(&MAGSETOPERATIONMODE), PFNMAGSETOPERATIONMODE>);
static_assert(std::is_same_v<decltype(&MAGABORT), PFNMAGABORT>);
static_assert(std::is_same_v<decltype(&MAGREADDATA), PFNMAGREADDATA>);
static_assert(std::is_same_v<decltype(&MAGREADCONFIGSTATUS), PFNMAGREADCONFIGSTATUS>);
