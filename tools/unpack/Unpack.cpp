/*
 * Reads UNPACK's arguments and extracts one entry into a folder. Run opens the archive, checks the
 * folder and creates a temporary file; ExtractOne then pulls bytes from a FileSource and pushes
 * them through a sink into that file. Its outcome selects the exit code and the message. Only
 * after a complete extraction is the file flushed, closed, made executable if the entry asks for
 * it, and moved over the target. A failure after the temporary file was created ends with closing
 * and deleting it.
 */
#include "Unpack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "kv/cp850.h"
#include "kv/machine.h"
#include "kv/replace.h"
#include "kv/trace.h"
#include "os2/dosfile.h"
#include "os2/errors.h"

namespace unpack {
namespace {

using namespace kv::literals;

constexpr auto kTextUsage = "Aufruf: UNPACK <Archiv> <Verzeichnis> /N:<Datei>"_cp850;
constexpr auto kTextBadName = "\"%s\" ist kein Dateiname ohne Verzeichnis. "_cp850;
constexpr auto kTextCannotOpen = "Das Archiv %s kann nicht geöffnet werden (Fehler %u)."_cp850;
constexpr auto kTextCannotRead = "Das Archiv %s kann nicht gelesen werden."_cp850;
constexpr auto kTextDamaged = "Das Archiv %s ist beschädigt oder kein ZIP-Archiv."_cp850;
constexpr auto kTextNotInArchive = "Die Datei %s ist nicht im Archiv %s."_cp850;
constexpr auto kTextNotAFile = "%s ist im Archiv %s keine gewöhnliche Datei und wird nicht ausgepackt."_cp850;
constexpr auto kTextNoFolder = "Das Verzeichnis %s gibt es nicht."_cp850;
constexpr auto kTextInUse = "Die Datei %s ist in Gebrauch und kann nicht ersetzt werden."_cp850;
constexpr auto kTextCannotWrite = "Die Datei %s kann nicht geschrieben werden (Fehler %u)."_cp850;

// The texts above with their %s and %u filled in; bytes stay as they are.
template <typename... Args>
std::string Format(const char* text, Args... args) {
    // The first call only measures. The string gets one more byte for the terminator that the
    // second call writes, and pop_back removes it again.
    int n = std::snprintf(nullptr, 0, text, args...);
    if (n <= 0) return text;
    std::string s(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(s.data(), s.size(), text, args...);
    s.pop_back();
    return s;
}

std::string Join(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    char last = folder.back();
    // After "C:" no backslash is added: "C:KORVID.DLL" lies in the drive's current directory,
    // "C:\KORVID.DLL" in its root.
    return last == '\\' || last == '/' || last == ':' ? folder + name : folder + "\\" + name;
}

// The archive read through DosRead.
class FileSource : public Source {
public:
    // The handle is borrowed: Run opens it and closes it once ExtractOne has returned.
    explicit FileSource(HFILE hf) : hf_(hf) {}
    bool Read(std::string_view& chunk) override {
        ULONG cb = 0;
        bool ok = DosRead(hf_, buf_, sizeof buf_, &cb) == NO_ERROR;
        // The view points into buf_, which the next Read overwrites. At the end of the file
        // DosRead succeeds with 0 bytes, which gives the empty chunk that marks the end.
        chunk = std::string_view(buf_, ok ? cb : 0);
        return ok;
    }
    // FILE_BEGIN, FILE_CURRENT and FILE_END are SEEK_SET, SEEK_CUR and SEEK_END.
    std::int64_t Seek(std::int64_t offset, int whence) override {
        // DosSetFilePtr takes a 32-bit LONG; without this check the cast would cut a larger offset
        // and move to a wrong place.
        if (offset < INT32_MIN || offset > INT32_MAX) return -1;
        ULONG at = 0;
        if (DosSetFilePtr(hf_, static_cast<LONG>(offset), static_cast<ULONG>(whence), &at) != NO_ERROR) return -1;
        return at;
    }

private:
    HFILE hf_;
    char buf_[65536];
};

// The program file of an entry marked executable must be one on the host
// too, or DosExecPgm refuses to start it. The platform's own calls create
// files without the host's executable bits, so they are added here, to the
// temporary file before it takes the target's name.
APIRET MakeExecutable(const std::string& os2Path) {
    kv::path::Resolved r;
    if (APIRET rc = kv::path::Resolve(os2Path, r); rc != NO_ERROR) return rc;
    // O_NOFOLLOW refuses a symbolic link at this name, and the checks and the new mode apply to
    // the descriptor opened here, not to the path a second time.
    int fd = open(r.host.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return ERROR_ACCESS_DENIED;
    // Shifting the read bits right by two gives the execute bits of the same classes: 0644 becomes
    // 0755, 0600 becomes 0700.
    struct stat st {};
    // Executable for whoever may read it.
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
              fchmod(fd, (st.st_mode & 07777) | ((st.st_mode & 0444) >> 2)) == 0;
    close(fd);
    return ok ? NO_ERROR : ERROR_ACCESS_DENIED;
}

}  // namespace

bool ParseCall(const std::vector<std::string>& args, Call& call, std::string& message) {
    call = {};
    std::vector<std::string> paths;
    bool named = false;
    for (const std::string& a : args) {
        // Anything that does not begin with /N: counts as a path, so an unknown switch makes a
        // third path and fails the count below.
        if (a.size() >= 3 && a[0] == '/' && (a[1] == 'N' || a[1] == 'n') && a[2] == ':') {
            if (named) {
                message = kTextUsage.c_str();
                return false;
            }
            named = true;
            call.name = a.substr(3);
        } else {
            paths.push_back(a);
        }
    }
    if (!named || paths.size() != 2 || paths[0].empty() || paths[1].empty()) {
        message = kTextUsage.c_str();
        return false;
    }
    // A bare "/N:" gets this far with an empty name and is refused here. The message joins both
    // sentences; the first one ends with the space between them.
    if (!IsPlainName(call.name)) {
        message = Format(kTextBadName.c_str(), call.name.c_str()) + kTextUsage.c_str();
        return false;
    }
    call.archive = paths[0];
    call.folder = paths[1];
    return true;
}

std::string TemporaryName(unsigned long pid, unsigned attempt) {
    // Process 42 tries "~UNPACK-42-0.TMP" first, then "~UNPACK-42-1.TMP".
    return "~UNPACK-" + std::to_string(pid) + "-" + std::to_string(attempt) + ".TMP";
}

int Run(const Call& call, std::string& message) {
    std::string target = Join(call.folder, call.name);
    HFILE hArchive = 0;
    ULONG action = 0;
    // Others may read the archive during the extraction, but not write to it.
    if (APIRET rc = DosOpen(call.archive.c_str(), &hArchive, &action, 0, FILE_NORMAL,
                            OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW,
                            OPEN_ACCESS_READONLY | OPEN_SHARE_DENYWRITE | OPEN_FLAGS_NOINHERIT, nullptr);
        rc != NO_ERROR) {
        message = Format(kTextCannotOpen.c_str(), call.archive.c_str(), rc);
        return kBadArchive;
    }
    FILESTATUS3 folder{};
    if (DosQueryPathInfo(call.folder.c_str(), FIL_STANDARD, &folder, sizeof folder) != NO_ERROR ||
        !(folder.attrFile & FILE_DIRECTORY)) {
        DosClose(hArchive);
        message = Format(kTextNoFolder.c_str(), call.folder.c_str());
        return kCannotWrite;
    }

    // A name of its own in the folder: a file of that name (another UNPACK's,
    // or one a crash left) is never opened.
    std::string temp;
    HFILE hTemp = 0;
    APIRET rcTemp = ERROR_OPEN_FAILED;
    // ERROR_OPEN_FAILED is the answer for a name that exists, so only then is the next one tried;
    // another error ends the loop at once. rcTemp starts with this value to let the first attempt
    // run.
    for (unsigned attempt = 0; attempt < 100 && rcTemp == ERROR_OPEN_FAILED; ++attempt) {
        temp = Join(call.folder, TemporaryName(static_cast<unsigned long>(getpid()), attempt));
        rcTemp = DosOpen(temp.c_str(), &hTemp, &action, 0, FILE_NORMAL,
                         OPEN_ACTION_FAIL_IF_EXISTS | OPEN_ACTION_CREATE_IF_NEW,
                         OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYREADWRITE | OPEN_FLAGS_NOINHERIT, nullptr);
    }
    if (rcTemp != NO_ERROR) {
        DosClose(hArchive);
        message = Format(kTextCannotWrite.c_str(), target.c_str(), rcTemp);
        return kCannotWrite;
    }

    APIRET rcWrite = NO_ERROR;
    FileSource source(hArchive);
    // The sink can tell ExtractOne only true or false; the error code itself stays in rcWrite for
    // the message below.
    Result result = ExtractOne(source, call.name, [&](std::string_view bytes) {
        ULONG written = 0;
        rcWrite = DosWrite(hTemp, bytes.data(), static_cast<ULONG>(bytes.size()), &written);
        // DosWrite can succeed with fewer bytes than asked; that counts as a full disk.
        if (rcWrite == NO_ERROR && written != bytes.size()) rcWrite = ERROR_DISK_FULL;
        return rcWrite == NO_ERROR;
    });
    DosClose(hArchive);
    if (!result.detail.empty())
        KV_TRACE(File, "UNPACK: %s: %s", call.archive.c_str(), result.detail.c_str());

    int code = kDone;
    switch (result.outcome) {
    case Outcome::Extracted:
        // A new file is named as the archive spells it; an existing one keeps its name.
        target = Join(call.folder, result.name);
        break;
    case Outcome::NotFound:
        message = Format(kTextNotInArchive.c_str(), call.name.c_str(), call.archive.c_str());
        code = kNotInArchive;
        break;
    case Outcome::NotAFile:
        message = Format(kTextNotAFile.c_str(), call.name.c_str(), call.archive.c_str());
        code = kRefused;
        break;
    case Outcome::Damaged:
        message = Format(kTextDamaged.c_str(), call.archive.c_str());
        code = kBadArchive;
        break;
    case Outcome::ReadFailed:
        message = Format(kTextCannotRead.c_str(), call.archive.c_str());
        code = kBadArchive;
        break;
    // No message yet: it is made from rcWrite below, together with the later write errors.
    case Outcome::WriteFailed:
        code = kCannotWrite;
        break;
    }
    // The data on the disk before the file takes the target's name.
    if (code == kDone) rcWrite = DosResetBuffer(hTemp);
    // The handle denies all sharing, so it is closed before the file is moved. An error of the
    // close counts only if no earlier one is held.
    if (APIRET rcClose = DosClose(hTemp); rcWrite == NO_ERROR) rcWrite = rcClose;
    if (code == kDone && rcWrite == NO_ERROR && result.executable) rcWrite = MakeExecutable(temp);
    if (code == kDone && rcWrite == NO_ERROR) rcWrite = kv::file::ReplaceFile(temp.c_str(), target.c_str());
    // A failed flush, close, mode change or move turns a good extraction into a write failure.
    if (code == kDone && rcWrite != NO_ERROR) code = kCannotWrite;
    if (code == kCannotWrite)
        message = rcWrite == ERROR_SHARING_VIOLATION ? Format(kTextInUse.c_str(), target.c_str())
                                                     : Format(kTextCannotWrite.c_str(), target.c_str(), rcWrite);
    // After success the temporary name has already been moved to the target, so there is nothing
    // to delete.
    if (code != kDone) DosDelete(temp.c_str());
    return code;
}

}  // namespace unpack
